/*
 * Tests the JSON writing helpers: number formatting through makeClassicOstringstream, triangle
 * soups, float arrays with missing values, buffer descriptors, display summaries, and face ordinal
 * maps. Each test writes into a fresh stream from makeClassicOstringstream and compares the exact
 * text, so key order, escaping and number format are all checked. The stream's precision is part
 * of the result: the triangle soup raises it for the rest of the document, and the display summary
 * follows whatever precision the stream has. The ordinal map tests cover validateFaceOrdinalMap's
 * refusals and then the two gather functions that reorder per-face values by the map.
 */
#include "artifacts/writers/artifact_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <stdexcept>
#include <vector>

#include "artifacts/writers/display_summary.h"
#include "artifacts/writers/face_ordinal_map.h"
#include "tests/support/artifact_reading.h"

namespace vantrel {
namespace artifact_json_test {

using test::errorOf;

// A locale that groups digits and uses a decimal comma, to show that documents ignore it.
struct GroupingComma : std::numpunct<char> {
    // Each override differs from the classic locale, so any leak of the global locale would show
    // up as a comma, a dot separator or grouping.
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // "\3" groups digits in threes, so 1234567 would become 1.234.567 under this locale.
    std::string do_grouping() const override { return "\3"; }
};

TEST(ArtifactJson, NumbersIgnoreTheGlobalLocale) {
    // The new locale is installed before the stream is made. The old one is restored before the
    // assertion, so a failing check cannot leave later tests running under it.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new GroupingComma));
    std::ostringstream doc = makeClassicOstringstream();
    // 1.0 / 3 at the default precision of 6 prints as 0.333333.
    doc << 1234567 << ' ' << 0.25 << ' ' << 1.0 / 3;
    std::locale::global(previous);
    EXPECT_EQ(doc.str(), "1234567 0.25 0.333333");
}

TEST(ArtifactJson, TriangleSoupPrintsFloat32Values) {
    std::ostringstream doc = makeClassicOstringstream();
    writeTriangleSoupJson(doc, IndexedMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
    // Whole numbers print without a decimal point. The nine values are the three corners, three
    // coordinates each.
    EXPECT_EQ(doc.str(), "0,0,0,1,0,0,0,1,0");

    std::ostringstream rounded = makeClassicOstringstream();
    // The face lists vertices 0, 2, 1, so the output follows the face's order and not the vertex
    // order.
    writeTriangleSoupJson(rounded,
                          IndexedMesh{{{0.1, 1e-10, -2.5}, {1, 0, 0}, {0, 1, 0}}, {{0, 2, 1}}});
    // Each double is narrowed to float32 and printed with nine significant digits. For example,
    // 0.1 becomes 0.100000001 and 1e-10 becomes 1.00000001e-10.
    EXPECT_EQ(rounded.str(), "0.100000001,1.00000001e-10,-2.5,0,1,0,1,0,0");
    // The precision stays for the rest of the document.
    rounded << ',' << 1.0 / 3;
    EXPECT_EQ(rounded.str().substr(rounded.str().rfind(',') + 1), "0.333333333");

    std::ostringstream failed = makeClassicOstringstream();
    // A corner at 1e39 cannot be narrowed to float32, so the writer throws the shared float32
    // range message.
    EXPECT_EQ(errorOf([&] {
                  writeTriangleSoupJson(
                      failed, IndexedMesh{{{0, 0, 0}, {1e39, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}});
              }),
              "artifact float32 value is non-finite or overflows");
}

TEST(ArtifactJson, FloatArrayWritesMissingValuesAsBlankStrings) {
    std::ostringstream doc = makeClassicOstringstream();
    // The missing value is written as the JSON string " ", while the other values print as plain
    // numbers.
    writeFloatArrayJson(doc, std::vector<float>{missingArtifactValue(), 0.5f, 3.0f});
    EXPECT_EQ(doc.str(), "\" \",0.5,3");
    std::ostringstream empty = makeClassicOstringstream();
    // An empty vector writes nothing, not even brackets, so the caller supplies the surrounding
    // array.
    writeFloatArrayJson(empty, std::vector<float>{});
    EXPECT_EQ(empty.str(), "");
}

// first starts true and is cleared by the first descriptor actually written, which is the only one
// without a leading comma.
TEST(ArtifactJson, BufferDescriptorsAreCommaSeparatedOnlyWhenRequested) {
    std::ostringstream doc = makeClassicOstringstream();
    bool first = true;
    // An empty path/ref pair writes nothing and leaves first unchanged.
    writeBufferDescriptor(doc, "none", BinaryPathRef{}, "float32", 3, first);
    EXPECT_TRUE(first);
    writeBufferDescriptor(doc, "a", {"/s/files/t.a.f32.bin", "files/t.a.f32.bin"}, "float32", 9,
                          first);
    // The quote in the ref is escaped in the output, only the ref appears (never the absolute
    // path), and the largest uint64 count prints in full.
    writeBufferDescriptor(doc, "b", {"/s/files/t\"b.u32.bin", "files/t\"b.u32.bin"}, "uint32",
                          18446744073709551615ull, first);
    EXPECT_FALSE(first);
    EXPECT_EQ(doc.str(),
              "\"a\":{\"ref\":\"files/t.a.f32.bin\",\"componentType\":\"float32\",\"count\":9},"
              "\"b\":{\"ref\":\"files/t\\\"b.u32.bin\",\"componentType\":\"uint32\",\"count\":"
              "18446744073709551615}");
}

TEST(DisplaySummary, WithoutPointsTheGeometryIsMissing) {
    std::ostringstream doc = makeClassicOstringstream();
    // With no points the summary is not displayable. It carries missingGeometryReason, has an
    // empty focusTargets array, and no tone even though warning is passed as true. Its text begins
    // with a comma so it can be added to an object that is already open.
    writeDisplaySummary(doc, DisplayBounds{}, "k", "s", 0, true, false);
    EXPECT_EQ(doc.str(),
              ",\"displaySummary\":{\"schemaVersion\":1,\"displayable\":false,\"defectCount\":0,"
              "\"missingGeometryReason\":\"geometry_unavailable\",\"focusTargets\":[]}");
}

TEST(DisplaySummary, BoundsGiveCenterSizeAndLargestSide) {
    DisplayBounds bounds;
    // The two points span x 0 to 2, y 0 to 4 and z 0 to 1, so center is (1, 2, 0.5), size is (2,
    // 4, 1) and maxSize is the largest side, 4.
    extendDisplayBounds(bounds, {2, 0, 1});
    extendDisplayBounds(bounds, {0, 4, 0});
    // pointCount is set on the bounds directly, and the summary prints whatever value is stored
    // there.
    bounds.pointCount = 2;
    const std::string tail =
        ",\"bounds\":{\"center\":{\"x\":1,\"y\":2,\"z\":0.5},\"min\":{\"x\":0,\"y\":0,\"z\":0},"
        "\"max\":{\"x\":2,\"y\":4,\"z\":1},\"size\":{\"x\":2,\"y\":4,\"z\":1},\"maxSize\":4,"
        "\"pointCount\":2}}]}";
    const std::string head =
        ",\"displaySummary\":{\"schemaVersion\":1,\"displayable\":true,\"defectCount\":7,"
        "\"focusTargets\":[{\"key\":\"a\\\"b\",\"source\":\"src\"";
    // Shows how the two flags pick a tone: warning wins when both are set, danger alone gives
    // "danger", and neither leaves out the tone key.
    struct ToneCase {
        bool warning;
        bool danger;
        std::string tone;
    };
    for (const ToneCase& c :
         {ToneCase{true, true, ",\"tone\":\"warning\""},
          ToneCase{false, true, ",\"tone\":\"danger\""}, ToneCase{false, false, ""}}) {
        std::ostringstream doc = makeClassicOstringstream();
        // The key's quote is escaped as \", as the expected head shows.
        writeDisplaySummary(doc, bounds, "a\"b", "src", 7, c.warning, c.danger);
        EXPECT_EQ(doc.str(), head + c.tone + tail);
    }
}

TEST(DisplaySummary, NumbersFollowTheStreamPrecision) {
    DisplayBounds bounds;
    extendDisplayBounds(bounds, {0, 0, 0});
    // The bounds span only x, from 0 to 1/3, so maxSize is 1/3 and its digits show the stream's
    // precision.
    extendDisplayBounds(bounds, {1.0 / 3, 0, 0});
    std::ostringstream doc = makeClassicOstringstream();
    writeDisplaySummary(doc, bounds, "k", "s", 0, false, false);
    EXPECT_NE(doc.str().find("\"maxSize\":0.333333,"), std::string::npos) << doc.str();
    // With precision 17, the same value prints as 0.33333333333333331, the double's full
    // round-trip form.
    doc.precision(17);
    writeDisplaySummary(doc, bounds, "k", "s", 0, false, false);
    EXPECT_NE(doc.str().find("\"maxSize\":0.33333333333333331,"), std::string::npos);
}

// Three faces over four vertices, identities serial 7 (display) and 8 (metric).
struct OrdinalFixture {
    // Three faces, all inside the four vertices, so the unchanged fixture passes mesh validation.
    IndexedMesh mesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                     {{0, 1, 2}, {0, 1, 3}, {0, 2, 3}}};
    // Each case's map copies these identities, so changing one side alone creates a mismatch.
    MeshIdentity display{1, 7};
    MeshIdentity metric{1, 8};
};

struct OrdinalCase {
    const char* name;
    std::function<void(OrdinalFixture&, FaceOrdinalMap&, IndexedMesh& metricMesh)> change;
    const char* message;
};

void PrintTo(const OrdinalCase& c, std::ostream* os) {
    *os << c.name;
}

class ValidateFaceOrdinalMap : public ::testing::TestWithParam<OrdinalCase> {};

TEST_P(ValidateFaceOrdinalMap, RefusesMapsThatCannotBeUsed) {
    OrdinalFixture f;
    // Ordinals {2, 0, 1} are a permutation of the three faces.
    FaceOrdinalMap map{f.display, f.metric, {2, 0, 1}};
    IndexedMesh metricMesh = f.mesh;
    GetParam().change(f, map, metricMesh);
    // Validation takes the display mesh, the metric mesh, both current identities and the map, and
    // reports the first problem it finds.
    EXPECT_EQ(
        errorOf([&] { validateFaceOrdinalMap(f.mesh, metricMesh, f.display, f.metric, map); }),
        GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateFaceOrdinalMap,
    ::testing::Values(
        OrdinalCase{"Permutation", [](auto&, auto&, auto&) {}, ""},
        OrdinalCase{"RepeatedOrdinal",
                    [](auto&, auto& map, auto&) {
                        // Ordinal 2 appears twice, so face 1 is never named and the map is not a
                        // permutation.
                        map.ordinals = {0, 2, 2};
                    },
                    "artifact face ordinal map is not a permutation"},
        OrdinalCase{"OrdinalPastTheEnd",
                    [](auto&, auto& map, auto&) {
                        // 3 equals the face count, so it is past the end even though the values
                        // are distinct.
                        map.ordinals = {0, 1, 3};
                    },
                    "artifact face ordinal map is not a permutation"},
        OrdinalCase{"ShortMap",
                    [](auto&, auto& map, auto&) {
                        // Two ordinals for three faces is a count mismatch, not a permutation
                        // error.
                        map.ordinals = {0, 1};
                    },
                    "artifact face ordinal count does not match display and metric meshes"},
        OrdinalCase{"MetricHasAnotherFace",
                    [](auto&, auto&, auto& metric) {
                        // The display mesh and the map still have three faces, but the metric mesh
                        // now has four, so the counts disagree.
                        metric.faces.push_back({1, 2, 3});
                    },
                    "artifact face ordinal count does not match display and metric meshes"},
        OrdinalCase{"MetricMeshBroken", [](auto&, auto&, auto& metric) { metric.faces[0][0] = 9; },
                    "artifact mesh face index out of range"},
        OrdinalCase{"NewerMetricSerial", [](auto& f, auto&, auto&) { f.metric.serial = 9; },
                    "artifact face ordinal map has stale mesh identity"},
        OrdinalCase{"OtherGeneration",
                    [](auto&, auto& map, auto&) { map.displayIdentity.generation = 2; },
                    "artifact face ordinal map has stale mesh identity"},
        OrdinalCase{"EmptySlotEvenIfTheMapAgrees",
                    [](auto& f, auto& map, auto&) {
                        // Serial 0 is refused even when the map's identity agrees with it, so a
                        // zero serial never counts as a current mesh.
                        f.display.serial = 0;
                        map.displayIdentity.serial = 0;
                    },
                    "artifact face ordinal map has stale mesh identity"}),
    [](const auto& info) { return info.param.name; });

// Output slot i takes the value at ordinal i, so ordinals {2, 0, 1} on {10, 20, 30} give {30, 10,
// 20}.
TEST(GatherFaceValues, FollowTheOrdinals) {
    const FaceOrdinalMap map{{1, 1}, {1, 2}, {2, 0, 1}};
    EXPECT_EQ(gatherFaceValuesUint32(std::vector<std::uint32_t>{10, 20, 30}, map),
              (std::vector<std::uint32_t>{30, 10, 20}));

    const FaceOrdinalMap identity{{1, 1}, {1, 2}, {0, 1, 2, 3}};
    const std::vector<float> floats =
        gatherFaceMetricFloat32(std::vector<double>{0.0, -1.0, 2.5, -0.0}, identity);
    ASSERT_EQ(floats.size(), 4u);
    // 0.0, -1.0 and -0.0 each come back as the quiet NaN bit pattern 0x7fc00000. They are checked
    // by bits because NaN never compares equal.
    for (const int i : {0, 1, 3}) {
        std::uint32_t bits;
        std::memcpy(&bits, &floats[i], 4);
        EXPECT_EQ(bits, 0x7fc00000u) << i;
    }
    EXPECT_EQ(floats[2], 2.5f);
    // A value beyond float32 is refused rather than mapped to NaN.
    EXPECT_EQ(errorOf([&] {
                  gatherFaceMetricFloat32(std::vector<double>{1, 1e39, 1, 1}, identity);
              }),
              "artifact float32 value is non-finite or overflows");
}

}  // namespace artifact_json_test
}  // namespace vantrel
