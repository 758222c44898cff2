/*
 * Tests the artifact file output helpers: mesh validation, the binary path/ref pair check, float32
 * conversion, buffered binary files, text and byte files, and how each reports a failed open or
 * write. Most tests are parameterized tables, and each case carries a name that gtest prints and
 * uses as the test suffix. Output failures come from three sources: a missing parent directory,
 * /dev/full, and a ScopedFaultRule seam that fails a chosen write. The tests compare the exact
 * error text, including the path and the system's reason. Further tests check that a symlink at
 * the target is refused and its target left unchanged, that a held directory creates owner-only
 * files and refuses names already taken, and that writeBufferToNextPath advances its index only
 * for requested buffers.
 */
#include "artifacts/writers/artifact_file_output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "artifacts/writers/artifact_output_error.h"
#include "tests/support/artifact_reading.h"
#include "tests/support/file_op_faults.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace artifact_file_output_test {

using test::errorOf;

namespace fs = std::filesystem;

// Three vertices and one face using indices 0 to 2, so any index of 3 or more is out of range;
// each validation case starts from a fresh copy.
IndexedMesh triangle() {
    return IndexedMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
}

// One row of the validation table: change mutates the triangle, and message is the exact text
// expected from validateArtifactMesh.
struct MeshCase {
    const char* name;
    std::function<void(IndexedMesh&)> change;
    const char* message;  // empty: accepted
};

// Lets gtest print a case by its name, since the struct holds a std::function that gtest cannot
// show.
void PrintTo(const MeshCase& c, std::ostream* os) {
    *os << c.name;
}

class ValidateArtifactMesh : public ::testing::TestWithParam<MeshCase> {};

// The mesh is rebuilt for each case, so one case's change never leaks into another.
TEST_P(ValidateArtifactMesh, ChecksInOrder) {
    IndexedMesh mesh = triangle();
    GetParam().change(mesh);
    EXPECT_EQ(errorOf([&] { validateArtifactMesh(mesh); }), GetParam().message);
}

// Shared by the mesh table and the float32 range test.
const double kNan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateArtifactMesh,
    ::testing::Values(
        MeshCase{"Valid", [](IndexedMesh&) {}, ""},
        MeshCase{"NoVertices", [](IndexedMesh& m) { m.vertices.clear(); },
                 "artifact mesh is empty"},
        MeshCase{"NoFaces", [](IndexedMesh& m) { m.faces.clear(); }, "artifact mesh is empty"},
        MeshCase{"TwoMillionFaces",
                 [](IndexedMesh& m) {
                     // Exactly 2,000,000 faces is accepted, so the face limit is inclusive; every
                     // face reuses vertices 0 to 2, so no index check can fail.
                     m.faces.assign(2000000, Face{0, 1, 2});
                 },
                 ""},
        MeshCase{"OneFaceTooMany",
                 [](IndexedMesh& m) {
                     // One face past the limit is refused.
                     m.faces.assign(2000001, Face{0, 1, 2});
                 },
                 "artifact mesh face limit exceeded"},
        // The face limit is tested before the points.
        MeshCase{"TooManyFacesAndNaN",
                 [](IndexedMesh& m) {
                     m.faces.assign(2000001, Face{0, 1, 2});
                     m.vertices[0].x = kNan;
                 },
                 "artifact mesh face limit exceeded"},
        MeshCase{"NaN", [](IndexedMesh& m) { m.vertices[2].y = kNan; },
                 "artifact mesh has non-finite point"},
        MeshCase{"Infinity",
                 [](IndexedMesh& m) { m.vertices[1].z = std::numeric_limits<double>::infinity(); },
                 "artifact mesh has non-finite point"},
        MeshCase{"IndexEqualsVertexCount", [](IndexedMesh& m) { m.faces[0][2] = 3; },
                 "artifact mesh face index out of range"}),
    [](const auto& info) { return info.param.name; });

