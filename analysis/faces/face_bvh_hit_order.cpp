/*
 * Builds the hit order: a second surface-area hierarchy over bvh's faces and boxes, whose packed
 * pairs and root it keeps. It then derives, per pair, where the right child's faces start in its
 * face order, and per face, its position in that order.
 */
#include "analysis/faces/face_bvh_hit_order.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/faces/face_bvh_surface_area.h"

namespace vantrel {

void buildFaceBvhHitOrder(FaceBvh& bvh) {
    FaceBvhHitOrder& order = bvh.hitOrder;
    // Reset first, so a hierarchy without alongNodes ends with an empty order.
    order = FaceBvhHitOrder{};
    if (bvh.alongNodes.empty()) {
        return;
    }
    FaceBvh plain;
    plain.vertices = bvh.vertices;
    plain.faces = bvh.faces;
    plain.boxMin = bvh.boxMin;
    plain.boxMax = bvh.boxMax;
    buildSurfaceAreaHierarchy(plain, false);
    order.root = plain.packedRoot;
    order.pairs = std::move(plain.packedPairs);
    // A pair's children come after it, so the first face of every subtree is
    // known when the pairs are taken from the last.
    std::vector<std::uint32_t> firstOf(order.pairs.size());
    order.rightStart.resize(order.pairs.size());
    for (std::size_t p = order.pairs.size(); p-- > 0;) {
        const FaceBvhPackedNode& left = order.pairs[p].node[0];
        const FaceBvhPackedNode& right = order.pairs[p].node[1];
        // A leaf child starts at its own index; an inner child's index names a later pair, whose
        // first face is already set.
        firstOf[p] = left.count != 0 ? left.index : firstOf[left.index];
        order.rightStart[p] = right.count != 0 ? right.index : firstOf[right.index];
    }
    order.position.resize(plain.faceOrder.size());
    for (std::size_t i = 0; i < plain.faceOrder.size(); ++i) {
        // Inverts faceOrder: faceOrder {2, 0, 1} gives position {1, 2, 0}.
        order.position[plain.faceOrder[i]] = static_cast<std::uint32_t>(i);
    }
    order.faceOrder = std::move(plain.faceOrder);
}

}  // namespace vantrel
