/*
 * Exercises the thickness and gap writer, which takes a display mesh, a metric mesh, their
 * identities, a face ordinal map, per-face thickness and gap values with component ids, and a
 * request naming a JSON document plus optional binary buffers, then writes the document and
 * buffers and charges an ArtifactBudget. The tests feed it a real analysis stage result, a
 * scrambled ordinal map, a one-face inline document compared as text, a table of which buffers are
 * requested, and a table of refusals. Helpers build maps and requests whose identities match the
 * {1, 2} display and {1, 3} metric identities passed to every call.
 */
#include "artifacts/writers/thickness_gap_artifact.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "analysis/session/analysis_session.h"
#include "analysis/session/session_prepare.h"
#include "analysis/session/stage_runner.h"
#include "tests/support/artifact_reading.h"
#include "tests/support/json_io.h"
#include "tests/support/solid_meshes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel {
namespace thickness_gap_artifact_test {

using test::errorOf;
using test::keysOf;
using test::namesIn;
using test::readWords;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::readFile;

// Both identities match those passed to every publish call, so only the ordinals vary between
// tests.
FaceOrdinalMap mapOf(std::vector<std::uint64_t> ordinals) {
    return FaceOrdinalMap{{1, 2}, {1, 3}, std::move(ordinals)};
}

FaceOrdinalMap identityMap(std::size_t faceCount) {
    std::vector<std::uint64_t> ordinals(faceCount);
    // Ordinals 0, 1, 2, ... make display face i show metric face i.
    std::iota(ordinals.begin(), ordinals.end(), std::uint64_t{0});
    return mapOf(std::move(ordinals));
}

// Every buffer requested, as the analysis planner asks.
ThicknessGapArtifactRequest fullRequest(const fs::path& dir) {
    // All four binary buffers are requested, which yields schema 3 with no inline arrays.
    ThicknessGapArtifactRequest r;
    r.jsonPath = dir / "thicknessGap.json";
    r.meshRef = "files/analysisMesh.json";
    r.thicknesses = {dir / "thicknessGap.thicknesses.f32.bin",
                     "files/thicknessGap.thicknesses.f32.bin"};
    r.gaps = {dir / "thicknessGap.gaps.f32.bin", "files/thicknessGap.gaps.f32.bin"};
    r.thicknessComponentIds = {dir / "thicknessGap.thicknessComponentIds.u32.bin",
                               "files/thicknessGap.thicknessComponentIds.u32.bin"};
    r.gapComponentIds = {dir / "thicknessGap.gapComponentIds.u32.bin",
                         "files/thicknessGap.gapComponentIds.u32.bin"};
    return r;
}

// What the viewer must see for one metric value.
bool sameDisplayValue(float shown, double metric) {
    if (metric == 0.0 || metric == -1.0) {
        return std::bit_cast<std::uint32_t>(shown) == 0x7fc00000u;
    }
    // Any other value must equal the double narrowed to float32.
    return shown == static_cast<float>(metric);
}

// The thickness and gap stage of a real session on a box with a through hole:
// its walls give thicknesses and the hole gives gaps.
TEST(ThicknessGapArtifact, PublishesTheStageResultInFiveFilesTheViewerReadsBack) {
    const IndexedMesh mesh = testmesh::makeBoxWithSquareHole();
    AnalysisSession session;
    // Runs the real prepare and stage path so the writer sees thickness, gap and component id
    // arrays as the analysis produces them.
    ASSERT_TRUE(prepare(session, mesh.vertices, mesh.faces, AnalysisOptions{}).ok);
    const AnalysisResult stage = runStage(session, AnalysisStage::thicknessGap);
    ASSERT_TRUE(stage.ok) << stage.message;
    const ThicknessGapResult& r = sessionResults(session).thicknessGap;
    const std::size_t faces = mesh.faces.size();
    ASSERT_EQ(r.thickness.size(), faces);

    test::TempDir dir;
    ArtifactBudget budget;
    // The same mesh is passed as display and metric mesh with the identity map, so file positions
    // match metric face indices.
    publishThicknessGapArtifact(mesh, mesh, {1, 2}, {1, 3}, identityMap(faces), r.thickness, r.gap,
                                r.thicknessComponentIds, r.gapComponentIds, fullRequest(dir.path()),
                                budget);

    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"thicknessGap.gapComponentIds.u32.bin",
                                        "thicknessGap.gaps.f32.bin", "thicknessGap.json",
                                        "thicknessGap.thicknessComponentIds.u32.bin",
                                        "thicknessGap.thicknesses.f32.bin"}));
    const Json doc = test::parseOrderedJson(readFile(dir / "thicknessGap.json"));
    EXPECT_EQ(keysOf(doc),
              (std::vector<std::string>{"type", "schemaVersion", "artifactType", "payloadKind",
                                        "source", "sourceCoordinateSpace", "coordinateSpace",
                                        "meshRef", "keys", "buffers"}));
    EXPECT_EQ(doc["schemaVersion"], 3);
    EXPECT_EQ(doc["meshRef"], "files/analysisMesh.json");
    EXPECT_EQ(doc["keys"],
              test::parseOrderedJson(R"(["thicknesses","gaps","thicknessComponentIds",)"
                                     R"("gapComponentIds"])"));
    EXPECT_EQ(keysOf(doc["buffers"]),
              (std::vector<std::string>{"thicknesses", "gaps", "thicknessComponentIds",
                                        "gapComponentIds"}));
    // Expected reservation starts with the document's own size and adds 4 bytes per face for each
    // buffer.
    std::uint64_t stagedBytes = readFile(dir / "thicknessGap.json").size();
    for (const auto& [name, descriptor] : doc["buffers"].items()) {
        SCOPED_TRACE(name);
        const bool ids = name.find("ComponentIds") != std::string::npos;
        EXPECT_EQ(descriptor["componentType"], ids ? "uint32" : "float32");
        EXPECT_EQ(descriptor["count"], faces);
        const std::string ref = descriptor["ref"];
        // rfind at position 0 tests for the "files/" prefix; substr(6) strips those six characters
        // to find the file in the temp directory.
        ASSERT_EQ(ref.rfind("files/", 0), 0u);
        EXPECT_EQ(fs::file_size(dir / ref.substr(6)), 4 * faces);
        stagedBytes += 4 * faces;
    }
    // The budget must be charged exactly the committed bytes and five files, with nothing reserved
    // for unwritten output.
    EXPECT_EQ(budget.reservedBytes, stagedBytes);
    EXPECT_EQ(budget.reservedFiles.size(), 5u);

    const auto thickness = readWords<float>(dir / "thicknessGap.thicknesses.f32.bin");
    const auto gaps = readWords<float>(dir / "thicknessGap.gaps.f32.bin");
    const auto thicknessIds =
        readWords<std::uint32_t>(dir / "thicknessGap.thicknessComponentIds.u32.bin");
    const auto gapIds = readWords<std::uint32_t>(dir / "thicknessGap.gapComponentIds.u32.bin");
    std::size_t shownThickness = 0;
    std::size_t shownGaps = 0;
    for (std::size_t f = 0; f < faces; ++f) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(sameDisplayValue(thickness[f], r.thickness[f])) << thickness[f];
        EXPECT_TRUE(sameDisplayValue(gaps[f], r.gap[f])) << gaps[f];
        EXPECT_EQ(thicknessIds[f], r.thicknessComponentIds[f]);
        EXPECT_EQ(gapIds[f], r.gapComponentIds[f]);
        // Counts faces with real values so the checks below can prove both fields were exercised.
        shownThickness += std::isnan(thickness[f]) ? 0 : 1;
        shownGaps += std::isnan(gaps[f]) ? 0 : 1;
    }
    // The fixture must exercise both fields, or the comparison above proves little.
    EXPECT_GT(shownThickness, 0u);
    EXPECT_GT(shownGaps, 0u);
    // Requires one gap of exactly 6 as well, so the gap field carries a concrete value rather than
    // only passing the display check.
    EXPECT_THAT(gaps, ::testing::Contains(::testing::FloatEq(6.0f)));
}

