#include "analysis/stages/stage_volumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/lattice_solid.h"
#include "tests/support/mesh_transforms.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace stage_volumes_test {

using testmesh::LatticeBox;

// A mesh with its BVH; frame bounds are the vertex bounds in `axes`.
struct Part {
    IndexedMesh mesh;
    FaceBvh bvh;
    Mat3 axes;
    Vec3 min;
    Vec3 max;

    explicit Part(IndexedMesh m, const Mat3& frame = Mat3{}) : mesh(std::move(m)), axes(frame) {
        buildFaceBvh(bvh, mesh.vertices, mesh.faces);
        const double inf = 1e300;
        min = {inf, inf, inf};
        max = {-inf, -inf, -inf};
        for (const Vec3& v : mesh.vertices) {
            const Vec3 p{v.x * axes.x.x + v.y * axes.x.y + v.z * axes.x.z,
                         v.x * axes.y.x + v.y * axes.y.y + v.z * axes.y.z,
                         v.x * axes.z.x + v.y * axes.z.y + v.z * axes.z.z};
            min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
            max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
        }
    }
    Part(const Part&) = delete;

    AnalysisResult run(const VolumesOptions& options, DirectionalVolumes& out) const {
        return computeVolumes(bvh, mesh.vertices, mesh.faces, axes, min, max, options, out);
    }
};

// A 10 mm lattice block of 1 mm cells with `carved` boxes removed, moved by a
// quarter cell so that the sweep columns (multiples of h = 0.5 mm) never lie
// in a wall, while the solid test's rows (from the box corner) run exactly
// along the lattice's shared edges and diagonals.
IndexedMesh carvedBlock(const std::vector<LatticeBox>& carved) {
    std::vector<LatticeBox> boxes{{{0, 0, 0}, {10, 10, 10}, true}};
    for (LatticeBox b : carved) {
        b.fill = false;
        boxes.push_back(b);
    }
    return testmesh::translated(testmesh::makeLatticeSolid(boxes, 1.0), {0.25, 0.25, 0.25});
}

VolumesOptions halfMillimetreCells() {
    VolumesOptions o;
    o.volumesCellSize = 0.5;
    return o;
}

std::size_t labelCount(const DirectionalVolumes& v, std::uint8_t label) {
    return static_cast<std::size_t>(
        std::count(v.exportedCellLabels.begin(), v.exportedCellLabels.end(), label));
}

std::vector<std::array<std::int32_t, 3>> occupiedCells(const DirectionalVolumes& v) {
    std::vector<std::array<std::int32_t, 3>> cells;
    const auto [nx, ny, nz] = v.gridDim;
    for (std::int64_t c = 0; c < std::int64_t{nx} * ny * nz; ++c) {
        if ((v.occupancy[c / 64] >> (c % 64)) & 1u) {
            cells.push_back({static_cast<std::int32_t>(c % nx),
                             static_cast<std::int32_t>((c / nx) % ny),
                             static_cast<std::int32_t>(c / (std::int64_t{nx} * ny))});
        }
    }
    return cells;
}

void expectSameRecord(const DirectionalVolumes& a, const DirectionalVolumes& b) {
    EXPECT_EQ(a.gridSize, b.gridSize);
    EXPECT_EQ(a.gridDim, b.gridDim);
    EXPECT_EQ(a.gridOrigin, b.gridOrigin);
    EXPECT_EQ(a.cavityVol, b.cavityVol);
    EXPECT_EQ(a.supportVol, b.supportVol);
    EXPECT_EQ(a.penetrateVol, b.penetrateVol);
    EXPECT_EQ(a.processVol, b.processVol);
    EXPECT_EQ(a.undercutVol, b.undercutVol);
    EXPECT_EQ(a.processDirectionCount, b.processDirectionCount);
    EXPECT_EQ(a.exportedCellPositions, b.exportedCellPositions);
    EXPECT_EQ(a.exportedCellLabels, b.exportedCellLabels);
    EXPECT_EQ(a.voxelTotal, b.voxelTotal);
    EXPECT_EQ(a.voxelStride, b.voxelStride);
    EXPECT_EQ(a.occupancy, b.occupancy);
    EXPECT_EQ(a.occupiedMin, b.occupiedMin);
    EXPECT_EQ(a.occupiedMax, b.occupiedMax);
    EXPECT_EQ(a.occupiedCount, b.occupiedCount);
    EXPECT_EQ(a.visibleFaces, b.visibleFaces);
}

