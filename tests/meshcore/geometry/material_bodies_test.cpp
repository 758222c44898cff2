/*
 * Checks how assignMaterialBodies groups closed shells into material bodies from topology and
 * strict containment evidence. evidenceOf builds that evidence from a test mesh and requires
 * containment to succeed. The parameterised suites then either compare the ownership record
 * against expected bodies, or damage one field of valid evidence and expect a specific refusal
 * message. Two standalone tests cover duplicate containers and reuse of one output record across
 * calls.
 */
#include "meshcore/geometry/material_bodies.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/meshcore/shell_meshes.h"

namespace vantrel {
namespace material_bodies_test {

using namespace testmesh;

struct Evidence {
    TopologyResult topology;
    ShellContainmentResult containment;
};

// Runs topology first because containment needs its component list. A containment failure here
// fails the test, but the evidence is still returned.
Evidence evidenceOf(const IndexedMesh& m) {
    Evidence e;
    e.topology = topologyOf(m);
    const AnalysisResult r =
        computeStrictShellContainment(m.vertices, m.faces, e.topology.components, e.containment);
    EXPECT_TRUE(r.ok) << r.message;
    return e;
}

// The expected record for one volume. shells lists component ids counted from 1, so component 0
// appears as 1.
struct Body {
    std::uint64_t faceCount;
    bool counted;
    std::vector<std::uint32_t> shells;
};

// componentBodyId holds one expected body id per topology component, in component order. bodies
// holds the expected volumes, in the order they are reported.
struct BodyCase {
    const char* name;
    std::function<IndexedMesh()> mesh;
    std::vector<std::uint32_t> componentBodyId;
    std::vector<Body> bodies;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

class MaterialBodies : public testing::TestWithParam<BodyCase> {};

TEST_P(MaterialBodies, FollowTheNesting) {
    const BodyCase& c = GetParam();
    const Evidence e = evidenceOf(c.mesh());
    MaterialBodyOwnership out;
    // The message starts out non-empty so that the check below shows a successful call resets it
    // to "".
    std::string message = "stale";
    ASSERT_TRUE(assignMaterialBodies(e.topology, e.containment, out, message)) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(out.componentBodyId, c.componentBodyId);
    ASSERT_EQ(out.volumes.size(), c.bodies.size());
    std::uint64_t counted = 0;
    for (std::size_t i = 0; i < c.bodies.size(); ++i) {
        SCOPED_TRACE(i);
        // Volume ids are expected to count up from 1 in the order the volumes are listed.
        EXPECT_EQ(out.volumes[i].volumeId, i + 1);
        EXPECT_EQ(out.volumes[i].faceCount, c.bodies[i].faceCount);
        EXPECT_EQ(out.volumes[i].countedAsBody, c.bodies[i].counted);
        EXPECT_EQ(out.volumes[i].shellComponentIds, c.bodies[i].shells);
        counted += c.bodies[i].counted ? 1 : 0;
    }
    EXPECT_EQ(out.validVolumeCount, counted);
    // Each volume that is not counted as a body is expected to be tallied as an ignored small
    // volume, so the two counts add up to bodies.size().
    EXPECT_EQ(out.ignoredSmallVolumeCount, c.bodies.size() - counted);
    // Every face carries its component's body.
    ASSERT_EQ(out.faceBodyId.size(), e.topology.faceComponent.size());
    // faceComponent maps each face to its component. That index picks the expected body id, so all
    // faces of one shell must share that shell's body.
    for (std::size_t f = 0; f < out.faceBodyId.size(); ++f) {
        EXPECT_EQ(out.faceBodyId[f], c.componentBodyId[e.topology.faceComponent[f]]) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shells, MaterialBodies,
    testing::Values(BodyCase{"OneBox", [] { return cube(0, 1); }, {1}, {{12, true, {1}}}},
                    BodyCase{"Tetrahedron", [] { return tetrahedron(); }, {1}, {{4, false, {1}}}},
                    BodyCase{"BoxWithCavity",
                             [] {
                                 // The reversed inner cube is a cavity, so both shells form one
                                 // body with 12 + 12 = 24 faces and shells {1, 2}.
                                 return joined({cube(0, 10), reversed(cube(2, 8))});
                             },
                             {1, 1},
                             {{24, true, {1, 2}}}},
                    // The cavity listed first still goes to the solid around it.
                    BodyCase{"CavityListedFirst",
                             [] {
                                 return joined({reversed(cube(2, 8)), cube(0, 10)});
                             },
                             {1, 1},
                             {{24, true, {1, 2}}}},
                    BodyCase{"TwoSolids",
                             [] {
                                 // Disjoint shells each start their own body, numbered in listing
                                 // order.
                                 return joined({cube(20, 21), tetrahedron(), cube(30, 31)});
                             },
                             {1, 2, 3},
                             {{12, true, {1}}, {4, false, {2}}, {12, true, {3}}}},
                    BodyCase{"SolidInCavityInSolid",
                             [] {
                                 // The innermost cube sits inside the cavity, so it starts body 2
                                 // rather than joining the outer solid.
                                 return joined({cube(0, 10), reversed(cube(2, 8)), cube(4, 6)});
                             },
                             {1, 1, 2},
                             {{24, true, {1, 2}}, {12, true, {3}}}},
                    // Depth 3 belongs to the solid at depth 2, not to the outermost.
                    BodyCase{"CavityOfTheInnerSolid",
                             [] {
                                 return joined({cube(0, 20), reversed(cube(2, 18)), cube(4, 16),
                                                reversed(cube(6, 14))});
                             },
                             {1, 1, 2, 2},
                             {{24, true, {1, 2}}, {24, true, {3, 4}}}}),
    [](const testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// spoil damages one field of otherwise valid evidence before the call. message is the exact text
// the refusal must report.
struct RefusalCase {
    const char* name;
    std::function<void(Evidence&)> spoil;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class MaterialBodiesRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(MaterialBodiesRefusal, Explains) {
    const RefusalCase& c = GetParam();
    // Components 0, 1 and 2 are the outer solid, its cavity and the inner solid, with 12 faces
    // each. Faces 24 to 35 therefore belong to component 2.
    Evidence e = evidenceOf(joined({cube(0, 10), reversed(cube(2, 8)), cube(4, 6)}));
    c.spoil(e);
    MaterialBodyOwnership out;
    std::string message;
    EXPECT_FALSE(assignMaterialBodies(e.topology, e.containment, out, message));
    EXPECT_EQ(message, c.message);
}

// This single message covers every refusal where the evidence as a whole is unavailable, empty or
// inconsistent in size.
const char* const kRequired = "closed manifold containment evidence is required";
const char* const kNoOwner = "cavity shell has no unique material-body owner";

INSTANTIATE_TEST_SUITE_P(
    Evidence, MaterialBodiesRefusal,
    testing::Values(
        RefusalCase{"TopologyNotValid",
                    [](Evidence& e) { e.topology.state = EvidenceState::unavailable; }, kRequired},
        RefusalCase{"NoComponents",
                    [](Evidence& e) {
                        // Both lists are emptied so that their sizes still agree and only
                        // emptiness triggers the refusal.
                        e.topology.components.clear();
                        e.containment.components.clear();
                    },
                    kRequired},
        RefusalCase{"NoFaceComponents", [](Evidence& e) { e.topology.faceComponent.clear(); },
                    kRequired},
        RefusalCase{"ContainmentFailed",
                    [](Evidence& e) { e.containment.state = EvidenceState::unavailable; },
                    kRequired},
        RefusalCase{"RecordCountDiffers", [](Evidence& e) { e.containment.components.pop_back(); },
                    kRequired},
        RefusalCase{
            "ComponentUnchecked",
            [](Evidence& e) { e.containment.components[2].geometryContainmentChecked = false; },
            "containment did not classify every closed component"},
        RefusalCase{"ComponentOpen", [](Evidence& e) { e.topology.components[0].closed = false; },
                    "containment did not classify every closed component"},
        RefusalCase{"CavityWithoutContainer",
                    [](Evidence& e) { e.containment.components[1].containingComponents.clear(); },
                    kNoOwner},
        RefusalCase{"ContainerPastTheEnd",
                    [](Evidence& e) { e.containment.components[1].containingComponents = {3}; },
                    kNoOwner},
        // Only a shallower solid can own a cavity.
        RefusalCase{"OnlyContainerIsACavity",
                    [](Evidence& e) {
                        // Component 2 is now placed one level deeper than its only container,
                        // cavity 1.
                        e.containment.components[2].nestingDepth = 3;
                        e.containment.components[2].containingComponents = {1};
                    },
                    kNoOwner},
        // Two different solids at the same depth both claim the cavity.
        RefusalCase{"TwoOwnersAtOneDepth",
                    [](Evidence& e) {
                        // Component 2 is turned into a top-level solid at depth 0, the same depth
                        // as component 0, and is listed as a second container of cavity 1.
                        e.containment.components[2].nestingDepth = 0;
                        e.containment.components[2].containingComponents.clear();
                        e.containment.components[1].containingComponents = {0, 2};
                    },
                    kNoOwner},
        RefusalCase{"FaceOfUnknownComponent", [](Evidence& e) { e.topology.faceComponent[30] = 3; },
                    "topology face references an invalid component"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// Listing the same container twice must not count as two owners. The cavity still joins body 1.
TEST(MaterialBodies, RepeatedContainerIsOneOwner) {
    Evidence e = evidenceOf(joined({cube(0, 10), reversed(cube(2, 8))}));
    // The cavity keeps component 0 as its container, listed twice.
    e.containment.components[1].containingComponents = {0, 0};
    MaterialBodyOwnership out;
    std::string message;
    ASSERT_TRUE(assignMaterialBodies(e.topology, e.containment, out, message)) << message;
    EXPECT_EQ(out.componentBodyId, (std::vector<std::uint32_t>{1, 1}));
}

// The first call fills out with two bodies. The second call must replace that record, not add to
// it: one volume, the 12 faces of one cube, and one valid volume.
TEST(MaterialBodies, EveryCallClearsTheRecord) {
    MaterialBodyOwnership out;
    std::string message;
    const Evidence two = evidenceOf(joined({cube(0, 1), cube(5, 6)}));
    ASSERT_TRUE(assignMaterialBodies(two.topology, two.containment, out, message));
    const Evidence one = evidenceOf(cube(0, 1));
    ASSERT_TRUE(assignMaterialBodies(one.topology, one.containment, out, message));
    EXPECT_EQ(out.volumes.size(), 1u);
    EXPECT_EQ(out.faceBodyId.size(), 12u);
    EXPECT_EQ(out.validVolumeCount, 1u);
}

}  // namespace material_bodies_test
}  // namespace vantrel
