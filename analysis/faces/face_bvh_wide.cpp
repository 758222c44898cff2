#include "analysis/faces/face_bvh_wide.h"

#include <cstdint>
#include <vector>

namespace vantrel {
namespace {

// A lane's id keeps five bits for a leaf's face count.
constexpr std::uint32_t kCountBits = 5;
constexpr std::uint32_t kMaxCount = (1u << kCountBits) - 1;
// Ids up to this leave every id word below kFaceBvhNoLane.
constexpr std::size_t kMaxIds = (std::size_t{1} << (32 - kCountBits)) - 1;

struct WideBuilder {
    FaceBvh& bvh;

    const FaceBvhPackedNode& packed(std::uint32_t id) const {
        return bvh.packedPairs[id / 2].node[id % 2];
    }

    // The packed nodes the wide node of inner node `node` holds: each child,
    // or an inner child's two children in its place.
    int lanesOf(const FaceBvhPackedNode& node, std::uint32_t (&ids)[4]) const {
        int n = 0;
        for (std::uint32_t s = 0; s < 2; ++s) {
            const std::uint32_t id = 2 * node.index + s;
            const FaceBvhPackedNode& child = packed(id);
            if (child.count != 0) {
                ids[n++] = id;
            } else {
                ids[n++] = 2 * child.index;
                ids[n++] = 2 * child.index + 1;
            }
        }
        return n;
    }

    // Wide nodes the subtree of inner node `node` needs; false when a leaf
    // holds more faces than a lane can say.
    bool count(const FaceBvhPackedNode& node, std::size_t& total) const {
        ++total;
        std::uint32_t ids[4];
        const int n = lanesOf(node, ids);
        for (int k = 0; k < n; ++k) {
            const FaceBvhPackedNode& lane = packed(ids[k]);
            if (lane.count > kMaxCount || (lane.count == 0 && !count(lane, total))) {
                return false;
            }
        }
        return true;
    }

    std::uint32_t build(const FaceBvhPackedNode& node) {
        const auto index = static_cast<std::uint32_t>(bvh.wide.size());
        bvh.wide.emplace_back();
        if (!bvh.slabs.empty()) {
            bvh.wideSlabs.emplace_back();
        }
        std::uint32_t ids[4];
        const int n = lanesOf(node, ids);
        FaceBvhWideNode wide{};
        for (int k = 0; k < 4; ++k) {
            wide.id[k] = kFaceBvhNoLane;
        }
        for (int k = 0; k < n; ++k) {
            const FaceBvhPackedNode& lane = packed(ids[k]);
            for (int a = 0; a < 3; ++a) {
                wide.min[a][k] = lane.min[a];
                wide.max[a][k] = lane.max[a];
            }
            wide.id[k] = ids[k] << kCountBits | lane.count;
            wide.child[k] = lane.count != 0 ? lane.index : build(lane);
        }
        bvh.wide[index] = wide;
        if (!bvh.slabs.empty()) {
            FaceBvhWideSlabs slabs{};
            for (int k = 0; k < 4; ++k) {
                // Packed node i - 1 is node i of `nodes`, which the slabs follow.
                const FaceBvhNodeSlab slab = k < n ? bvh.slabs[ids[k] + 1] : FaceBvhNodeSlab{};
                for (int a = 0; a < 3; ++a) {
                    slabs.normal[a][k] = slab.normal[a];
                }
                slabs.lo[k] = slab.lo;
                slabs.hi[k] = slab.hi;
            }
            bvh.wideSlabs[index] = slabs;
        }
        return index;
    }
};

}  // namespace

void buildFaceBvhWide(FaceBvh& bvh) {
    bvh.wide.clear();
    bvh.wideSlabs.clear();
    if (bvh.packedPairs.empty() || bvh.packedRoot.count != 0 ||
        2 * bvh.packedPairs.size() > kMaxIds) {
        return;
    }
    WideBuilder builder{bvh};
    std::size_t total = 0;
    if (!builder.count(bvh.packedRoot, total)) {
        return;
    }
    bvh.wide.reserve(total);
    bvh.wideSlabs.reserve(bvh.slabs.empty() ? 0 : total);
    builder.build(bvh.packedRoot);
}

}  // namespace vantrel