struct PartCase {
    const char* name;
    std::function<IndexedMesh()> mesh;
    VolumesOptions options;
    std::function<void(const DirectionalVolumes&)> check;
};

void PrintTo(const PartCase& c, std::ostream* os) {
    *os << c.name;
}

// Every part is checked as built (outward) and wound inward: the inward twin
// must report the very same record.
class AnalyticPartTest : public ::testing::TestWithParam<PartCase> {};

TEST_P(AnalyticPartTest, OutwardAndInwardTwinsGiveTheExpectedRecord) {
    const PartCase& c = GetParam();
    const Part outward(c.mesh());
    const Part inward(testmesh::reversed(c.mesh()));
    DirectionalVolumes a;
    DirectionalVolumes b;
    ASSERT_TRUE(outward.run(c.options, a).ok);
    ASSERT_TRUE(inward.run(c.options, b).ok);
    {
        SCOPED_TRACE("outward");
        c.check(a);
    }
    {
        SCOPED_TRACE("inward twin");
        expectSameRecord(a, b);
    }
}

constexpr double kCm3 = 1e-3;  // mm^3 to cm^3

void checkCube10(const DirectionalVolumes& v) {
    EXPECT_EQ(v.gridSize, 0.16);
    EXPECT_EQ(v.gridDim, (std::array<std::int32_t, 3>{64, 64, 64}));
    EXPECT_EQ(v.processVol, (std::array<double, 6>{}));
    EXPECT_EQ(v.undercutVol, 0.0);
    EXPECT_EQ(v.penetrateVol, (std::array<double, 3>{}));
    EXPECT_EQ(v.voxelTotal, 0u);
    EXPECT_EQ(v.processDirectionCount, 2);
    // 63 x 63 columns (0 to 9.92 mm); each sweep starts one cell before 0 or
    // 0.24 mm beyond 10 (64 cells), where the cavity begins.
    const double a = 63.0 * 63.0 * 0.16 * 0.16;
    for (int d = 0; d < 6; ++d) {
        const double gap = d % 2 == 0 ? 0.16 : 0.24;
        EXPECT_NEAR(v.cavityVol[d], a * gap * kCm3, 1e-12) << d;
        EXPECT_NEAR(v.supportVol[d], a * gap * kCm3, 1e-12) << d;
    }
    // The first face met sweeping along d is the side facing it: sides in the
    // order z-, z+, y-, y+, x-, x+, two triangles each.
    const int facing[6] = {4, 5, 2, 3, 0, 1};
    for (int d = 0; d < 6; ++d) {
        std::vector<std::uint8_t> want(12, 0);
        want[2 * facing[d]] = want[2 * facing[d] + 1] = 1;
        EXPECT_EQ(v.visibleFaces[d], want) << d;
    }
}

void checkLongBar(const DirectionalVolumes& v) {
    EXPECT_EQ(v.gridSize, 2.5);
    EXPECT_EQ(v.gridDim, (std::array<std::int32_t, 3>{401, 2, 2}));
    EXPECT_EQ(v.processVol, (std::array<double, 6>{}));
    EXPECT_EQ(v.undercutVol, 0.0);
}

// A 4 x 4 mm pocket 5 mm deep, open toward +Z: reached only by a tool moving
// along -Z, all of it up to the opening (8 x 8 columns of 10 cells).
void checkBlindPocket(const DirectionalVolumes& v) {
    EXPECT_EQ(v.gridDim, (std::array<std::int32_t, 3>{21, 21, 21}));
    for (int d = 0; d < 5; ++d) {
        EXPECT_EQ(v.processVol[d], 0.0) << d;
    }
    EXPECT_NEAR(v.processVol[5], 4 * 4 * 5 * kCm3, 1e-12);
    EXPECT_EQ(v.voxelTotal, 640u);
    EXPECT_EQ(labelCount(v, 6), 640u);
    EXPECT_EQ(v.undercutVol, 0.0);
    EXPECT_EQ(v.processDirectionCount, 2);
    float top = 0.0f;
    for (std::size_t i = 2; i < v.exportedCellPositions.size(); i += 3) {
        top = std::max(top, v.exportedCellPositions[i]);
    }
    EXPECT_EQ(top, 10.25f);
}

