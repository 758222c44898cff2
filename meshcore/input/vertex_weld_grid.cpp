#include "meshcore/input/vertex_weld_grid.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>

namespace vantrel {

// ---------------------------------------------------------------------------
// Weld cell tables
// ---------------------------------------------------------------------------

namespace {

constexpr std::uint64_t kNoVertex = std::numeric_limits<std::uint64_t>::max();
constexpr int kBlockShift = 2;  // blocks of 4x4x4 cells, one 64-bit occupancy mask each

// A zero-filled array: a fresh table needs no initialising writes, and large
// ones come straight from the kernel on huge pages, which keeps random probes
// from missing the TLB. T must be valid when all bits are 0.
template <typename T>
class ZeroedArray {
public:
    ZeroedArray() = default;
    explicit ZeroedArray(std::size_t n) : size_(n) {
        constexpr std::size_t kHuge = std::size_t{2} << 20;
        const std::size_t bytes = std::max<std::size_t>(1, n * sizeof(T));
        if (bytes < kHuge) {
            base_ = std::calloc(bytes, 1);
            if (base_ == nullptr) {
                throw std::bad_alloc();
            }
            data_ = static_cast<T*>(base_);
            return;
        }
        length_ = bytes + kHuge;
        void* p =
            ::mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            throw std::bad_alloc();
        }
        base_ = p;
        const auto addr = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
        ::madvise(reinterpret_cast<void*>(addr), bytes, MADV_HUGEPAGE);
        data_ = reinterpret_cast<T*>(addr);
    }
    ~ZeroedArray() {
        if (length_ != 0) {
            ::munmap(base_, length_);
        } else {
            std::free(base_);
        }
    }
    ZeroedArray(ZeroedArray&& o) noexcept { swap(o); }
    ZeroedArray& operator=(ZeroedArray&& o) noexcept {
        ZeroedArray tmp(std::move(o));
        swap(tmp);
        return *this;
    }
    ZeroedArray(const ZeroedArray&) = delete;
    ZeroedArray& operator=(const ZeroedArray&) = delete;

    void swap(ZeroedArray& o) noexcept {
        std::swap(data_, o.data_);
        std::swap(size_, o.size_);
        std::swap(base_, o.base_);
        std::swap(length_, o.length_);
    }
    std::size_t size() const { return size_; }
    T& operator[](std::size_t i) { return data_[i]; }
    const T& operator[](std::size_t i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + size_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + size_; }

private:
    T* data_ = nullptr;
    std::size_t size_ = 0;
    void* base_ = nullptr;
    std::size_t length_ = 0;
};

struct CellSlot {
    WeldCell cell;
    std::uint64_t stored = 0;  // vertex + 1; 0 marks a free slot
    bool isFree() const { return stored == 0; }
    const WeldCell& key() const { return cell; }
    bool holds(const WeldCell& k) const { return cell == k; }
};

// One block of 4x4x4 cells in 32 bytes. Block coordinates are cell >> 2 and
// fit 62 bits, so the top bits of the x word are free for two flags.
struct BlockSlot {
    static constexpr std::uint64_t kOccupied = std::uint64_t{1} << 63;
    static constexpr std::uint64_t kSingle = std::uint64_t{1} << 62;
    static constexpr std::uint64_t kCoordinate = kSingle - 1;
    static constexpr std::int64_t kBias = std::int64_t{1} << 61;

    std::uint64_t taggedX = 0;  // 0 marks a free slot
    std::int64_t y = 0;
    std::int64_t z = 0;
    // With one occupied cell (by far the common case): vertex << 6 | cell bit,
    // which saves a probe of the shared cell table. Otherwise the occupancy
    // mask; the cells' vertices are then in the shared table.
    std::uint64_t word = 0;

