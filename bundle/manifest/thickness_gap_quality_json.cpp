/*
 * Serialises the thickness and gap quality evidence as compact JSON for the manifest.
 * writeThicknessGapQualityJson writes a fixed header, the thresholds and the face sampling, then
 * one object per evidence record through writeScalarQualityEvidenceJson. That function first
 * renders each component summary on its own with writeComponentSummaryJson and keeps only the
 * leading summaries that fit the byte limit. Every object is built with ObjectWriter, which owns
 * the braces and commas. Every text buffer comes from classicStream, so numbers ignore the global
 * locale.
 */
#include "bundle/manifest/thickness_gap_quality_json.h"

#include <locale>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "bundle/manifest/vector_json.h"
#include "common/json_text.h"

namespace vantrel {
namespace {

// Writes ,"key": (or "key": for the first key of an object).
class ObjectWriter {
public:
    // Writes the opening brace at once. The matching brace comes only from close(), which every
    // user must call after its last key, since no destructor writes it.
    explicit ObjectWriter(std::ostream& out) : out_(out) { out_ << '{'; }
    ObjectWriter(const ObjectWriter&) = delete;
    ObjectWriter& operator=(const ObjectWriter&) = delete;

    // Writes the comma before every key but the first and returns the stream. The caller then
    // writes the value text itself right after, as defectAxisIndex and the footprint array do.
    std::ostream& key(std::string_view name) {
        if (!first_) {
            out_ << ',';
        }
        first_ = false;
        out_ << '"' << name << "\":";
        return out_;
    }
    void number(std::string_view name, double value) { key(name) << jsonNumberOrNull(value); }
    // Inserted straight into the stream, so its digits depend on the stream's locale; every stream
    // used here is imbued with the classic one.
    void count(std::string_view name, std::uint64_t value) { key(name) << value; }
    void text(std::string_view name, const std::string& value) { key(name) << jsonQuote(value); }
    void boolean(std::string_view name, bool value) { key(name) << (value ? "true" : "false"); }
    // The evidence promises null for a non-finite component, where the strict vector writer
    // would throw: one broken summary must not cost the whole manifest.
    void vec3(std::string_view name, const Vec3& value) { writeVec3OrNull(key(name), value); }
    void close() { out_ << '}'; }

private:
    std::ostream& out_;
    // Tracks only this object's keys; a nested object takes its own writer.
    bool first_ = true;
};

// Numbers inserted into the returned buffer use a '.' decimal point and no digit grouping,
// whatever the global locale is.
std::ostringstream classicStream() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    return out;
}

// The statements below fix the key order. The three guarded groups are left out entirely, keys
// included, unless their flag is exactly 1.
void writeComponentSummaryJson(std::ostream& out, const ComponentSummary& c) {
    ObjectWriter o(out);
    o.count("componentId", c.componentId);
    o.text("metricKind", c.metricKind);
    o.text("filterOutcome", c.filterOutcome);
    o.text("filterReason", c.filterReason);
    o.count("faceCount", c.faceCount);
    o.number("area", c.area);
    o.number("minValue", c.minValue);
    o.number("maxValue", c.maxValue);
    o.count("sharpAdjacentEdgeCount", c.sharpAdjacentEdgeCount);
    o.count("sharpAdjacentFaceCount", c.sharpAdjacentFaceCount);
    o.number("sharpAdjacentFaceRatio", c.sharpAdjacentFaceRatio);
    o.number("sharpAdjacentFaceArea", c.sharpAdjacentFaceArea);
    o.number("sharpAdjacentFaceAreaRatio", c.sharpAdjacentFaceAreaRatio);
    o.number("surfaceReliefCandidateShallowObbDimension",
             c.surfaceReliefCandidateShallowObbDimension);
    o.number("surfaceReliefCandidateSpanObbDimension", c.surfaceReliefCandidateSpanObbDimension);
    o.number("surfaceReliefCandidateThinnessRatio", c.surfaceReliefCandidateThinnessRatio);
    if (c.hasObbDimensions == 1) {
        o.vec3("obbDimensions", c.obbDimensions);
    }
    if (c.hasSortedObbDimensions == 1) {
        o.vec3("sortedObbDimensions", c.sortedObbDimensions);
    }
    o.count("degenerateDimensionCount", c.degenerateDimensionCount);
    o.text("geometryClass", c.geometryClass);
    o.text("geometryClassReason", c.geometryClassReason);
    o.number("planeRmsDistance", c.planeRmsDistance);
    o.number("planeMaxDistance", c.planeMaxDistance);
    o.number("planarThicknessRatio", c.planarThicknessRatio);
    // Unlike the OBB vectors, this is always written; a non-finite component becomes null.
    o.vec3("pcaEigenvalues", c.pcaEigenvalues);
    if (c.hasDefectAxis == 1) {
        o.text("defectAxis", c.defectAxis);
        o.key("defectAxisIndex") << c.defectAxisIndex;
        o.number("defectAxisDimension", c.defectAxisDimension);
        // A two-element array written by hand, with each element null when it is not finite.
        o.key("defectFootprintDimensions")
            << '[' << jsonNumberOrNull(c.defectFootprintDimensions[0]) << ','
            << jsonNumberOrNull(c.defectFootprintDimensions[1]) << ']';
        o.number("defectFootprintArea", c.defectFootprintArea);
        o.number("defectAxisConfidence", c.defectAxisConfidence);
        o.text("defectAxisSource", c.defectAxisSource);
    }
    o.count("rayHitSampleCount", c.rayHitSampleCount);
    o.count("rayHitPointCount", c.rayHitPointCount);
    o.count("rayHitOpposingFaceCount", c.rayHitOpposingFaceCount);
    o.count("rayHitAdjacentFaceCount", c.rayHitAdjacentFaceCount);
    o.count("rayHitNonOpposingFaceCount", c.rayHitNonOpposingFaceCount);
    o.count("rayHitLocalFeatureCount", c.rayHitLocalFeatureCount);
    o.number("rayHitAverageNormalDot", c.rayHitAverageNormalDot);
    o.number("rayHitOpposingFaceRatio", c.rayHitOpposingFaceRatio);
    o.number("rayHitAdjacentFaceRatio", c.rayHitAdjacentFaceRatio);
    o.number("rayHitNonOpposingFaceRatio", c.rayHitNonOpposingFaceRatio);
    o.number("rayHitLocalFeatureRatio", c.rayHitLocalFeatureRatio);
    o.number("rayHitOpposingWallConfidence", c.rayHitOpposingWallConfidence);
    o.number("rayHitNormalDotThreshold", c.rayHitNormalDotThreshold);
    o.text("rayHitLocalFeatureSource", c.rayHitLocalFeatureSource);
    o.close();
}

// The texts of the leading summaries that fit the byte limit.
std::vector<std::string> listedSummaries(const std::vector<ComponentSummary>& components) {
    std::vector<std::string> listed;
    std::uint64_t bytes = 0;
    // Stops at the first summary that does not fit, so a later, shorter one is never listed after
    // it. When the first summary alone is over the limit, nothing is listed.
    for (const ComponentSummary& c : components) {
        std::ostringstream text = classicStream();
        writeComponentSummaryJson(text, c);
        std::string summary = std::move(text).str();
        // One extra byte pays for the separating comma once something is listed: two summaries of
        // 100 bytes cost 100 + 101 = 201.
        const std::uint64_t size = summary.size() + (listed.empty() ? 0 : 1);
        if (bytes + size > kComponentSummaryByteLimit) {
            break;
        }
        bytes += size;
        listed.push_back(std::move(summary));
    }
    return listed;
}

// (faces sampled, stride) of `faceCount` faces: faces 0, stride, 2 x stride, ... and the last.
std::pair<std::uint64_t, std::uint64_t> sampling(const ThicknessGapOptions& options,
                                                 std::uint64_t faceCount) {
    // The stride is the ceiling of faceCount / limit. A limit of 0, or one of at least faceCount,
    // keeps stride 1, so every face is sampled.
    std::uint64_t stride = 1;
    const std::uint64_t limit = options.scalarMaxSampledFaces;
    if (limit != 0 && limit < faceCount) {
        stride = (faceCount + limit - 1) / limit;
    }
    std::uint64_t sampled = 0;
    if ((options.scalarThickness != 0 || options.scalarGap != 0) && faceCount > 0) {
        // Counts the multiples of stride below faceCount, plus the last face when it is not one of
        // them. 11 faces with limit 4 give stride 3 and faces 0, 3, 6, 9, 10, so 5. 10 faces give
        // 0, 3, 6, 9, so 4. With neither scalar enabled, or with no faces, the count is 0, yet the
        // stride is still reported.
        sampled = (faceCount - 1) / stride + 1 + ((faceCount - 1) % stride != 0 ? 1 : 0);
    }
    return {sampled, stride};
}

}  // namespace

