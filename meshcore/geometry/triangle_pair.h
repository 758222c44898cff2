#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "meshcore/mesh_types.h"
#include "meshcore/vec3_math.h"

namespace vantrel {

// 0 disjoint, 1 intersecting, 2 ambiguous (touching, or too close to call).
enum class TrianglePairClass : std::uint8_t { disjoint = 0, intersecting = 1, ambiguous = 2 };

// Axis-aligned box of a triangle, or of a set of triangles.
struct TriangleBox {
    Vec3 min;
    Vec3 max;
};

// The mesh a pair test reads: vertices and faces for the geometry, one box per
// face for the callers' candidate tests.
struct TrianglePairContext {
    std::span<const Vec3> vertices;
    std::span<const Face> faces;
    std::span<const TriangleBox> boxes;
};

// Full triangle-pair tests a run may spend; the counter is shared with the
// ray tests of the point-in-shell proof.
inline constexpr std::uint32_t kGeometryInspectionBudget = 1000000;

// Smallest normal double: floor of every relative tolerance.
inline constexpr double kToleranceFloor = 2.2250738585072014e-308;

bool isDegenerateTriangle(const Vec3& a, const Vec3& b, const Vec3& c);
TriangleBox triangleBounds(const Vec3& a, const Vec3& b, const Vec3& c);
// Closed intervals on all three axes.
inline bool boxesOverlap(const TriangleBox& a, const TriangleBox& b) {
    return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
           a.min.z <= b.max.z && b.min.z <= a.max.z;
}

// Empty when the inspection budget is exhausted (the exceeded flag is then
// set). Pairs that share vertex indices are judged by their shared part only
// when checkSharedVertices is set; those cost no inspection.
std::optional<TrianglePairClass> classifyTrianglePair(const TrianglePairContext& context,
                                                      std::uint32_t faceA, std::uint32_t faceB,
                                                      bool checkSharedVertices,
                                                      std::uint32_t& geometryInspections,
                                                      bool& geometryBudgetExceeded);

// What classifyTrianglePair(context, faceA, faceB, true, ...) spends of the
// inspection budget, without classifying the pair: nothing for a pair that
// shares a vertex or that a separating axis rejects (false); one inspection
// otherwise (true); empty, with the exceeded flag set, when the budget is
// exhausted.
std::optional<bool> chargeTrianglePairInspection(const TrianglePairContext& context,
                                                 std::uint32_t faceA, std::uint32_t faceB,
                                                 std::uint32_t& geometryInspections,
                                                 bool& geometryBudgetExceeded);

// Exact sign of det[a - d; b - d; c - d]: positive when d lies below the plane
// of a, b, c seen with a, b, c counter-clockwise; 2 when it cannot be told
// (overflow).
int exactOrientation(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d);

// Every equal corner pair contributes the index once; ascending.
std::vector<std::uint32_t> sharedVertexIndices(const Face& faceA, const Face& faceB);

}  // namespace vantrel
