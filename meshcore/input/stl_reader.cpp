/*
 * Reads an STL mesh, binary or ASCII, from a file descriptor or a memory span through one
 * ByteSource interface, and welds the corners into indexed faces. readStlMesh and readStlMeshBytes
 * check the weld tolerance, wrap the input and hand it to readStlSource. readStlSource checks the
 * byte limits, picks the format from the size and header, rewinds and runs one of the two readers.
 * Both readers pass each triangle's three corners to weldTriangle with a shared VertexWeldGrid:
 * the ASCII reader pulls trimmed lines from StlTextStream, and the binary reader decodes
 * fixed-size records in chunks. The output vectors are cleared at entry and filled only when the
 * whole read succeeds.
 */
#include "meshcore/input/stl_reader.h"

#include "meshcore/input/vertex_weld_grid.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <utility>

namespace vantrel {

// ---------------------------------------------------------------------------
// Line grammar
// ---------------------------------------------------------------------------

namespace {

// The six characters the classic C locale counts as white space; '\r' among them lets CRLF lines
// trim cleanly.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimBlanks(std::string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && isBlank(s[b])) {
        ++b;
    }
    while (e > b && isBlank(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

// Next blank-separated token of `s` from `pos`; empty at the end.
std::string_view nextToken(std::string_view s, std::size_t& pos) {
    // pos is left just past the token, so repeated calls walk the line.
    while (pos < s.size() && isBlank(s[pos])) {
        ++pos;
    }
    const std::size_t start = pos;
    while (pos < s.size() && !isBlank(s[pos])) {
        ++pos;
    }
    return s.substr(start, pos - start);
}

// Whole-token conversion with the semantics of classic-locale stream
// extraction. from_chars agrees with it on every token it accepts as a finite
// number; the stream settles the rest (a leading '+', underflow, ...).
bool parseFiniteNumber(std::string_view token, double& out) {
    double v = 0.0;
    std::string_view digits = token;
    // Stream extraction takes a plus sign, from_chars does not.
    if (digits.size() > 1 && digits[0] == '+' &&
        (digits[1] == '.' || (digits[1] >= '0' && digits[1] <= '9'))) {
        digits.remove_prefix(1);
    }
    const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    // The whole token must be consumed. "1.5x" stops early and goes to the stream, which reads
    // 1.5, finds 'x' left and rejects.
    if (ec == std::errc() && ptr == digits.data() + digits.size() && std::isfinite(v)) {
        out = v;
        return true;
    }
    std::istringstream in{std::string(token)};
    in.imbue(std::locale::classic());
    in >> v;
    // A failed extraction, unread characters or a non-finite value reject, and out keeps its old
    // value.
    if (in.fail() || in.peek() != std::char_traits<char>::eof() || !std::isfinite(v)) {
        return false;
    }
    out = v;
    return true;
}

}  // namespace

// The word must end at a blank or the line end: "solid part" and "solid" match "solid", but
// "solidpart" does not.
bool lineStartsWithWord(std::string_view line, std::string_view word) {
    if (!line.starts_with(word)) {
        return false;
    }
    return line.size() == word.size() || isBlank(line[word.size()]);
}

// Accepts exactly the keyword, the optional second word, three finite numbers and nothing after,
// e.g. "vertex 1 2 3". A fourth token rejects, and out is written only on success.
bool parseStlKeywordLine(std::string_view line, std::string_view keyword, std::string_view second,
                         Vec3& out) {
    std::size_t pos = 0;
    if (nextToken(line, pos) != keyword) {
        return false;
    }
    if (!second.empty() && nextToken(line, pos) != second) {
        return false;
    }
    double v[3];
    for (double& d : v) {
        const std::string_view token = nextToken(line, pos);
        if (token.empty() || !parseFiniteNumber(token, d)) {
            return false;
        }
    }
    if (!nextToken(line, pos).empty()) {
        return false;
    }
    out = Vec3{v[0], v[1], v[2]};
    return true;
}

// ---------------------------------------------------------------------------
// Byte sources: a file read in chunks, or bytes already in memory
// ---------------------------------------------------------------------------

namespace {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes the source is expected to hold; buffers are sized from it.
    virtual std::uint64_t sizeHint() const = 0;
    // Up to n bytes; 0 at the end (a read error also ends the data).
    virtual std::size_t read(unsigned char* dst, std::size_t n) = 0;
    virtual bool rewind() = 0;

    // read may return fewer bytes than asked, so this loops until n bytes arrive or a read returns
    // zero; a shorter count means the data ended or failed.
    std::size_t readFully(unsigned char* dst, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            const std::size_t r = read(dst + got, n - got);
            if (r == 0) {
                break;
            }
            got += r;
        }
        return got;
    }
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const unsigned char> bytes) : bytes_(bytes) {}
    std::uint64_t sizeHint() const override { return bytes_.size(); }
    std::size_t read(unsigned char* dst, std::size_t n) override {
        // pos_ never passes the span size, so the difference cannot wrap and is 0 once every byte
        // is handed out.
        const std::size_t k = std::min(n, bytes_.size() - pos_);
        if (k > 0) {
            std::memcpy(dst, bytes_.data() + pos_, k);
        }
        pos_ += k;
        return k;
    }
    bool rewind() override {
        pos_ = 0;
        return true;
    }

private:
    std::span<const unsigned char> bytes_;
    std::size_t pos_ = 0;
};