void writeScalarQualityEvidenceJson(std::ostream& stream, const ScalarQualityEvidence& e) {
    // Rendered before the object, so the cut is known by the time the count keys are written.
    const std::vector<std::string> listed = listedSummaries(e.components);
    // A cut by bytes lists fewer summaries than the evidence holds; the counts say so.
    const std::uint64_t cut = e.components.size() - listed.size();
    // Counts print without digit grouping whatever locale the caller's stream has.
    std::ostringstream out = classicStream();
    ObjectWriter o(out);
    o.boolean("available", e.available);
    o.text("unavailableReason", e.unavailableReason);
    o.count("candidateFaceCount", e.candidateFaceCount);
    o.count("componentCount", e.componentCount);
    // When the byte limit cut the list, the count, truncation flag and coverage describe what is
    // listed; otherwise the evidence's own values pass through. Summaries cut here are added to
    // those the evidence already omitted.
    o.count("componentSummaryCount", cut > 0 ? listed.size() : e.componentSummaryCount);
    o.count("componentSummaryLimit", e.componentSummaryLimit);
    o.boolean("componentSummaryTruncated", cut > 0 || e.componentSummaryTruncated);
    o.count("omittedComponentCount", e.omittedComponentCount + cut);
    o.count("survivingComponentCount", e.survivingComponentCount);
    o.text("componentSummaryCoverage",
           cut > 0 ? std::string("bounded") : e.componentSummaryCoverage);
    o.count("areaRemovedFaceCount", e.areaRemovedFaceCount);
    o.count("obbRemovedFaceCount", e.obbRemovedFaceCount);
    o.number("sharpAdjacentAngleThresholdDeg", e.sharpAdjacentAngleThresholdDeg);
    o.count("sharpAdjacentCandidateEdgeCount", e.sharpAdjacentCandidateEdgeCount);
    o.count("sharpAdjacentCandidateFaceCount", e.sharpAdjacentCandidateFaceCount);
    o.number("sharpAdjacentCandidateFaceArea", e.sharpAdjacentCandidateFaceArea);
    // The pre-rendered summaries are joined with commas straight into the buffer, then the array
    // and the object are closed.
    o.key("components") << '[';
    for (std::size_t i = 0; i < listed.size(); ++i) {
        if (i > 0) {
            out << ',';
        }
        out << listed[i];
    }
    out << ']';
    o.close();
    // The caller's stream receives the finished text in one insertion; its locale no longer
    // matters because the text is already formatted.
    stream << std::move(out).str();
}