    static BlockSlot single(const WeldCell& block, int bit, std::uint64_t vertex) {
        return BlockSlot{kOccupied | kSingle | static_cast<std::uint64_t>(block.x + kBias), block.y,
                         block.z, (vertex << 6) | static_cast<std::uint64_t>(bit)};
    }
    bool isFree() const { return taggedX == 0; }
    bool isSingle() const { return (taggedX & kSingle) != 0; }
    WeldCell key() const {
        return {static_cast<std::int64_t>(taggedX & kCoordinate) - kBias, y, z};
    }
    bool holds(const WeldCell& k) const {
        return static_cast<std::uint64_t>(k.x + kBias) == (taggedX & kCoordinate) && k.y == y &&
               k.z == z && !isFree();
    }
    std::uint64_t mask() const { return isSingle() ? std::uint64_t{1} << (word & 63) : word; }
    std::uint64_t singleVertex() const { return isSingle() ? word >> 6 : kNoVertex; }
    void makeShared() {
        word = mask();
        taggedX &= ~kSingle;
    }
};
static_assert(sizeof(BlockSlot) == 32);

std::uint64_t finalMix(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

// The grid hash, finished with a mixer so that the low bits index a table well.
std::uint64_t cellHash(const WeldCell& c) {
    std::uint64_t h = kFnvStart;
    h = fnvMixWord(h, static_cast<std::uint64_t>(c.x));
    h = fnvMixWord(h, static_cast<std::uint64_t>(c.y));
    h = fnvMixWord(h, static_cast<std::uint64_t>(c.z));
    return finalMix(h);
}

// Open addressing with linear probing, load factor at most 3/4. The capacity
// need not be a power of two (the hash is mapped by a multiply-shift), so a
// reserved table is no larger than it has to be: every slot of a table this
// size gets touched, and touching fresh memory is much of a load's cost.
template <typename Slot>
class LinearTable {
public:
    ZeroedArray<Slot> slots = ZeroedArray<Slot>(16);
    std::size_t count = 0;

    void reserve(std::size_t entries) {
        const std::size_t want = std::max<std::size_t>(16, entries / 3 * 4 + 4);
        if (want > slots.size()) {
            rehash(want);
        }
    }

    std::size_t home(std::uint64_t hash) const {
        return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * slots.size()) >>
                                        64);
    }

    // The slot holding `key`, or the free slot where it belongs.
    std::size_t locate(const WeldCell& key, std::uint64_t hash) const {
        std::size_t i = home(hash);
        while (!slots[i].isFree() && !slots[i].holds(key)) {
            if (++i == slots.size()) {
                i = 0;
            }
        }
        return i;
    }

    // True when the table was rebuilt (slot positions changed).
    bool growForOneMore() {
        if ((count + 1) * 4 <= slots.size() * 3) {
            return false;
        }
        rehash(slots.size() * 2);
        return true;
    }

private:
    void rehash(std::size_t capacity) {
        ZeroedArray<Slot> old(capacity);
        old.swap(slots);
        for (const Slot& s : old) {
            if (s.isFree()) {
                continue;
            }
            std::size_t i = home(cellHash(s.key()));
            while (!slots[i].isFree()) {
                if (++i == slots.size()) {
                    i = 0;
                }
            }
            slots[i] = s;
        }
    }
};

// Neighbour range of one axis without wrap-around: a wrapped neighbour lies
// about 2^64 cells away, so none of its vertices can be within epsilon.
std::pair<std::int64_t, std::int64_t> neighbourRange(std::int64_t c) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    return {c == kMin ? c : c - 1, c == kMax ? c : c + 1};
}

// Bits lo..hi (inclusive, both within 0..3) of a 4-bit row.
std::uint64_t bitRun(std::int64_t lo, std::int64_t hi) {
    return ((std::uint64_t{1} << (hi - lo + 1)) - 1) << lo;
}

}  // namespace

namespace {

// A corner known to weld to `stored - 1` (0 marks a free slot).
struct RecentSlot {
    double x = 0;
    double y = 0;
    double z = 0;
    std::uint64_t stored = 0;
};

constexpr std::size_t kMaxRecent = 8192;  // 256 KiB, stays in the core's cache

std::size_t recentIndex(const Vec3& p, std::size_t size) {
    const std::uint64_t h = std::bit_cast<std::uint64_t>(p.x) ^
                            std::rotl(std::bit_cast<std::uint64_t>(p.y), 21) ^
                            std::rotl(std::bit_cast<std::uint64_t>(p.z), 42);
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 40) & (size - 1);
}

}  // namespace

