/*
 * Table-driven tests for adoptVolumeGrid, which validates a mesh, its bounds, an
 * analysis-to-display transform and grid options before it adopts a computed volume grid into a
 * VolumeGridAdoption record. Each case starts from a valid baseline Input, applies one change, and
 * names the expected refusal reason, or none when the grid should be adopted. One parameterised
 * test checks the returned result, the record's reason and flags, and either the adopted grid or
 * its reset defaults. Most cases sit just inside or just outside a limit, so each check's boundary
 * is pinned from both sides.
 */
#include "analysis/grid/volume_grid_adoption.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "tests/analysis/grid/grid_test_meshes.h"

namespace vantrel {
namespace volume_grid_adoption_test {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Every validation failure shares this one message; only closedness and the computation's own
// failure have distinct reasons.
const char* const kInvalid = "invalid volume-grid input";

// A quarter turn about z with a translation: a proper rotation.
Transform3x4 quarterTurn() {
    // Column 0 is (0, 1, 0), column 1 is (-1, 0, 0) and column 2 is (0, 0, 1): orthonormal with
    // determinant +1. The cases below perturb single entries of this matrix.
    return {{{{0.0, -1.0, 0.0, 5.0}, {1.0, 0.0, 0.0, -3.0}, {0.0, 0.0, 1.0, 2.0}}}};
}

// A baseline that adoptVolumeGrid accepts; every case mutates just one field, so a refusal can be
// traced to that change.
struct Input {
    FlatIndexedMesh mesh = test::toFlat(test::cube(10));
    Bounds3 bounds{{0, 0, 0}, {10, 10, 10}};
    Transform3x4 transform = quarterTurn();
    bool closedValid = true;
    VolumeGridOptions options;

