/*
 * Checks the geometry summary fragment that writeGeometrySummaryJson appends to a manifest. The
 * world-axis box, the point and face counts and the unit always come from the source mesh. The
 * face-frame box and its basis keys are added only when every one of the grid-step conditions that
 * measuredRun sets still holds. Otherwise an obbComputed false entry and a fallback reason take
 * their place. The table tests clear one condition each. The overflow tests check that an extent
 * with no finite width prints as null and the full manifest still parses.
 */
#include "bundle/manifest/geometry_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "bundle/manifest/manifest_frame.h"
#include "record/mesh_model.h"
#include "tests/support/json_io.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace geometry_summary_test {

using Json = nlohmann::ordered_json;
using Keys = std::vector<std::string>;

// Set as a frame-box extent in FrameBoxOverflow to make that width non-finite.
constexpr double kInf = std::numeric_limits<double>::infinity();

// World keys in the order they are written; the frame-box keys are inserted before and after this
// block when the frame box is present.
const Keys kWorldKeys{"axisAlignedBbx", "axisAlignedBby", "axisAlignedBbz",
                      "pointCount",     "faceCount",      "unitLength"};

// ordered_json keeps members in insertion order, so comparing this list checks the order of the
// written text, not just which keys exist.
Keys keysOf(const Json& object) {
    Keys keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// The writer's text follows a dummy "before" member, so it must supply its own leading separator
// for the wrapped text to parse as one object.
Json summaryOf(const MeshModel& model) {
    std::ostringstream text;
    text << "{\"before\":0";
    writeGeometrySummaryJson(text, model);
    text << '}';
    const Json parsed = test::parseOrderedJson(text.str());
    EXPECT_TRUE(parsed.contains("geometrySummary"));
    // Falls back to an empty object when the key is missing; the EXPECT above has already recorded
    // that failure.
    return parsed.value("geometrySummary", Json::object());
}

// A 10 x 20 x 30 source whose grid step measured a 1 x 2 x 3 face-frame box.
MeshModel measuredRun() {
    MeshModel m;
    m.loaded = true;
    m.repairState.sourceMesh = testmesh::box({-5, 0, 100}, {5, 20, 130});
    m.sessionPrepared = true;
    m.faceFrameExtentsOk = true;
    m.volumeGridTried = true;
    // These grid extents differ from the 10 x 20 x 30 world extents, so bbz 3 against
    // axisAlignedBbz 30 shows which box each key was read from.
    m.gridBboxExtents = {1, 2, 3};
    return m;
}

// change is applied to a fresh measuredRun. frameBox says whether the bbx/bby/bbz group and its
// basis keys are expected.
struct FrameBoxCase {
    const char* name;
    std::function<void(MeshModel&)> change;
    bool frameBox;
};

class FrameBoxUse : public ::testing::TestWithParam<FrameBoxCase> {};

// With a frame box, bbx/bby/bbz come before the world keys and the basis keys follow them. Without
// one, only obbComputed and its reason follow. In both branches the world values come from the
// source mesh.
TEST_P(FrameBoxUse, OnlyWhenTheGridStepMeasuredIt) {
    MeshModel m = measuredRun();
    GetParam().change(m);
    const Json summary = summaryOf(m);
    Keys expected = kWorldKeys;
    if (GetParam().frameBox) {
        expected.insert(expected.begin(), {"bbx", "bby", "bbz"});
        expected.insert(expected.end(),
                        {"basis", "source", "coordinateSpace", "dimensionOrder", "obbComputed"});
        EXPECT_EQ(summary["bbz"], 3.0);
        EXPECT_EQ(summary["obbComputed"], true);
        EXPECT_EQ(summary["coordinateSpace"], "face_normal_frame");
    } else {
        expected.insert(expected.end(), {"obbComputed", "obbFallbackReason"});
        EXPECT_EQ(summary["obbComputed"], false);
        EXPECT_EQ(summary["obbFallbackReason"], "mesh_engine_uses_face_frame");
    }
    EXPECT_EQ(keysOf(summary), expected);
    EXPECT_EQ(summary["axisAlignedBbx"], 10.0);
    EXPECT_EQ(summary["axisAlignedBbz"], 30.0);
    EXPECT_EQ(summary["unitLength"], "mm");
}

// Each case after Measured undoes exactly one condition. A zero x extent alone is enough to drop
// the frame box. The last lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameBoxUse,
    ::testing::Values(
        FrameBoxCase{"Measured", [](MeshModel&) {}, true},
        FrameBoxCase{"SessionNotPrepared", [](MeshModel& m) { m.sessionPrepared = false; }, false},
        FrameBoxCase{"GridNotTried", [](MeshModel& m) { m.volumeGridTried = false; }, false},
        FrameBoxCase{"ExtentsFailed", [](MeshModel& m) { m.faceFrameExtentsOk = false; }, false},
        FrameBoxCase{"FlatAlongX", [](MeshModel& m) { m.gridBboxExtents.x = 0.0; }, false}),
    [](const auto& info) { return info.param.name; });