struct WeldCellMap::Tables {
    // Exact corners seen lately with the vertex they weld to. Meshes list a
    // shared corner several times within a short stretch of triangles, so most
    // corners are answered here without a probe of the large block table.
    std::vector<RecentSlot> recent = std::vector<RecentSlot>(64);
    LinearTable<BlockSlot> blocks;
    // Cells of the blocks that hold more than one; rare in real meshes.
    LinearTable<CellSlot> shared;
    std::size_t cellCount = 0;
    // Approximate set of occupied blocks, 16 bits per block slot. Each 512-bit
    // line covers an 8x8x8 region of blocks, so the few blocks of one
    // neighbourhood share a cache line and an empty one is ruled out without
    // a miss in the large block table. A bit is set for every stored block;
    // false positives only cost a table probe.
    ZeroedArray<std::uint64_t> filter;
    std::uint64_t filterLineMask = 0;

    std::pair<std::size_t, int> filterBit(const WeldCell& block) const {
        const WeldCell region{block.x >> 3, block.y >> 3, block.z >> 3};
        const std::size_t line = cellHash(region) & filterLineMask;
        const auto local =
            static_cast<int>((block.x & 7) | ((block.y & 7) << 3) | ((block.z & 7) << 6));
        return {line * 8 + static_cast<std::size_t>(local >> 6), local & 63};
    }
    bool mayHoldBlock(const WeldCell& block) const {
        const auto [word, bit] = filterBit(block);
        return (filter[word] >> bit) & 1u;
    }
    void markBlock(const WeldCell& block) {
        const auto [word, bit] = filterBit(block);
        filter[word] |= std::uint64_t{1} << bit;
    }
    void rebuildFilter() {
        const std::size_t lines = std::bit_ceil(blocks.slots.size() * 16 / 512);
        filterLineMask = std::max<std::size_t>(1, lines) - 1;
        filter = ZeroedArray<std::uint64_t>((filterLineMask + 1) * 8);
        if (blocks.count == 0) {
            return;  // a fresh table: reading its slots would only fault pages in
        }
        for (const BlockSlot& b : blocks.slots) {
            if (!b.isFree()) {
                markBlock(b.key());
            }
        }
    }
    const BlockSlot* findBlock(const WeldCell& block, std::uint64_t hash) const {
        if (!mayHoldBlock(block)) {
            return nullptr;
        }
        const BlockSlot& slot = blocks.slots[blocks.locate(block, hash)];
        return slot.isFree() ? nullptr : &slot;
    }
    void addShared(const WeldCell& cell, std::uint64_t vertex) {
        shared.growForOneMore();
        shared.slots[shared.locate(cell, cellHash(cell))] = CellSlot{cell, vertex + 1};
        ++shared.count;
    }
};

namespace {

WeldCell blockOf(const WeldCell& cell) {
    return WeldCell{cell.x >> kBlockShift, cell.y >> kBlockShift, cell.z >> kBlockShift};
}

int localBit(const WeldCell& cell) {
    return static_cast<int>((cell.x & 3) | ((cell.y & 3) << 2) | ((cell.z & 3) << 4));
}

}  // namespace

WeldCellMap::WeldCellMap() : tables_(std::make_unique<Tables>()) {
    tables_->rebuildFilter();
}
WeldCellMap::~WeldCellMap() = default;
WeldCellMap::WeldCellMap(WeldCellMap&&) noexcept = default;
WeldCellMap& WeldCellMap::operator=(WeldCellMap&&) noexcept = default;

void WeldCellMap::reserve(std::size_t cells) {
    const std::size_t before = tables_->blocks.slots.size();
    tables_->blocks.reserve(cells);
    if (tables_->blocks.slots.size() != before) {
        tables_->rebuildFilter();
    }
}

std::size_t WeldCellMap::size() const {
    return tables_->cellCount;
}

std::optional<std::uint64_t> WeldCellMap::find(const WeldCell& cell) const {
    const Tables& t = *tables_;
    const WeldCell block = blockOf(cell);
    // Callers mostly ask for occupied cells: straight to the table.
    const BlockSlot& b = t.blocks.slots[t.blocks.locate(block, cellHash(block))];
    if (b.isFree() || ((b.mask() >> localBit(cell)) & 1u) == 0) {
        return std::nullopt;
    }
    if (b.isSingle()) {
        return b.singleVertex();
    }
    return t.shared.slots[t.shared.locate(cell, cellHash(cell))].stored - 1;
}