std::string writeThicknessGapQualityJson(const ScalarQualityEvidence& thicknessEvidence,
                                         const ScalarQualityEvidence& gapEvidence,
                                         const ThicknessGapOptions& options,
                                         std::uint64_t faceCount) {
    // The sampling comes from the options and faceCount alone, not from either evidence record.
    const auto [sampled, stride] = sampling(options, faceCount);
    std::ostringstream out = classicStream();
    // The thresholds are the evidence's own constants and the run's options; the options are
    // finite once a prepare accepted them, and print null rather than throw should they not be.
    out << "{\"schemaVersion\":1,\"source\":\"calThicknessAndGap\","
           "\"scalarPolicy\":\"opposed_face_area_floor\",\"lengthUnit\":\"mm\","
           "\"areaUnit\":\"mm2\",\"units\":{\"lengthUnit\":\"mm\",\"areaUnit\":\"mm2\"},"
           "\"thresholds\":{\"thicknessCandidateLimit\":"
        << jsonNumber(kThicknessCandidateLimit)
        << ",\"gapCandidateLimit\":" << jsonNumber(kGapCandidateLimit)
        << ",\"scalarOpposedMinDeg\":" << jsonNumberOrNull(options.scalarOpposedMinDeg)
        << ",\"scalarMeshNoiseRelativeFloor\":"
        << jsonNumberOrNull(options.scalarMeshNoiseRelativeFloor)
        << ",\"scalarMinimumPatchAreaMm2\":" << jsonNumberOrNull(options.scalarMinimumPatchAreaMm2)
        << ",\"minimumComponentAreaFilter\":" << jsonNumber(kMinimumComponentArea)
        << ",\"obbFilterThreshold\":" << jsonNumber(kObbFilterThreshold)
        << ",\"sharpAdjacentAngleThresholdDeg\":" << jsonNumber(kSharpAdjacentAngleDeg)
        << ",\"rayHitOpposingNormalDotThreshold\":" << jsonNumber(kOpposingNormalDot)
        << "},\"faceCount\":" << faceCount << ",\"sampledFaceCount\":" << sampled
        << ",\"sampleStride\":" << stride << ",\"thickness\":";
    // Each record is rendered in its own buffer by writeScalarQualityEvidenceJson and appended
    // here as a nested object.
    writeScalarQualityEvidenceJson(out, thicknessEvidence);
    out << ",\"gap\":";
    writeScalarQualityEvidenceJson(out, gapEvidence);
    out << '}';
    return std::move(out).str();
}

}  // namespace vantrel
