#pragma once

#include <cstdint>
#include <vector>

#include "analysis/faces/face_records.h"
#include "common/union_find.h"
#include "meshcore/mesh_types.h"

namespace vantrel {

struct AxialExtent {
    double min = 0.0;
    double max = 0.0;
};

// Per vertex whether it touches a face looking along or against the axis, and
// the extent along the axis of every edge-connected face group. Built on the
// first query; the referenced sequences must outlive it unchanged.
struct AxialDepthIndex {
    const std::vector<Vec3>& vertices;
    const std::vector<Face>& faces;
    const std::vector<FaceRecord>& faceRecords;
    Vec3 axis;              // unit
    double facingAngleDeg;  // cone half-angle around +axis and -axis
    // Bit 0: the vertex touches a face facing +axis; bit 1: -axis. Empty until built.
    std::vector<std::uint8_t> facingBits{};
    BasicUnionFind<std::uint64_t> groups{};  // over faces
    std::vector<AxialExtent> groupExtent{};  // per face; the group's extent at its root
};

// Depth along the axis of a feature made of `vertexList`, carried by the
// group of `groupFace`, spanning [zLow, zHigh]: up from zLow to the group's
// top when only its low end sits on a floor, down from zHigh to the group's
// bottom when only its high end touches a ceiling, else the smaller of both.
double axialDepth(AxialDepthIndex& index, const std::vector<std::uint32_t>& vertexList,
                  std::uint64_t groupFace, double zLow, double zHigh);

}  // namespace vantrel