// Owns the descriptor and closes it in its destructor; copying is deleted so it is closed once.
// sizeHint stays 0 until setSize.
class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd) : fd_(fd) {}
    void setSize(std::uint64_t size) { size_ = size; }
    std::uint64_t sizeHint() const override { return size_; }
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::size_t read(unsigned char* dst, std::size_t n) override {
        for (;;) {
            const ssize_t r = ::read(fd_, dst, n);
            if (r >= 0) {
                return static_cast<std::size_t>(r);
            }
            // An interrupted read is retried; any other error is reported as end of data.
            if (errno != EINTR) {
                return 0;
            }
        }
    }
    bool rewind() override { return ::lseek(fd_, 0, SEEK_SET) == 0; }

private:
    int fd_;
    std::uint64_t size_ = 0;
};

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// Clamps the size hint to [64, most]: a 10-byte source gets 64 bytes, and a 5 MiB one gets most.
std::size_t chunkFor(const ByteSource& source, std::size_t most) {
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(source.sizeHint(), 64, most));
}

// Buffered lines of a byte source, for the ASCII grammar.
class StlTextStream {
public:
    explicit StlTextStream(ByteSource& source)
        : source_(source), buffer_(chunkFor(source, kChunkBytes)) {}

    // Raw line up to the next line feed (excluded); valid until the next call.
    bool rawLine(std::string_view& line) {
        // Searches only the unread bytes [pos_, end_). The line excludes the '\n' but may keep a
        // '\r', which trimBlanks later removes.
        for (;;) {
            const char* begin = buffer_.data() + pos_;
            if (const void* nl = std::memchr(begin, '\n', end_ - pos_)) {
                const auto len = static_cast<std::size_t>(static_cast<const char*>(nl) - begin);
                line = std::string_view(begin, len);
                pos_ += len + 1;
                return true;
            }
            // Once the source has ended, the unterminated tail is the last line, and the next call
            // returns false.
            if (atEnd_) {
                if (pos_ == end_) {
                    return false;
                }
                line = std::string_view(begin, end_ - pos_);
                pos_ = end_;
                return true;
            }
            refill();
        }
    }

private:
    void refill() {
        // Moves the unread tail to the front so free space is at the end; this invalidates views
        // handed out earlier.
        if (pos_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
            end_ -= pos_;
            pos_ = 0;
        }
        // A full buffer with no line feed grows: it doubles, but is capped at the source size plus
        // one when that is smaller, so a 1 MiB buffer for a 1.5 MiB source grows to 1.5 MiB plus
        // one byte. The spare byte means the buffer is not full once the whole source is in, so
        // the next read returns 0 and marks the end.
        if (end_ == buffer_.size()) {
            // One line longer than the buffer. No line is longer than the
            // source, which is within the byte limit.
            const std::uint64_t whole = source_.sizeHint() + 1;
            std::size_t grown = buffer_.size() * 2;
            if (whole > buffer_.size() && whole < grown) {
                grown = static_cast<std::size_t>(whole);
            }
            buffer_.resize(grown);
        }
        const std::size_t got = source_.read(
            reinterpret_cast<unsigned char*>(buffer_.data()) + end_, buffer_.size() - end_);
        // A zero read, whether end or error, sets atEnd_ for good.
        if (got == 0) {
            atEnd_ = true;
        }
        end_ += got;
    }

    ByteSource& source_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
};