// A 5 mm corner notch, open toward +X, +Y and +Z at once: only the sweeps'
// last intervals (from the notch wall to the far side of the box) find it, up
// to the box corner: 10^3 cells.
void checkCornerNotch(const DirectionalVolumes& v) {
    double reached = 0.0;
    for (const double p : v.processVol) {
        reached += p;
    }
    EXPECT_NEAR(reached, 5 * 5 * 5 * kCm3, 1e-12);
    EXPECT_EQ(v.voxelTotal, 1000u);
    EXPECT_EQ(v.undercutVol, 0.0);
}

// A 4 x 4 mm hole through 10 mm along Z: 8 x 8 columns meet nothing. Its
// cells lie between walls for the X and Y sweeps (8 x 8 x 20 of them); a tool
// along Z reaches every one, so none is undercut.
void checkThroughHole(const DirectionalVolumes& v) {
    EXPECT_NEAR(v.penetrateVol[2], 4 * 4 * 10 * kCm3, 1e-12);
    EXPECT_EQ(v.penetrateVol[0], 0.0);
    EXPECT_EQ(v.penetrateVol[1], 0.0);
    EXPECT_EQ(v.processVol[0] + v.processVol[1] + v.processVol[2] + v.processVol[3], 0.0);
    EXPECT_NEAR(v.processVol[4] + v.processVol[5], 4 * 4 * 10 * kCm3, 1e-12);
    EXPECT_EQ(v.voxelTotal, 8u * 8u * 20u);
    EXPECT_EQ(v.undercutVol, 0.0);
}

// The same hole under the automatic cell (0.16 mm, columns off the lattice):
// within one cell layer around the hole wall.
void checkThroughHoleAutomaticCell(const DirectionalVolumes& v) {
    EXPECT_EQ(v.gridSize, 0.16);
    EXPECT_NEAR(v.penetrateVol[2], 4 * 4 * 10 * kCm3, 4 * 4 * v.gridSize * 10 * kCm3);
    EXPECT_EQ(v.undercutVol, 0.0);
}

// A sealed 4 mm cavity: its 8^3 cells are candidates no sweep reaches; those
// touching a solid cell are dropped. The solid test's rows run through shared
// lattice edges and diagonals on every wall they meet, so counting raw hits
// would leave no solid cell at all (all 512 cells undercut). Solid by parity
// (cell centres at 0.25 + 0.5 i, walls at 3.25 and 7.25): x up to 5 and from
// 14, y and z up to 5 and from 15, leaving x 7..12, y and z 7..13.
void checkSealedCavity(const DirectionalVolumes& v) {
    EXPECT_EQ(v.processVol, (std::array<double, 6>{}));
    const std::size_t expected = 6 * 7 * 7;
    EXPECT_EQ(v.occupiedCount, expected);
    EXPECT_NEAR(v.undercutVol, expected * 0.125 * kCm3, 1e-15);
    EXPECT_EQ(labelCount(v, 7), expected);
    for (const auto& cell : occupiedCells(v)) {
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(cell[a], 7);
            EXPECT_LE(cell[a], 13);
        }
    }
    EXPECT_EQ(v.occupiedMin, (std::array<std::int32_t, 3>{7, 7, 7}));
    EXPECT_EQ(v.occupiedMax, (std::array<std::int32_t, 3>{12, 13, 13}));
}

using testmesh::cube10;

IndexedMesh longBar() {
    return testmesh::box({0, 0, 0}, {1000, 1, 1});
}
IndexedMesh blindPocket() {
    return carvedBlock({{{3, 3, 5}, {7, 7, 10}}});
}
IndexedMesh cornerNotch() {
    return carvedBlock({{{5, 5, 5}, {10, 10, 10}}});
}
IndexedMesh throughHole() {
    return carvedBlock({{{3, 3, 0}, {7, 7, 10}}});
}
IndexedMesh sealedCavity() {
    return carvedBlock({{{3, 3, 3}, {7, 7, 7}}});
}

INSTANTIATE_TEST_SUITE_P(
    Parts, AnalyticPartTest,
    ::testing::Values(PartCase{"cube10", cube10, VolumesOptions{}, checkCube10},
                      PartCase{"longBar", longBar, VolumesOptions{}, checkLongBar},
                      PartCase{"blindPocket", blindPocket, halfMillimetreCells(), checkBlindPocket},
                      PartCase{"cornerNotch", cornerNotch, halfMillimetreCells(), checkCornerNotch},
                      PartCase{"throughHole", throughHole, halfMillimetreCells(), checkThroughHole},
                      PartCase{"throughHoleAutomaticCell", throughHole, VolumesOptions{},
                               checkThroughHoleAutomaticCell},
                      PartCase{"sealedCavity", sealedCavity, halfMillimetreCells(),
                               checkSealedCavity}),
    [](const auto& info) { return info.param.name; });