// A pair is valid when both halves are empty or both are set; the label argument starts the
// message, so callers can tell which buffer was wrong.
TEST(CheckBinaryPathRefPair, RefusesHalfPairs) {
    EXPECT_EQ(errorOf([] { checkBinaryPathRefPair({"", ""}, "positions"); }), "");
    EXPECT_EQ(errorOf([] { checkBinaryPathRefPair({"/s/x", "files/x"}, "positions"); }), "");
    EXPECT_EQ(errorOf([] {
                  checkBinaryPathRefPair({"/s/x", ""}, "positions");
              }),
              "positions binary path/ref pair is invalid");
    EXPECT_EQ(errorOf([] {
                  checkBinaryPathRefPair({"", "files/x"}, "face values");
              }),
              "face values binary path/ref pair is invalid");
}

// 3.4028234663852886e38 is the largest float written as a double, so it converts exactly and is
// the inclusive end of the range at both signs.
TEST(CheckedFloat32, RangeEndsAtTheLargestFloat) {
    EXPECT_EQ(checkedFloat32(3.4028234663852886e38), std::numeric_limits<float>::max());
    EXPECT_EQ(checkedFloat32(-3.4028234663852886e38), -std::numeric_limits<float>::max());
    // nextafter toward 1e39 gives the smallest double above the float maximum, so even the
    // narrowest overflow is refused rather than rounded down; NaN and negative infinity are
    // refused with the same message.
    for (const double bad : {std::nextafter(3.4028234663852886e38, 1e39), 1e39, kNan,
                             -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(errorOf([&] { checkedFloat32(bad); }),
                  "artifact float32 value is non-finite or overflows")
            << bad;
    }
}

TEST(BufferedArtifactFile, StreamsValuesAcrossBufferFlushes) {
    test::TempDir dir;
    // 40,000 values: one full 131,072-byte buffer and 28,928 bytes more.
    std::vector<float> values(40000);
    // Multiples of 0.5 up to 19,999.5 are exact in float, so the file can be compared byte for
    // byte with the vector's memory.
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<float>(i) * 0.5f;
    }
    writeFloat32File(dir / "v.f32.bin", values);
    const std::string bytes = test::readFile(dir / "v.f32.bin");
    // 40,000 floats times 4 bytes is 160,000 bytes, which must all arrive after the buffer is
    // flushed more than once.
    ASSERT_EQ(bytes.size(), 160000u);
    EXPECT_EQ(std::memcmp(bytes.data(), values.data(), bytes.size()), 0);

    // The expected bytes show each uint32 written least significant byte first: 1 as 01 00 00 00
    // and 0xdeadbeef as ef be ad de.
    const std::vector<std::uint32_t> words{1, 0xdeadbeef};
    writeUint32File(dir / "w.u32.bin", words);
    EXPECT_EQ(test::readFile(dir / "w.u32.bin"), std::string("\1\0\0\0\xef\xbe\xad\xde", 8));
}

// A failure of the output itself is an ArtifactOutputError; anything else reads as such.
std::string outputErrorOf(const std::function<void()>& body) {
    // Returns the message of an ArtifactOutputError, a prefixed message for any other
    // std::exception so that it cannot match an expected output error, and an empty string when
    // the body does not throw.
    try {
        body();
    } catch (const ArtifactOutputError& e) {
        return e.what();
    } catch (const std::exception& e) {
        return std::string("not an output failure: ") + e.what();
    }
    return "";
}

// One row of the output failure table. The expected error is message, then the path unless named
// is false, then reason.
struct OutputFailureCase {
    const char* name;
    // Prepares the directory and returns the path to write.
    std::function<fs::path(const fs::path& dir)> target;
    std::function<void(const fs::path&)> write;
    const char* message;  // followed by ": ", the path, ": " and the reason
    const char* reason;
    // The seam counts only write operations, so 2 fails the second write while the first is let
    // through.
    int failWrite;      // the seam fails this write (1-based) with EIO; 0 for none
    bool named = true;  // writeArtifactBytes names no path
};

void PrintTo(const OutputFailureCase& c, std::ostream* os) {
    *os << c.name;
}

// 200,000 characters are written as text.
void writeText(const fs::path& path) {
    writeArtifactTextFile(path, std::string(200000, 'x'));
}
// 100,000 floats are 400,000 bytes, more than one 131,072-byte buffer, so at least two flushes
// happen; BufferSecondFlush depends on this.
void writeFloats(const fs::path& path) {
    writeFloat32File(path, std::vector<float>(100000, 1.0f));
}
// Ten zero words, 40 bytes, fit in one buffer.
void writeWords(const fs::path& path) {
    writeUint32File(path, std::vector<std::uint32_t>(10));
}
// 1,000 bytes through writeArtifactBytes, whose errors carry no path.
void writeBytes(const fs::path& path) {
    writeArtifactBytes(path, std::string(1000, 'b'));
}