// Display face i shows metric face ordinals[i], not metric face i.
TEST(ThicknessGapArtifact, ValuesFollowTheOrdinalMap) {
    const IndexedMesh mesh = testmesh::box({0, 0, 0}, {1, 2, 3});
    // Reversed ordinals are 11 down to 0; swapping entries 0 and 5 gives ordinals[0] = 6 and
    // ordinals[5] = 11, a permutation that is neither identity nor a plain reversal.
    std::vector<std::uint64_t> ordinals(12);
    std::iota(ordinals.rbegin(), ordinals.rend(), std::uint64_t{0});
    std::swap(ordinals[0], ordinals[5]);
    std::vector<double> thickness;
    std::vector<double> gap;
    std::vector<std::uint32_t> ids;
    for (int f = 0; f < 12; ++f) {
        // Values start at 1.5 and 100.25 so none equal 0 or -1 and all are shown as numbers.
        thickness.push_back(1.5 + f);
        gap.push_back(100.25 + f);
        ids.push_back(7 + f);
    }
    test::TempDir dir;
    ThicknessGapArtifactRequest request = fullRequest(dir.path());
    // The gap id buffer is dropped and its values passed empty, so no gap id file may appear.
    request.gapComponentIds = {};
    ArtifactBudget budget;
    publishThicknessGapArtifact(mesh, mesh, {1, 2}, {1, 3}, mapOf(ordinals), thickness, gap, ids,
                                {}, request, budget);
    const auto shownThickness = readWords<float>(dir / "thicknessGap.thicknesses.f32.bin");
    const auto shownGaps = readWords<float>(dir / "thicknessGap.gaps.f32.bin");
    const auto shownIds =
        readWords<std::uint32_t>(dir / "thicknessGap.thicknessComponentIds.u32.bin");
    ASSERT_EQ(shownThickness.size(), 12u);
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(shownThickness[i], static_cast<float>(thickness[ordinals[i]])) << i;
        EXPECT_EQ(shownGaps[i], static_cast<float>(gap[ordinals[i]])) << i;
        EXPECT_EQ(shownIds[i], ids[ordinals[i]]) << i;
    }
    EXPECT_FALSE(fs::exists(dir / "thicknessGap.gapComponentIds.u32.bin"));
}