TEST(StageVolumes, SwitchesOffLeaveOnlyTheGridFacts) {
    const Part part(testmesh::cube(0.0, 10.0));
    VolumesOptions o;
    o.volumesDirectional = o.volumesProcess = o.volumesUndercut = o.volumesCellExport = 0;
    DirectionalVolumes v;
    v.gridToDisplayTransform.m[0][1] = 2.0;
    ASSERT_TRUE(computeVolumesIdentity(part.bvh, part.mesh.vertices, part.mesh.faces, part.min,
                                       part.max, o, v)
                    .ok);
    EXPECT_EQ(v.gridToDisplayTransform.m, kIdentityTransform3x4.m);
    EXPECT_EQ(v.gridSize, 0.16);
    EXPECT_EQ(v.gridDim, (std::array<std::int32_t, 3>{64, 64, 64}));
    EXPECT_EQ(v.cavityVol, (std::array<double, 6>{}));
    EXPECT_EQ(v.penetrateVol, (std::array<double, 3>{}));
    EXPECT_TRUE(v.visibleFaces[0].empty());
}

TEST(StageVolumes, MeasuredFromTheBoundsACubeHasNoCavity) {
    const Part part(testmesh::cube(0.0, 10.0));
    VolumesOptions o;
    o.volumesMeasureFromBounds = 1;
    DirectionalVolumes v;
    ASSERT_TRUE(part.run(o, v).ok);
    for (int d = 0; d < 6; ++d) {
        EXPECT_NEAR(v.cavityVol[d], 0.0, 1e-15) << d;
        EXPECT_NEAR(v.supportVol[d], 0.0, 1e-15) << d;
    }
}

// The pocket part turned so that its pocket opens toward analysis +X, with
// the frame turned alike: the frame directions see what they saw unturned.
TEST(StageVolumes, TurnedFrameSeesTheTurnedPart) {
    const IndexedMesh plain = carvedBlock({{{3, 3, 5}, {7, 7, 10}}});
    IndexedMesh turned = plain;
    for (Vec3& p : turned.vertices) {
        p = {p.z, p.x, p.y};
    }
    Mat3 axes;
    axes.x = {0, 1, 0};
    axes.y = {0, 0, 1};
    axes.z = {1, 0, 0};
    const Part a(plain);
    const Part b(std::move(turned), axes);
    DirectionalVolumes va;
    DirectionalVolumes vb;
    ASSERT_TRUE(a.run(halfMillimetreCells(), va).ok);
    ASSERT_TRUE(b.run(halfMillimetreCells(), vb).ok);
    EXPECT_EQ(vb.gridOrigin, va.gridOrigin);
    EXPECT_NEAR(vb.processVol[5], 4 * 4 * 5 * kCm3, 1e-12);
    for (int d = 0; d < 6; ++d) {
        EXPECT_NEAR(vb.cavityVol[d], va.cavityVol[d], 1e-12) << d;
        EXPECT_NEAR(vb.supportVol[d], va.supportVol[d], 1e-12) << d;
    }
    EXPECT_EQ(vb.exportedCellLabels, va.exportedCellLabels);
    // Frame to analysis: column r is frame axis r.
    const Transform3x4& t = vb.gridToDisplayTransform;
    EXPECT_EQ(t.m[0], (std::array<double, 4>{0, 0, 1, 0}));
    EXPECT_EQ(t.m[1], (std::array<double, 4>{1, 0, 0, 0}));
    EXPECT_EQ(t.m[2], (std::array<double, 4>{0, 1, 0, 0}));
}

TEST(StageVolumes, ExportStrideKeepsEveryNthLabelledCell) {
    const Part part(carvedBlock({{{3, 3, 5}, {7, 7, 10}}}));
    VolumesOptions o = halfMillimetreCells();
    o.volumesMaxExportCells = 100;
    DirectionalVolumes v;
    ASSERT_TRUE(part.run(o, v).ok);
    EXPECT_EQ(v.voxelTotal, 640u);
    EXPECT_EQ(v.voxelStride, 7u);
    EXPECT_EQ(v.exportedCellLabels.size(), 92u);  // cells 0, 7, ..., 637 of 640
    EXPECT_EQ(v.exportedCellPositions.size(), 3 * 92u);
    // The first labelled cell is the pocket's lowest corner cell: the sample
    // (3.5, 3.5, 5.5) rounds to cell (7, 7, 11) at 0.25 + 0.5 i.
    EXPECT_EQ(v.exportedCellPositions[0], 3.75f);
    EXPECT_EQ(v.exportedCellPositions[1], 3.75f);
    EXPECT_EQ(v.exportedCellPositions[2], 5.75f);
}