class FileOutputFailure : public ::testing::TestWithParam<OutputFailureCase> {};

TEST_P(FileOutputFailure, NamesThePathAndTheSystemsReason) {
    const OutputFailureCase& c = GetParam();
    test::TempDir dir;
    const fs::path path = c.target(dir.path());
    // deviceFull returns an empty path when /dev/full is absent, and those cases are skipped
    // instead of failing.
    if (path.empty()) {
        GTEST_SKIP() << "no /dev/full to fail writes";
    }
    // The counter lives in the test and is captured by reference, so each write the seam sees
    // bumps it once. With failWrite 0 the comparison never matches, because the first write
    // already counts as 1.
    int writes = 0;
    test::ScopedFaultRule faults([&](int, test::FileOp op, const fs::path&, const fs::path&) {
        return op == test::FileOp::write && ++writes == c.failWrite ? test::FaultAction::fail
                                                                    : test::FaultAction::proceed;
    });
    const std::string error = outputErrorOf([&] { c.write(path); });
    // Rebuilds the expected text. For /dev/full the path shown is /dev/full itself.
    const std::string where = c.named ? path.string() + ": " : "";
    EXPECT_EQ(error, std::string(c.message) + ": " + where + c.reason);
}

// The parent directory "no" is never created, so opening fails with "No such file or directory".
fs::path missingDirectory(const fs::path& dir) {
    return dir / "no" / "x.json";
}
// Writes to /dev/full fail with "No space left on device", so an open that succeeds is followed by
// a write error.
fs::path deviceFull(const fs::path&) {
    return fs::exists("/dev/full") ? fs::path("/dev/full") : fs::path();
}
// A plain path in the existing directory, so the only failure is the one injected by the seam.
fs::path plainFile(const fs::path& dir) {
    return dir / "x.f32.bin";
}
// A link where the file goes is never written through.
fs::path linkToPrecious(const fs::path& dir) {
    // precious.txt holds "keep" and x.json is a symlink to it. The table expects the open to fail
    // with the "Too many levels of symbolic links" reason.
    test::writeFile(dir / "precious.txt", "keep");
    fs::create_symlink(dir / "precious.txt", dir / "x.json");
    return dir / "x.json";
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileOutputFailure,
    ::testing::Values(
        OutputFailureCase{"TextInMissingDirectory", missingDirectory, writeText,
                          "failed to open artifact output", "No such file or directory", 0},
        OutputFailureCase{"BufferInMissingDirectory", missingDirectory, writeFloats,
                          "failed to open artifact output", "No such file or directory", 0},
        OutputFailureCase{"TextOnFullDevice", deviceFull, writeText,
                          "failed to write artifact output", "No space left on device", 0},
        OutputFailureCase{"BufferOnFullDevice", deviceFull, writeWords,
                          "failed to write artifact output", "No space left on device", 0},
        // The second flush of a buffer file fails, after the first reached the file.
        OutputFailureCase{"BufferSecondFlush", plainFile, writeFloats,
                          "failed to write artifact output", "Input/output error", 2},
        OutputFailureCase{"TextWrite", plainFile, writeText, "failed to write artifact output",
                          "Input/output error", 1},
        OutputFailureCase{"LinkAtThePath", linkToPrecious, writeText,
                          "failed to open artifact output", "Too many levels of symbolic links", 0},
        OutputFailureCase{"BytesInMissingDirectory", missingDirectory, writeBytes,
                          "failed to open artifact output", "No such file or directory", 0, false},
        OutputFailureCase{"BytesWrite", plainFile, writeBytes, "failed to write artifact output",
                          "Input/output error", 1, false},
        OutputFailureCase{"BytesAtALink", linkToPrecious, writeBytes,
                          "failed to open artifact output", "Too many levels of symbolic links", 0,
                          false}),
    [](const auto& info) { return info.param.name; });