// A single face keeps the inline document small enough to compare whole:
// number forms, the missing value and the key order.
TEST(ThicknessGapArtifact, InlineDocumentText) {
    // A single face keeps the whole document short; its 0.1 coordinate shows as 0.100000001
    // because positions are written as float32.
    const IndexedMesh face{{{0, 0, 0}, {0.1, 0, 0}, {0, 3, 0}}, {{0, 1, 2}}};
    test::TempDir dir;
    ThicknessGapArtifactRequest request;
    request.jsonPath = dir / "thicknessGap.json";
    request.meshRef = "files/analysisMesh.json";
    ArtifactBudget budget;
    // Thickness -1 is missing and appears in the expected text as the string shown; the empty gap
    // id vector drops gapComponentIds from keys.
    publishThicknessGapArtifact(face, face, {1, 2}, {1, 3}, identityMap(1), std::vector{-1.0},
                                std::vector{2.5}, std::vector<std::uint32_t>{4}, {}, request,
                                budget);
    EXPECT_EQ(
        readFile(dir / "thicknessGap.json"),
        R"({"type":"triangleBufferWithValue","schemaVersion":2,"artifactType":"thicknessGap",)"
        R"("payloadKind":"meshFaceScalars","source":"analysis_mesh",)"
        R"("sourceCoordinateSpace":"analysis_mesh","coordinateSpace":"viewer_mesh",)"
        R"("meshRef":"files/analysisMesh.json","keys":["thicknesses","gaps",)"
        R"("thicknessComponentIds"],"positions":[0,0,0,0.100000001,0,0,0,3,0],)"
        R"("thicknesses":[" "],"gaps":[2.5],"thicknessComponentIds":[4]})");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"thicknessGap.json"});
}