    Input() { options.cellSize = 1.0; }
};

// Pads the index list with degenerate faces (0, 0, 0) up to `count` indices.
void padIndices(Input& in, std::size_t count) {
    // The appended zeros form whole (0, 0, 0) faces only when count is a multiple of 3; otherwise
    // the list ends in a partial face.
    in.mesh.indices.resize(count, 0);
}

struct AdoptionCase {
    const char* name;
    std::function<void(Input&)> change;
    const char* reason;  // empty: adopted
};

// Lets gtest print a case by its name rather than by its bytes, which include a std::function.
void PrintTo(const AdoptionCase& c, std::ostream* os) {
    *os << c.name;
}

class AdoptionTable : public ::testing::TestWithParam<AdoptionCase> {};

TEST_P(AdoptionTable, Outcome) {
    Input in;
    GetParam().change(in);
    VolumeGridAdoption adoption;
    // Seeding stale values shows the call overwrites the record on both success and refusal rather
    // than leaving earlier contents.
    adoption.reason = "stale";
    adoption.grid.undercutCount = 99;
    const AnalysisResult r =
        adoptVolumeGrid(in.mesh, in.bounds, in.transform, in.closedValid, in.options, adoption);
    const std::string expected = GetParam().reason;
    EXPECT_EQ(r.ok, expected.empty());
    EXPECT_EQ(r.message, expected);
    EXPECT_EQ(adoption.reason, expected);
    EXPECT_EQ(adoption.available, expected.empty());
    EXPECT_EQ(adoption.adopted, expected.empty());
    if (expected.empty()) {
        EXPECT_NEAR(adoption.grid.solidVol, 1.0, 1e-9);
        for (std::size_t r0 = 0; r0 < 3; ++r0) {
            for (std::size_t c = 0; c < 4; ++c) {
                // Exact equality: the adopted transform must be the input copied unchanged, not
                // recomputed.
                EXPECT_EQ(adoption.grid.analysisToDisplayTransform.m[r0][c], in.transform.m[r0][c]);
            }
        }
    } else {
        // A refused grid keeps the record's defaults.
        EXPECT_EQ(adoption.grid.undercutCount, 0u);
        EXPECT_EQ(adoption.grid.gridDim, (std::array<std::int32_t, 3>{0, 0, 0}));
        // quarterTurn has 0 here, so 1.0 shows the transform was reset to identity rather than
        // copied from the input.
        EXPECT_EQ(adoption.grid.analysisToDisplayTransform.m[0][0], 1.0);
    }
}

// The final lambda names each instantiated test after its case, so case names must stay unique and
// usable as test names.
INSTANTIATE_TEST_SUITE_P(
    Table, AdoptionTable,
    ::testing::Values(
        AdoptionCase{"Valid", [](Input&) {}, ""},
        AdoptionCase{"NotClosed", [](Input& in) { in.closedValid = false; },
                     "closed valid mesh required for volume-grid adoption"},
        // Closedness is judged before anything else.
        AdoptionCase{"NotClosedAndInvalid",
                     [](Input& in) {
                         in.closedValid = false;
                         // A zero tool diameter is refused on its own (see ToolZero); here it must
                         // not displace the closedness reason.
                         in.options.toolDiameter = 0;
                     },
                     "closed valid mesh required for volume-grid adoption"},
        // Options.
        AdoptionCase{"CellSizeNegativeZero", [](Input& in) { in.options.cellSize = -0.0; }, ""},
        AdoptionCase{"CellSizeNegative", [](Input& in) { in.options.cellSize = -1e-300; },
                     kInvalid},
        AdoptionCase{"CellSizeInfinite", [](Input& in) { in.options.cellSize = kInf; }, kInvalid},
        AdoptionCase{"ToolZero", [](Input& in) { in.options.toolDiameter = 0; }, kInvalid},
        AdoptionCase{"ToolNaN", [](Input& in) { in.options.toolDiameter = kNaN; }, kInvalid},
        AdoptionCase{"ToolAboveLimit", [](Input& in) { in.options.toolDiameter = 1000.0001; },
                     kInvalid},
        AdoptionCase{"FibonacciAboveLimit", [](Input& in) { in.options.fibonacciDirections = 513; },
                     kInvalid},
        AdoptionCase{"ExtraFibonacciAboveLimit",
                     [](Input& in) { in.options.extraFibonacciDirections = 1025; }, kInvalid},
        AdoptionCase{"CellsPerAxisZero", [](Input& in) { in.options.maxCellsPerAxis = 0; },
                     kInvalid},
        AdoptionCase{"CellsPerAxisAboveLimit", [](Input& in) { in.options.maxCellsPerAxis = 513; },
                     kInvalid},
        AdoptionCase{"DepthFactorNegative", [](Input& in) { in.options.undercutDepthFactor = -1; },
                     kInvalid},
        // Bounds.
        AdoptionCase{"BoundsNaN", [](Input& in) { in.bounds.min.y = kNaN; }, kInvalid},
        AdoptionCase{"BoundsBeyond1e70", [](Input& in) { in.bounds.max.x = 1.0000001e70; },
                     kInvalid},
        AdoptionCase{"BoundsEmptyAxis", [](Input& in) { in.bounds.max.z = in.bounds.min.z; },
                     kInvalid},
        // Transform.
        AdoptionCase{"Reflection", [](Input& in) { in.transform.m[2][2] = -1.0; }, kInvalid},
        AdoptionCase{"ColumnNotUnit", [](Input& in) { in.transform.m[2][2] = 1.00001; }, kInvalid},
        AdoptionCase{"ColumnsNotOrthogonal",
                     [](Input& in) {
                         // Column 2 becomes (0.001, 0, sqrt(1 - 1e-6)), still unit length, but its
                         // dot product with column 1 (-1, 0, 0) is -0.001, so only an
                         // orthogonality check can refuse it.
                         in.transform.m[0][2] = 0.001;
                         in.transform.m[2][2] = std::sqrt(1 - 0.001 * 0.001);
                     },
                     kInvalid},
        AdoptionCase{"RotationWithinTolerance", [](Input& in) { in.transform.m[2][2] = 1 + 4e-7; },
                     ""},
        AdoptionCase{"TranslationNaN", [](Input& in) { in.transform.m[1][3] = kNaN; }, kInvalid},
        AdoptionCase{"TranslationBeyond1e70", [](Input& in) { in.transform.m[1][3] = -2e70; },
                     kInvalid},
        // Mesh.
        AdoptionCase{"NoVertices", [](Input& in) { in.mesh.vertices.clear(); }, kInvalid},
        AdoptionCase{"TooManyVertices",
                     [](Input& in) {
                         // The added vertices sit at (5, 5, 5), inside the bounds, so only the
                         // vertex count can cause the refusal.
                         in.mesh.vertices.resize(3000001, {5, 5, 5});
                     },
                     kInvalid},
        AdoptionCase{"IndexOutOfRange", [](Input& in) { in.mesh.indices[7] = 8; }, kInvalid},
        AdoptionCase{"NineMillionIndices", [](Input& in) { padIndices(in, 9000000); }, ""},
        AdoptionCase{"NineMillionAndThreeIndices", [](Input& in) { padIndices(in, 9000003); },
                     kInvalid},
        AdoptionCase{"NineMillionAndOneIndices", [](Input& in) { padIndices(in, 9000001); },
                     kInvalid},
        AdoptionCase{"NineMillionAndTwoIndices", [](Input& in) { padIndices(in, 9000002); },
                     kInvalid},
        AdoptionCase{"TwoIndices", [](Input& in) { in.mesh.indices.resize(2); }, kInvalid},
        AdoptionCase{"NoIndices", [](Input& in) { in.mesh.indices.clear(); }, kInvalid},
        AdoptionCase{"VertexNaN", [](Input& in) { in.mesh.vertices[3].y = kNaN; }, kInvalid},
        // Every vertex of the cube lies on the bounds; tol = max(1, 10) x 1e-8.
        AdoptionCase{"VertexJustOutsideWithinTolerance",
                     [](Input& in) { in.mesh.vertices[7].x = 10 + 0.9e-7; }, ""},
        AdoptionCase{"VertexOutsideBeyondTolerance",
                     [](Input& in) { in.mesh.vertices[7].x = 10 + 1.1e-7; }, kInvalid},
        AdoptionCase{"VertexBelowBeyondTolerance",
                     [](Input& in) { in.mesh.vertices[0].z = -1.1e-7; }, kInvalid},
        // The computation's own failure becomes the reason.
        AdoptionCase{"ComputationFails", [](Input& in) { in.options.cellSize = 0.01; },
                     "volume grid cell count exceeds limit"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace volume_grid_adoption_test
}  // namespace vantrel