// The table checks only the error text. This test checks that a float buffer write at the link
// fails, that the link's target still reads "keep", and that the link itself is still a symlink.
TEST(FileOutput, LinkAtThePathLeavesItsTargetAlone) {
    test::TempDir dir;
    const fs::path link = linkToPrecious(dir.path());
    EXPECT_NE(outputErrorOf([&] { writeFloats(link); }), "");
    EXPECT_EQ(test::readFile(dir / "precious.txt"), "keep");
    EXPECT_TRUE(fs::is_symlink(link));
}

// By path a file of the same name is overwritten, with the modes any new file gets; in a held
// directory, where only the run creates files, the file is created owner-only and a name
// already taken is refused rather than written through.
TEST(WriteArtifactBytes, OverwritesByPathAndCreatesOnlyInAHeldDirectory) {
    test::TempDir dir;
    // The old file is 5,000 bytes long. Reading back exactly "new" shows the by-path write
    // truncates rather than overwriting only the start.
    test::writeFile(dir / "e.json", std::string(5000, 'o'));
    writeArtifactBytes(dir / "e.json", "new");
    EXPECT_EQ(test::readFile(dir / "e.json"), "new");

    // The directory is opened read-only as a directory, and the test stops if HeldDirectory does
    // not report it held.
    HeldDirectory held(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.held());
    // Pairs the held descriptor with the directory's path; at() names a file inside that
    // directory.
    const OutputDir staged(held.fd(), dir.path());
    writeArtifactBytes(staged.at("f.json"), "fresh");
    EXPECT_EQ(test::readFile(dir / "f.json"), "fresh");
    struct stat info {};
    ASSERT_EQ(::stat((dir / "f.json").c_str(), &info), 0);
    // Masking with 07777 keeps the permission bits together with the setuid, setgid and sticky
    // bits, so 0600 means owner read and write and nothing else.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // e.json already exists, so the staged write is refused with "File exists", and without a path
    // because writeArtifactBytes names none.
    EXPECT_EQ(outputErrorOf([&] { writeArtifactBytes(staged.at("e.json"), "again"); }),
              "failed to open artifact output: File exists");
    EXPECT_EQ(test::readFile(dir / "e.json"), "new");
}

// Two points give 6 floats, which is 24 bytes. 0.1 becomes 0.1f and 1e30 still fits in float32.
TEST(WriteVec3AsFloat32File, StopsAtTheFirstCoordinateOutOfRange) {
    test::TempDir dir;
    const std::vector<Vec3> good{{1, 2, 3}, {0.1, -4, 1e30}};
    writeVec3AsFloat32File(dir / "p.f32.bin", good);
    const std::vector<float> expected{1, 2, 3, 0.1f, -4, 1e30f};
    const std::string bytes = test::readFile(dir / "p.f32.bin");
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), 24), 0);
    // The second point's 1e39 is beyond float32, so the call reports the range error.
    const std::vector<Vec3> bad{{1, 2, 3}, {0, 1e39, 0}};
    EXPECT_EQ(errorOf([&] { writeVec3AsFloat32File(dir / "q.f32.bin", bad); }),
              "artifact float32 value is non-finite or overflows");
}

// Index 0 of temps is never used here because next starts at 1.
TEST(WriteBufferToNextPath, SkipsUnrequestedBuffers) {
    test::TempDir dir;
    const std::vector<OutputLocation> temps{dir / "doc.tmp", dir / "a.tmp", dir / "b.tmp"};
    std::size_t next = 1;
    // An empty OutputLocation means the buffer was not requested: nothing is written and next
    // stays at 1.
    writeBufferToNextPath(temps, next, OutputLocation(), std::vector<float>{1.0f});
    EXPECT_EQ(next, 1u);
    EXPECT_FALSE(fs::exists(temps[1].shown));
    // A requested buffer is written to temps[next], not to the given name, and next moves to 2.
    // The file holds two uint32 values, 8 bytes.
    writeBufferToNextPath(temps, next, dir / "b.u32.bin", std::vector<std::uint32_t>{7, 8});
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(fs::file_size(temps[1].shown), 8u);
}

}  // namespace artifact_file_output_test
}  // namespace vantrel
