/*
 * Estimates how deep an axial feature runs along a fixed axis, using an index that is built lazily
 * on the first query. buildIndex tags each vertex with the directions its faces look along the
 * axis. It also joins faces that share an edge into groups and stores each group's axial extent at
 * its root. axialDepth then checks the feature's end vertices for a floor below or a ceiling
 * above, and measures to the far end of the group.
 */
#include "analysis/faces/axial_depth_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/faces/edge_map.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

void buildIndex(AxialDepthIndex& index) {
    const std::vector<Vec3>& vertices = index.vertices;
    const std::vector<Face>& faces = index.faces;
    // The literal converts degrees to radians. At 80 degrees c is about 0.174, so a face whose
    // normal has an axial component of 0.5 gives its vertices bit value 1.
    const double c = std::cos(index.facingAngleDeg * 0.017453292519943295);
    index.facingBits.assign(vertices.size(), 0);
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const double d = fmaDot(index.faceRecords[i].normal, index.axis);
        const std::uint8_t bit = d >= c ? 1 : (d <= -c ? 2 : 0);
        if (bit != 0) {
            for (const std::uint64_t v : faces[i]) {
                index.facingBits[v] |= bit;
            }
        }
    }

    index.groups.reset(faces.size());
    // The first two uses of every edge join their faces; which root survives
    // does not change the groups or their extents.
    EdgeMap edges;
    buildEdgeMap(faces, edges);
    forEachEdge(edges, [&](const EdgeMapEntry& e) {
        if (e.uses >= 2) {
            index.groups.attach(e.faceB, e.faceA);
        }
    });

    constexpr double inf = std::numeric_limits<double>::infinity();
    // The infinite seeds let the first vertex set both bounds; only entries at group roots get
    // filled.
    index.groupExtent.assign(faces.size(), AxialExtent{inf, -inf});
    for (std::size_t i = 0; i < faces.size(); ++i) {
        AxialExtent& g = index.groupExtent[index.groups.find(i)];
        for (const std::uint64_t v : faces[i]) {
            const double h = fmaDot(vertices[v], index.axis);
            g.min = std::min(g.min, h);
            g.max = std::max(g.max, h);
        }
    }
}

}  // namespace

double axialDepth(AxialDepthIndex& index, const std::vector<std::uint32_t>& vertexList,
                  std::uint64_t groupFace, double zLow, double zHigh) {
    if (index.facingBits.empty()) {
        buildIndex(index);
    }
    // The margin is 0.1% of the span, at least 1e-6. For zLow 0 and zHigh 10 the end bands are h
    // <= 0.01 and h >= 9.99.
    const double f = std::max((zHigh - zLow) * 0.001, 1e-6);
    const double lowEdge = zLow + f;
    const double highEdge = zHigh - f;
    std::uint8_t low = 0;
    std::uint8_t high = 0;
    for (const std::uint32_t v : vertexList) {
        const double h = fmaDot(index.vertices[v], index.axis);
        if (h <= lowEdge) {
            low |= index.facingBits[v];
        }
        if (h >= highEdge) {
            // At the high end only a face looking against the axis counts, as a ceiling.
            high |= index.facingBits[v] & 2;
        }
    }
    const bool floorBelow = (low & 1) != 0;
    const bool ceilingAbove = high != 0;
    const AxialExtent& g = index.groupExtent[index.groups.find(groupFace)];
    const double up = g.max - zLow;
    const double down = zHigh - g.min;
    if (floorBelow && !ceilingAbove) {
        return up;
    }
    if (ceilingAbove && !floorBelow) {
        return down;
    }
    // When both ends or neither are bounded, the smaller reach wins. A group spanning -2..15 and a
    // feature spanning 0..10 give up 15 and down 12, so the result is 12.
    return down < up ? down : up;
}

}  // namespace vantrel
