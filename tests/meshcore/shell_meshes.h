/*
 * Runs face-record building and then topology analysis on a test mesh and returns the topology.
 * Either step that reports not ok records a non-fatal test failure, with the analysis message, and
 * the result is still returned.
 */
#pragma once

// Small closed meshes for the containment, body and self-intersection tests.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <utility>

#include "meshcore/geometry/face_records.h"
#include "meshcore/geometry/topology.h"
#include "meshcore/mesh_types.h"
#include "tests/support/test_meshes.h"

namespace vantrel::testmesh {

inline TopologyResult topologyOf(const IndexedMesh& m) {
    std::vector<FaceRecord> records;
    EXPECT_TRUE(buildFaceRecords(m.vertices, m.faces, records).ok);
    TopologyResult topology;
    // The records built above are a required input, so buildFaceRecords has to run first.
    const AnalysisResult r = computeTopology(m.vertices, m.faces, records, topology, 256);
    EXPECT_TRUE(r.ok) << r.message;
    return topology;
}

}  // namespace vantrel::testmesh