struct FailureCase {
    const char* name;
    std::function<void(IndexedMesh&, Vec3&, VolumesOptions&)> edit;  // mesh, frameMax, options
    bool buildBvh;
    const char* message;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class VolumesFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(VolumesFailureTest, FailsWithItsMessageAndADefaultRecord) {
    const FailureCase& c = GetParam();
    IndexedMesh mesh = testmesh::cube(0.0, 1.0);
    Vec3 lo{0, 0, 0};
    Vec3 hi{1, 1, 1};
    VolumesOptions o;
    c.edit(mesh, hi, o);
    FaceBvh bvh;
    if (c.buildBvh) {
        buildFaceBvh(bvh, mesh.vertices, mesh.faces);
    }
    DirectionalVolumes v;
    v.undercutVol = 5.0;
    v.visibleFaces[0] = {1};
    const AnalysisResult r = computeVolumesIdentity(bvh, mesh.vertices, mesh.faces, lo, hi, o, v);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(v.gridSize, 0.0);
    EXPECT_EQ(v.undercutVol, 0.0);
    EXPECT_TRUE(v.visibleFaces[0].empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, VolumesFailureTest,
    ::testing::Values(
        FailureCase{"noFaces", [](IndexedMesh& m, Vec3&, VolumesOptions&) { m.faces.clear(); },
                    false, "no faces"},
        FailureCase{"bvhNotBuilt", [](IndexedMesh&, Vec3&, VolumesOptions&) {}, false,
                    "bvh not built"},
        FailureCase{"flatBox", [](IndexedMesh&, Vec3& hi, VolumesOptions&) { hi.z = 0.0; }, true,
                    "degenerate bounding box"},
        FailureCase{"nanBox", [](IndexedMesh&, Vec3& hi, VolumesOptions&) { hi.y = std::nan(""); },
                    true, "degenerate bounding box"},
        // 1 mm / 400 rounds to 0.00 on the 0.01 mm grid.
        FailureCase{"collapsedCell",
                    [](IndexedMesh&, Vec3&, VolumesOptions& o) { o.volumesCellSize = 1e-9; }, true,
                    "grid size collapsed to zero"},
        FailureCase{"zeroResolution",
                    [](IndexedMesh&, Vec3&, VolumesOptions& o) { o.volumesGridResolution = 0; },
                    true, "grid size collapsed to zero"}),
    [](const auto& info) { return info.param.name; });

// A file of stacked thin shells: every Z column crosses 600 plates, 1,200 crossings.
// The crossing lists would grow past every memory budget; the stage stops.
TEST(StageVolumes, StackedThinShellsHitTheCrossingBudget) {
    IndexedMesh stack;
    for (int k = 0; k < 600; ++k) {
        const double z = 0.2 * k;
        testmesh::append(stack, testmesh::box({0, 0, z}, {100, 100, z + 0.05}));
    }
    const Part part(std::move(stack));
    DirectionalVolumes v;
    const AnalysisResult r = part.run(VolumesOptions{}, v);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "volumes crossing budget exceeded");
    EXPECT_EQ(v.gridSize, 0.0);
}

TEST(StageVolumes, AutomaticCellSize) {
    struct Case {
        double ex, ey, ez, h;
    };
    const Case cases[] = {
        {10, 10, 10, 0.16},        // pow(30, 1/3) / 10 - 0.15 = 0.1607
        {1000, 1, 1, 1.11},        // beyond 300 mm the size grows linearly as well
        {0.01, 0.01, 0.01, 0.05},  // floor
        {100, 100, 100, 0.52},     // 0.5194: the linear growth starts at 300 mm
        {200, 200, 200, 0.80},     // 0.6934 + 0.11
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(autoCellSize(c.ex, c.ey, c.ez), c.h) << c.ex << " " << c.ey << " " << c.ez;
    }
}

}  // namespace stage_volumes_test
}  // namespace vantrel