std::optional<std::uint64_t> WeldCellMap::recall(const Vec3& p) const {
    const RecentSlot& r = tables_->recent[recentIndex(p, tables_->recent.size())];
    if (r.stored != 0 && r.x == p.x && r.y == p.y && r.z == p.z) {
        return r.stored - 1;
    }
    return std::nullopt;
}

void WeldCellMap::remember(const Vec3& p, std::uint64_t vertex) {
    auto& recent = tables_->recent;
    recent[recentIndex(p, recent.size())] = RecentSlot{p.x, p.y, p.z, vertex + 1};
}

bool WeldCellMap::insertIfAbsent(const WeldCell& cell, std::uint64_t vertex) {
    Tables& t = *tables_;
    if (t.cellCount >= t.recent.size() && t.recent.size() < kMaxRecent) {
        t.recent.assign(t.recent.size() * 2, RecentSlot{});  // a cache: dropping it is harmless
    }
    if (t.blocks.growForOneMore()) {
        t.rebuildFilter();
    }
    const WeldCell block = blockOf(cell);
    const std::uint64_t hash = cellHash(block);
    BlockSlot& b = t.blocks.slots[t.blocks.locate(block, hash)];
    const int bit = localBit(cell);
    if (b.isFree()) {
        b = BlockSlot::single(block, bit, vertex);
        ++t.blocks.count;
        t.markBlock(block);
        if ((vertex >> 58) != 0) {  // does not fit the packed word
            b.makeShared();
            t.addShared(cell, vertex);
        }
    } else if (((b.mask() >> bit) & 1u) != 0) {
        return false;
    } else {
        if (b.isSingle()) {
            const int old = static_cast<int>(b.word & 63);
            t.addShared(WeldCell{block.x * 4 + (old & 3), block.y * 4 + ((old >> 2) & 3),
                                 block.z * 4 + (old >> 4)},
                        b.singleVertex());
            b.makeShared();
        }
        t.addShared(cell, vertex);
        b.word |= std::uint64_t{1} << bit;
    }
    ++t.cellCount;
    return true;
}