// Analysis ran on the accepted mesh, yet the world box and counts still describe the source mesh;
// only "source" reports accepted_mesh.
TEST(GeometrySummary, DescribesTheSourceMeshWhenTheAnalysisUsedTheAccepted) {
    MeshModel m = measuredRun();
    // The accepted mesh is a unit box, so any extent of 1 here would show the summary measured the
    // wrong mesh.
    m.repairState.acceptedMesh = testmesh::gridBox({0, 0, 0}, {1, 1, 1}, 2);
    m.analysisUsesAcceptedMesh = true;
    // An unreferenced NaN vertex moves no bound but counts as a point.
    const double nan = std::nan("");
    m.repairState.sourceMesh.vertices.push_back({nan, nan, nan});
    const Json summary = summaryOf(m);
    EXPECT_EQ(summary["axisAlignedBbx"], 10.0);
    EXPECT_EQ(summary["axisAlignedBby"], 20.0);
    EXPECT_EQ(summary["axisAlignedBbz"], 30.0);
    // 9 points are the source box's vertices plus the NaN one, so the box contributes 8 and the
    // NaN vertex is counted without widening any extent.
    EXPECT_EQ(summary["pointCount"], 9u);
    EXPECT_EQ(summary["faceCount"], 12u);
    EXPECT_EQ(summary["source"], "accepted_mesh");
}

// An unloaded run emits not even a separator, so a caller can splice the fragment in
// unconditionally.
TEST(GeometrySummary, UnloadedRunWritesNothing) {
    MeshModel m = measuredRun();
    m.loaded = false;
    std::ostringstream text;
    writeGeometrySummaryJson(text, m);
    EXPECT_EQ(text.str(), "");
}

// Extents that overflow or were never bounded print null instead of
// failing the manifest.
struct OverflowCase {
    // nullKey must print as null while finiteKey on another axis stays a number, showing only the
    // bad extent is nulled.
    const char* name;
    std::function<void(MeshModel&)> change;
    const char* nullKey;
    const char* finiteKey;
};

class OverflowingExtents : public ::testing::TestWithParam<OverflowCase> {};

TEST_P(OverflowingExtents, PrintNull) {
    MeshModel m = measuredRun();
    GetParam().change(m);
    const Json summary = summaryOf(m);
    EXPECT_TRUE(summary.at(GetParam().nullKey).is_null());
    EXPECT_TRUE(summary.at(GetParam().finiteKey).is_number());
    m.sessionPrepared = false;  // keeps the evidence, another writer's, out of the text
    // The nulls must also survive into the complete manifest text, which must still be valid JSON.
    EXPECT_TRUE(test::isJson(buildManifestJson(m, "dravon", ArtifactSet{})));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OverflowingExtents,
    ::testing::Values(OverflowCase{"WorldBoxBeyondDoubleRange",
                                   [](MeshModel& m) {
                                       // Each coordinate is finite, but the width 3e308 exceeds
                                       // the largest double, so max minus min overflows to
                                       // infinity.
                                       m.repairState.sourceMesh.vertices[0].x = -1.5e308;
                                       m.repairState.sourceMesh.vertices[1].x = 1.5e308;
                                   },
                                   "axisAlignedBbx", "axisAlignedBby"},
                      OverflowCase{"NoBoundedVertex",
                                   [](MeshModel& m) {
                                       // With every z NaN, no vertex bounds z, while the x and y
                                       // bounds are unaffected.
                                       for (Vec3& p : m.repairState.sourceMesh.vertices) {
                                           p.z = std::nan("");
                                       }
                                   },
                                   "axisAlignedBbz", "axisAlignedBbx"},
                      OverflowCase{"FrameBoxOverflow",
                                   [](MeshModel& m) { m.gridBboxExtents.y = kInf; }, "bby", "bbx"}),
    [](const auto& info) { return info.param.name; });

}  // namespace geometry_summary_test
}  // namespace vantrel