// Which buffers are requested decides the schema, the descriptors, the inline
// arrays and the committed files.
struct RequestCase {
    const char* name;
    // Which of the four binary buffers the request carries.
    bool thicknesses, gaps, thicknessIds, gapIds;  // buffers requested
    // Whether the id vectors passed to the writer hold values; an empty one omits that id field
    // entirely.
    bool thicknessIdValues, gapIdValues;           // id sequences not empty
    // In the table below this is 3 only when both float buffers are requested.
    int schemaVersion;
    std::vector<std::string> keys;     // top-level keys in order
    std::vector<std::string> buffers;  // descriptors in order
    std::vector<std::string> files;    // committed, sorted
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

class ThicknessGapRequest : public ::testing::TestWithParam<RequestCase> {};

// The keys every document starts with, in order; head() appends the ones that vary.
const std::vector<std::string> kHead{
    "type",   "schemaVersion",         "artifactType",    "payloadKind",
    "source", "sourceCoordinateSpace", "coordinateSpace", "meshRef",
    "keys"};

std::vector<std::string> head(std::vector<std::string> tail) {
    std::vector<std::string> keys = kHead;
    keys.insert(keys.end(), tail.begin(), tail.end());
    return keys;
}

TEST_P(ThicknessGapRequest, ShapesTheDocument) {
    const RequestCase& c = GetParam();
    // The tetrahedron has four faces, matching the four metric values and identityMap(4).
    const IndexedMesh mesh = testmesh::tetrahedron();
    test::TempDir dir;
    ThicknessGapArtifactRequest request = fullRequest(dir.path());
    if (!c.thicknesses) {
        request.thicknesses = {};
    }
    if (!c.gaps) {
        request.gaps = {};
    }
    if (!c.thicknessIds) {
        request.thicknessComponentIds = {};
    }
    if (!c.gapIds) {
        request.gapComponentIds = {};
    }
    // Entries 0 and -1 are missing values, so thicknesses read [2.5, missing, missing, 4] and gaps
    // [missing, 1, missing, 3].
    const std::vector<double> thickness{2.5, -1, 0, 4};
    const std::vector<double> gap{0, 1, -1, 3};
    const std::vector<std::uint32_t> ids{1, 0, 2, 1};
    const std::vector<std::uint32_t> none;
    ArtifactBudget budget;
    publishThicknessGapArtifact(mesh, mesh, {1, 2}, {1, 3}, identityMap(4), thickness, gap,
                                c.thicknessIdValues ? ids : none, c.gapIdValues ? ids : none,
                                request, budget);

    const Json doc = test::parseOrderedJson(readFile(request.jsonPath.shown));
    EXPECT_EQ(doc["schemaVersion"], c.schemaVersion);
    EXPECT_EQ(keysOf(doc), c.keys);
    // The keys list always names both float fields and adds an id field only when its values are
    // non-empty, whether or not it is buffered.
    std::vector<std::string> keyNames{"thicknesses", "gaps"};
    if (c.thicknessIdValues) {
        keyNames.push_back("thicknessComponentIds");
    }
    if (c.gapIdValues) {
        keyNames.push_back("gapComponentIds");
    }
    EXPECT_EQ(doc["keys"].get<std::vector<std::string>>(), keyNames);
    EXPECT_EQ(doc.contains("buffers") ? keysOf(doc["buffers"]) : std::vector<std::string>{},
              c.buffers);
    if (doc.contains("positions")) {
        // Inline positions are three corners of three coordinates per face, not shared vertices: 9
        // times 4 faces.
        EXPECT_EQ(doc["positions"].size(), 9u * 4);
    }
    if (doc.contains("thicknesses")) {
        EXPECT_EQ(doc["thicknesses"], test::parseOrderedJson(R"([2.5," "," ",4])"));
    }
    if (doc.contains("gaps")) {
        EXPECT_EQ(doc["gaps"], test::parseOrderedJson(R"([" ",1," ",3])"));
    }
    for (const char* key : {"thicknessComponentIds", "gapComponentIds"}) {
        if (doc.contains(key)) {
            EXPECT_EQ(doc[key], test::parseOrderedJson("[1,0,2,1]")) << key;
        }
    }
    EXPECT_EQ(namesIn(dir.path()), c.files);
}

// Each row lists requested buffers, id value presence, then the expected schema, keys, buffer
// descriptors and sorted committed files.
INSTANTIATE_TEST_SUITE_P(
    Table, ThicknessGapRequest,
    ::testing::Values(
        RequestCase{
            "NothingRequested",
            false,
            false,
            false,
            false,
            true,
            true,
            2,
            head({"positions", "thicknesses", "gaps", "thicknessComponentIds", "gapComponentIds"}),
            {},
            {"thicknessGap.json"}},
        RequestCase{"OnlyGaps",
                    false,
                    true,
                    false,
                    false,
                    true,
                    false,
                    2,
                    head({"buffers", "positions", "thicknesses", "thicknessComponentIds"}),
                    {"gaps"},
                    {"thicknessGap.gaps.f32.bin", "thicknessGap.json"}},
        RequestCase{
            "FloatsWithoutIds",
            true,
            true,
            false,
            false,
            false,
            false,
            3,
            head({"buffers"}),
            {"thicknesses", "gaps"},
            {"thicknessGap.gaps.f32.bin", "thicknessGap.json", "thicknessGap.thicknesses.f32.bin"}},
        RequestCase{
            "FloatBuffersInlineIds",
            true,
            true,
            false,
            false,
            true,
            true,
            3,
            head({"buffers", "thicknessComponentIds", "gapComponentIds"}),
            {"thicknesses", "gaps"},
            {"thicknessGap.gaps.f32.bin", "thicknessGap.json", "thicknessGap.thicknesses.f32.bin"}},
        RequestCase{"OnlyIdBuffers",
                    false,
                    false,
                    true,
                    true,
                    true,
                    true,
                    2,
                    head({"buffers", "positions", "thicknesses", "gaps"}),
                    {"thicknessComponentIds", "gapComponentIds"},
                    {"thicknessGap.gapComponentIds.u32.bin", "thicknessGap.json",
                     "thicknessGap.thicknessComponentIds.u32.bin"}},
        RequestCase{"Everything",
                    true,
                    true,
                    true,
                    true,
                    true,
                    true,
                    3,
                    head({"buffers"}),
                    {"thicknesses", "gaps", "thicknessComponentIds", "gapComponentIds"},
                    {"thicknessGap.gapComponentIds.u32.bin", "thicknessGap.gaps.f32.bin",
                     "thicknessGap.json", "thicknessGap.thicknessComponentIds.u32.bin",
                     "thicknessGap.thicknesses.f32.bin"}}),
    [](const auto& info) { return info.param.name; });

// Every refusal comes before anything is written and leaves the budget as it was.
struct Inputs {
    // Valid defaults; each refusal case changes a single field before the call.
    IndexedMesh mesh = testmesh::tetrahedron();
    MeshIdentity displayIdentity{1, 2};
    MeshIdentity metricIdentity{1, 3};
    FaceOrdinalMap map = identityMap(4);
    std::vector<double> thickness{2.5, -1, 0, 4};
    std::vector<double> gap{0, 1, -1, 3};
    std::vector<std::uint32_t> thicknessIds{1, 0, 2, 1};
    // Differs from thicknessIds so the two id fields cannot be swapped unnoticed.
    std::vector<std::uint32_t> gapIds{1, 1, 0, 0};
    ThicknessGapArtifactRequest request;
    ArtifactBudget budget;
};

struct RefusalCase {
    const char* name;
    std::function<void(Inputs&)> change;
    const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

class ThicknessGapRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ThicknessGapRefusal, WritesNothing) {
    test::TempDir dir;
    Inputs in;
    in.request = fullRequest(dir.path());
    GetParam().change(in);
    // Snapshot taken after the change, so budget-editing cases are compared against their edited
    // values.
    const ArtifactBudget before = in.budget;
    EXPECT_EQ(errorOf([&] {
                  publishThicknessGapArtifact(in.mesh, in.mesh, in.displayIdentity,
                                              in.metricIdentity, in.map, in.thickness, in.gap,
                                              in.thicknessIds, in.gapIds, in.request, in.budget);
              }),
              GetParam().message);
    // An empty directory shows that every refusal happens before the first file is written.
    EXPECT_THAT(namesIn(dir.path()), ::testing::IsEmpty());
    EXPECT_EQ(in.budget.reservedBytes, before.reservedBytes);
    EXPECT_EQ(in.budget.reservedFiles, before.reservedFiles);
}

// A NaN input must be refused, unlike 0 and -1, which the writer turns into missing values.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Table, ThicknessGapRefusal,
    ::testing::Values(
        RefusalCase{"StaleMetricIdentity",
                    [](Inputs& in) {
                        in.metricIdentity = {1, 4};
                    },
                    "artifact face ordinal map has stale mesh identity"},
        RefusalCase{"NotAPermutation",
                    [](Inputs& in) {
                        // Ordinal 1 appears twice and 2 never, so the map is not a permutation.
                        in.map.ordinals = {0, 1, 1, 3};
                    },
                    "artifact face ordinal map is not a permutation"},
        RefusalCase{"NoPath", [](Inputs& in) { in.request.jsonPath.clear(); },
                    "thicknessGap artifact requires meshRef and path"},
        RefusalCase{"NoMeshRef", [](Inputs& in) { in.request.meshRef.clear(); },
                    "thicknessGap artifact requires meshRef and path"},
        RefusalCase{"HalfThicknessPair", [](Inputs& in) { in.request.thicknesses.ref.clear(); },
                    "thicknesses binary path/ref pair is invalid"},
        RefusalCase{"HalfGapIdPair", [](Inputs& in) { in.request.gapComponentIds.path.clear(); },
                    "gap component ids binary path/ref pair is invalid"},
        RefusalCase{"ThicknessOneShort", [](Inputs& in) { in.thickness.pop_back(); },
                    "thicknessGap metric count does not match face ordinal map"},
        RefusalCase{"GapIdsOneLong", [](Inputs& in) { in.gapIds.push_back(0); },
                    "thicknessGap metric count does not match face ordinal map"},
        RefusalCase{"NoThicknessIdsForItsBuffer", [](Inputs& in) { in.thicknessIds.clear(); },
                    "thicknessGap component buffer has no component values"},
        RefusalCase{"ThicknessBeyondFloat32", [](Inputs& in) { in.thickness[3] = 1e39; },
                    "artifact float32 value is non-finite or overflows"},
        RefusalCase{"NaNGap", [](Inputs& in) { in.gap[1] = kNaN; },
                    "artifact float32 value is non-finite or overflows"},
        RefusalCase{"SameBufferPathTwice",
                    [](Inputs& in) { in.request.gaps = in.request.thicknesses; },
                    "artifact output paths must be distinct"},
        // The bundle can take only four more files: the artifact fails whole.
        RefusalCase{"BudgetFileCount", [](Inputs& in) { in.budget.fileLimit = 4; },
                    "artifact_too_large"},
        RefusalCase{"BudgetBytesTaken",
                    [](Inputs& in) {
                        // Reserves one other file so that only 100 bytes of the byte limit remain,
                        // fewer than the artifact needs.
                        reserveArtifactFiles(
                            in.budget, {{"/s/files/acceptedMesh.stl", in.budget.byteLimit - 100}});
                    },
                    "artifact_too_large"}),
    [](const auto& info) { return info.param.name; });

}  // namespace thickness_gap_artifact_test
}  // namespace vantrel