int WeldCellMap::occupiedNeighbours(const WeldCell& centre, std::array<Neighbour, 27>& out) const {
    const Tables& t = *tables_;
    const auto [xlo, xhi] = neighbourRange(centre.x);
    const auto [ylo, yhi] = neighbourRange(centre.y);
    const auto [zlo, zhi] = neighbourRange(centre.z);
    int count = 0;
    for (std::int64_t bx = xlo >> kBlockShift; bx <= (xhi >> kBlockShift); ++bx) {
        const std::int64_t baseX = bx * 4;
        const std::uint64_t xBits =
            bitRun(std::max(xlo, baseX) - baseX, std::min(xhi, baseX + 3) - baseX);
        for (std::int64_t by = ylo >> kBlockShift; by <= (yhi >> kBlockShift); ++by) {
            const std::int64_t baseY = by * 4;
            const std::int64_t ly0 = std::max(ylo, baseY) - baseY;
            const std::int64_t ly1 = std::min(yhi, baseY + 3) - baseY;
            std::uint64_t rowBits = 0;
            for (std::int64_t ly = ly0; ly <= ly1; ++ly) {
                rowBits |= xBits << (4 * ly);
            }
            for (std::int64_t bz = zlo >> kBlockShift; bz <= (zhi >> kBlockShift); ++bz) {
                const WeldCell block{bx, by, bz};
                const BlockSlot* found = t.findBlock(block, cellHash(block));
                if (found == nullptr) {
                    continue;
                }
                const BlockSlot& slot = *found;
                const std::int64_t baseZ = bz * 4;
                const std::int64_t lz0 = std::max(zlo, baseZ) - baseZ;
                const std::int64_t lz1 = std::min(zhi, baseZ + 3) - baseZ;
                std::uint64_t wanted = 0;
                for (std::int64_t lz = lz0; lz <= lz1; ++lz) {
                    wanted |= rowBits << (16 * lz);
                }
                std::uint64_t hits = slot.mask() & wanted;
                while (hits != 0) {
                    const int bit = std::countr_zero(hits);
                    hits &= hits - 1;
                    const WeldCell cell{baseX + (bit & 3), baseY + ((bit >> 2) & 3),
                                        baseZ + (bit >> 4)};
                    const auto dx = static_cast<int>(cell.x - centre.x);
                    const auto dy = static_cast<int>(cell.y - centre.y);
                    const auto dz = static_cast<int>(cell.z - centre.z);
                    out[count++] = Neighbour{cell, (dx + 1) * 9 + (dy + 1) * 3 + (dz + 1),
                                             slot.singleVertex()};
                }
            }
        }
    }
    // At most 27 entries: insertion sort into visiting order.
    for (int i = 1; i < count; ++i) {
        const Neighbour n = out[i];
        int j = i;
        while (j > 0 && out[j - 1].position > n.position) {
            out[j] = out[j - 1];
            --j;
        }
        out[j] = n;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Weld
// ---------------------------------------------------------------------------

namespace {

constexpr double kWeldTwoPow63 = 9223372036854775808.0;

bool cellCoordinate(double p, double epsilon, std::int64_t& out) {
    const double c = std::floor(p / epsilon);
    if (!std::isfinite(c) || std::fabs(c) > kWeldTwoPow63) {
        return false;
    }
    out = c >= kWeldTwoPow63 ? std::numeric_limits<std::int64_t>::max()
                             : static_cast<std::int64_t>(c);
    return true;
}

bool withinCube(const Vec3& v, const Vec3& p, double epsilon) {
    return std::fabs(v.x - p.x) <= epsilon && std::fabs(v.y - p.y) <= epsilon &&
           std::fabs(v.z - p.z) <= epsilon;
}

}  // namespace

void WeldCellMap::prefetch(const Vec3& p, double epsilon) const {
    const Tables& t = *tables_;
    __builtin_prefetch(&t.recent[recentIndex(p, t.recent.size())]);
    WeldCell cell;
    if (cellCoordinate(p.x, epsilon, cell.x) && cellCoordinate(p.y, epsilon, cell.y) &&
        cellCoordinate(p.z, epsilon, cell.z)) {
        const WeldCell block = blockOf(cell);
        __builtin_prefetch(&t.blocks.slots[t.blocks.home(cellHash(block))]);
        __builtin_prefetch(&t.filter[t.filterBit(block).first]);
    }
}

AnalysisResult weldTriangle(const std::array<Vec3, 3>& corners, VertexWeldGrid& grid,
                            std::vector<Face>& faces) {
    Face face{};
    std::array<WeldCellMap::Neighbour, 27> neighbours;
    for (int k = 0; k < 3; ++k) {
        const Vec3& p = corners[k];
        if (const auto known = grid.cells.recall(p)) {
            face[k] = *known;
            continue;
        }
        WeldCell cell;
        if (!cellCoordinate(p.x, grid.epsilon, cell.x) ||
            !cellCoordinate(p.y, grid.epsilon, cell.y) ||
            !cellCoordinate(p.z, grid.epsilon, cell.z)) {
            return makeResult(false, "STL weld grid coordinate out of range");
        }
        // A corner equal to the vertex registered in its own cell welds to
        // it, now and later: every vertex registered before it was checked
        // against these very coordinates when it was created, and any vertex
        // created later within the tolerance would have welded to it instead.
        // So only other corners need the 27-cell search, and such pairs can be
        // remembered.
        if (const auto own = grid.cells.find(cell)) {
            const Vec3& v = grid.vertices[*own];
            if (v.x == p.x && v.y == p.y && v.z == p.z) {
                grid.cells.remember(p, *own);
                face[k] = *own;
                continue;
            }
        }
        std::uint64_t index = kNoVertex;
        const int n = grid.cells.occupiedNeighbours(cell, neighbours);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t v = neighbours[i].vertex != kNoVertex
                                        ? neighbours[i].vertex
                                        : *grid.cells.find(neighbours[i].cell);
            if (withinCube(grid.vertices[v], p, grid.epsilon)) {
                index = v;
                break;
            }
        }
        if (index == kNoVertex) {
            index = grid.vertices.size();
            grid.vertices.push_back(p);
            if (grid.cells.insertIfAbsent(cell, index)) {
                grid.cells.remember(p, index);
            }
        }
        face[k] = index;
    }
    if (face[0] != face[1] && face[1] != face[2] && face[0] != face[2]) {
        faces.push_back(face);
    }
    return makeResult(true, "");
}

}  // namespace vantrel