// Skips lines that are empty after trimming; returns false only when the data runs out.
bool nextStlLine(StlTextStream& text, std::string_view& line) {
    std::string_view raw;
    while (text.rawLine(raw)) {
        line = trimBlanks(raw);
        if (!line.empty()) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Format decision and the two readers
// ---------------------------------------------------------------------------

enum class StlFormat { binary, ascii };

// Builds the value from bytes, so the result does not depend on host byte order.
std::uint32_t readLe32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

float readLeFloat(const unsigned char* p) {
    return std::bit_cast<float>(readLe32(p));
}

// After leading blanks, do at least five bytes remain that begin with "solid"?
bool startsWithSolidAfterBlanks(ByteSource& source) {
    // Reads on from the current position in chunks, with the match state carried across chunk
    // borders. Answers false at end of data or at the first byte that departs from "solid"; the
    // caller must rewind afterwards.
    std::vector<unsigned char> chunk(chunkFor(source, 64 * 1024));
    constexpr std::string_view kSolid = "solid";
    std::size_t matched = 0;  // bytes of "solid" seen after the blanks
    bool inBlanks = true;
    for (;;) {
        const std::size_t got = source.read(chunk.data(), chunk.size());
        if (got == 0) {
            return false;
        }
        for (std::size_t i = 0; i < got; ++i) {
            const char c = static_cast<char>(chunk[i]);
            if (inBlanks) {
                if (isBlank(c)) {
                    continue;
                }
                inBlanks = false;
            }
            if (c != kSolid[matched]) {
                return false;
            }
            if (++matched == kSolid.size()) {
                return true;
            }
        }
    }
}

// Decides in order. Anything shorter than a header is ASCII. A count within the limit whose
// records exactly fill the size is binary, even if the header begins with "solid". Otherwise, text
// beginning with "solid" is ASCII. An over-limit count or a zero byte in the header then picks
// binary, and readBinaryStl's own checks reject those with the limit or length message.
StlFormat decideFormat(ByteSource& source, std::uint64_t size, std::uint32_t& count) {
    count = 0;
    if (size < kBinaryStlHeaderBytes) {
        return StlFormat::ascii;
    }
    unsigned char head[kBinaryStlHeaderBytes];
    const std::size_t got = source.readFully(head, sizeof head);
    if (got < sizeof head) {
        return StlFormat::ascii;  // the source shrank under us: not binary by size
    }
    // The count is the four bytes at offset 80; it stays set even when ASCII is chosen, and the
    // ASCII reader ignores it.
    count = readLe32(head + 80);
    if (count <= kStlMaxTriangles &&
        size == kBinaryStlHeaderBytes + kBinaryStlRecordBytes * std::uint64_t{count}) {
        return StlFormat::binary;
    }
    // The header was consumed, so the source is rewound; if the rewind fails, the text test is
    // skipped.
    if (source.rewind() && startsWithSolidAfterBlanks(source)) {
        return StlFormat::ascii;
    }
    if (count > kStlMaxTriangles) {
        return StlFormat::binary;
    }
    if (std::find(head, head + sizeof head, 0) != head + sizeof head) {
        return StlFormat::binary;
    }
    return StlFormat::ascii;
}

// Filling a large fresh buffer costs a page fault per 4 KiB page; on huge
// pages it costs one per 2 MiB. Only the aligned interior is advised.
void adviseHugePages(void* data, std::size_t bytes) {
    // Rounds the start up and the end down to 2 MiB. 5 MiB at address 0x1000 gives 0x200000 to
    // 0x400000, one huge page; a buffer holding no whole aligned 2 MiB gets no advice.
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

constexpr std::size_t kPrefetchAhead = 8;

const unsigned char* cornersOf(const unsigned char* records, std::size_t r) {
    // The 12 skipped bytes are the three floats of the record's normal.
    return records + r * kBinaryStlRecordBytes + 12;  // past the normal
}

// Corner k starts 12 bytes after corner k-1, with 4 bytes per coordinate.
Vec3 cornerAt(const unsigned char* corners, int k) {
    return Vec3{readLeFloat(corners + 12 * k), readLeFloat(corners + 12 * k + 4),
                readLeFloat(corners + 12 * k + 8)};
}

// `source` is positioned just after the 84-byte header.
AnalysisResult readBinaryStl(ByteSource& source, std::uint64_t size, std::uint32_t count,
                             VertexWeldGrid& grid, std::vector<Face>& faces) {
    // decideFormat can pick binary for an over-limit count or a size mismatch; these checks give
    // those cases their messages.
    if (count > kStlMaxTriangles) {
        return makeResult(false, "binary STL triangle limit exceeded");
    }
    if (size != kBinaryStlHeaderBytes + kBinaryStlRecordBytes * std::uint64_t{count}) {
        return makeResult(false, "malformed binary STL length");
    }
    // The count is backed by the file's actual size, so reserving for it is bounded.
    faces.reserve(count);
    // Vertices are reserved at half the triangle count plus 16, about the ratio of a closed
    // triangle surface.
    grid.vertices.reserve(count / 2 + 16);
    grid.cells.reserve(count / 2 + 16);
    adviseHugePages(faces.data(), faces.capacity() * sizeof(Face));
    adviseHugePages(grid.vertices.data(), grid.vertices.capacity() * sizeof(Vec3));

    // At most 8192 records are read at a time. A zero count still gets a one-record buffer; the
    // loop is skipped, and readStlSource reports that no triangles came through.
    const std::size_t kRecordsPerChunk =
        std::min<std::size_t>(8192, std::max<std::uint32_t>(1, count));
    std::vector<unsigned char> chunk(kRecordsPerChunk * kBinaryStlRecordBytes);
    std::uint32_t done = 0;
    while (done < count) {
        const std::size_t records = std::min<std::size_t>(kRecordsPerChunk, count - done);
        const std::size_t bytes = records * kBinaryStlRecordBytes;
        // A short read means the data is shorter than the size measured before reading.
        if (source.readFully(chunk.data(), bytes) != bytes) {
            return makeResult(false, "malformed binary STL length");
        }
        for (std::size_t r = 0; r < records; ++r) {
            // A corner seen for the first time misses the cache in the weld
            // tables; asking for those lines a few records ahead overlaps
            // the misses.
            if (r + kPrefetchAhead < records) {
                const unsigned char* ahead = cornersOf(chunk.data(), r + kPrefetchAhead);
                for (int k = 0; k < 3; ++k) {
                    grid.cells.prefetch(cornerAt(ahead, k), grid.epsilon);
                }
            }
            const unsigned char* rec = cornersOf(chunk.data(), r);
            std::array<Vec3, 3> corners;
            bool finite = true;
            for (int k = 0; k < 3; ++k) {
                corners[k] = cornerAt(rec, k);
                finite = finite && std::isfinite(corners[k].x) && std::isfinite(corners[k].y) &&
                         std::isfinite(corners[k].z);
            }
            // One non-finite coordinate rejects the whole input before that triangle is welded.
            if (!finite) {
                return makeResult(false, "non-finite binary STL vertex");
            }
            AnalysisResult welded = weldTriangle(corners, grid, faces);
            if (!welded.ok) {
                return welded;
            }
        }
        // records is at most 8192, so the cast cannot truncate.
        done += static_cast<std::uint32_t>(records);
    }
    return makeResult(true, "");
}

// Fewest bytes one facet can take in the text; an upper bound of the facet
// count to reserve for (bounded by the face limit). Reserved pages that are
// never written cost nothing.
constexpr std::uint64_t kShortestFacetBytes = 86;

AnalysisResult readAsciiStl(ByteSource& source, VertexWeldGrid& grid, std::vector<Face>& faces) {
    // Reserves for the most facets the byte size could hold, capped at the limit: an 8600-byte
    // text reserves 101.
    const auto facets = static_cast<std::size_t>(
        std::min<std::uint64_t>(kStlMaxTriangles, source.sizeHint() / kShortestFacetBytes + 1));
    faces.reserve(facets);
    grid.vertices.reserve(facets / 2 + 16);
    grid.cells.reserve(facets / 2 + 16);
    adviseHugePages(faces.data(), faces.capacity() * sizeof(Face));
    adviseHugePages(grid.vertices.data(), grid.vertices.capacity() * sizeof(Vec3));
    StlTextStream text(source);
    std::string_view line;
    // The first non-blank line must begin with the word solid; any name after it is ignored.
    if (!nextStlLine(text, line) || !lineStartsWithWord(line, "solid")) {
        return makeResult(false, "ASCII STL must start with solid");
    }
    for (;;) {
        if (!nextStlLine(text, line)) {
            return makeResult(false, "malformed ASCII STL ending");
        }
        // endsolid is tested before a facet is parsed, and only blank lines may follow it.
        if (lineStartsWithWord(line, "endsolid")) {
            if (nextStlLine(text, line)) {
                return makeResult(false, "malformed ASCII STL ending");
            }
            return makeResult(true, "");
        }
        Vec3 normal;
        // The normal is parsed to check the grammar but is not used.
        if (!parseStlKeywordLine(line, "facet", "normal", normal)) {
            return makeResult(false, "malformed ASCII STL facet");
        }
        // Trimmed lines are compared whole, so inner blanks must be exactly one space: "outer
        // loop" is rejected.
        if (!nextStlLine(text, line) || line != "outer loop") {
            return makeResult(false, "malformed ASCII STL outer loop");
        }
        std::array<Vec3, 3> corners;
        for (Vec3& corner : corners) {
            if (!nextStlLine(text, line) || !parseStlKeywordLine(line, "vertex", "", corner)) {
                return makeResult(false, "malformed ASCII STL vertex");
            }
        }
        if (!nextStlLine(text, line) || line != "endloop" || !nextStlLine(text, line) ||
            line != "endfacet") {
            return makeResult(false, "malformed ASCII STL facet ending");
        }
        // Checked before each facet is welded, so a text with more facets than the limit fails
        // rather than being cut short.
        if (faces.size() >= kStlMaxTriangles) {
            return makeResult(false, "ASCII STL triangle limit exceeded");
        }
        AnalysisResult welded = weldTriangle(corners, grid, faces);
        if (!welded.ok) {
            return welded;
        }
    }
}

// Zero and negative zero pass, since !(epsilon < 0.0) holds for both; NaN and infinities fail
// isfinite.
bool validWeldEpsilon(double epsilon) {
    return std::isfinite(epsilon) && !(epsilon < 0.0);
}

// Steps after the file is open and its size is known.
AnalysisResult readStlSource(ByteSource& source, std::uint64_t size, std::vector<Vec3>& vertices,
                             std::vector<Face>& faces, double weldEpsilon) {
    if (size < 1) {
        return makeResult(false, "empty STL");
    }
    if (size > kStlMaxBytes) {
        return makeResult(false, "STL byte limit exceeded");
    }
    VertexWeldGrid grid;
    // A zero tolerance becomes 1e-6, while 1e-3 stays as given.
    grid.epsilon = weldEpsilon > 0.0 ? weldEpsilon : 1e-6;
    std::vector<Face> welded;

    std::uint32_t count = 0;
    const StlFormat format = decideFormat(source, size, count);
    AnalysisResult result;
    if (format == StlFormat::binary) {
        unsigned char head[kBinaryStlHeaderBytes];
        // decideFormat may have read past the header, so the source is rewound and the header read
        // again to stand at the first record.
        if (!source.rewind() || source.readFully(head, sizeof head) != sizeof head) {
            return makeResult(false, "malformed binary STL length");
        }
        result = readBinaryStl(source, size, count, grid, welded);
    } else {
        // The ASCII reader needs the source from its first byte.
        if (!source.rewind()) {
            return makeResult(false, "ASCII STL must start with solid");
        }
        result = readAsciiStl(source, grid, welded);
    }
    if (!result.ok) {
        return result;
    }
    if (welded.empty()) {
        return makeResult(false, "STL has no valid triangles");
    }
    // The outputs are written only here, after every check has passed.
    vertices = std::move(grid.vertices);
    faces = std::move(welded);
    return makeResult(true, "");
}

}  // namespace

AnalysisResult readStlMesh(const std::filesystem::path& path, std::vector<Vec3>& vertices,
                           std::vector<Face>& faces, double weldEpsilon) {
    vertices.clear();
    faces.clear();
    if (!validWeldEpsilon(weldEpsilon)) {
        return makeResult(false, "invalid STL weld epsilon");
    }
    // O_CLOEXEC keeps the descriptor out of programs started by exec.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return makeResult(false, "failed to open STL");
    }
    // The descriptor is wrapped at once, so it is closed on every return below.
    FileSource source(fd);
    struct stat st {};
    // A directory is refused here rather than failing later on read.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        return makeResult(false, "failed to open STL");
    }
    // The size comes from seeking to the end; both an error (-1) and an empty file report empty.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 1) {
        return makeResult(false, "empty STL");
    }
    if (!source.rewind()) {
        return makeResult(false, "empty STL");
    }
    // The hint must be set before reading, because chunk sizes and the text buffer's growth cap
    // use it.
    source.setSize(static_cast<std::uint64_t>(end));
    return readStlSource(source, static_cast<std::uint64_t>(end), vertices, faces, weldEpsilon);
}

AnalysisResult readStlMeshBytes(std::span<const unsigned char> bytes, std::vector<Vec3>& vertices,
                                std::vector<Face>& faces, double weldEpsilon) {
    vertices.clear();
    faces.clear();
    if (!validWeldEpsilon(weldEpsilon)) {
        return makeResult(false, "invalid STL weld epsilon");
    }
    MemorySource source(bytes);
    return readStlSource(source, bytes.size(), vertices, faces, weldEpsilon);
}

}  // namespace vantrel
