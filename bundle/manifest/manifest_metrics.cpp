/*
 * Writes every entry of the manifest's "metrics" object in a fixed key order, each as either a
 * computed value or a not-computed status with a reason. All group writers share one MetricEntries
 * object, so the commas fall between entries even across groups. writeManifestMetrics calls the
 * groups in turn. Each group first checks the model's stage results and flags to decide whether
 * its data exists, then writes each of its keys either way, so the set of keys does not depend on
 * success. The exported writers at the end turn a non-finite value into an unavailable entry, so
 * no NaN or infinity reaches the text.
 */
#include "bundle/manifest/manifest_metrics.h"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "bundle/manifest/face_orientation_json.h"
#include "bundle/manifest/manifest_frame.h"
#include "bundle/manifest/thickness_gap_quality_json.h"
#include "common/json_text.h"
#include "record/manufacturing_parts.h"
#include "record/mesh_model.h"

namespace vantrel {
namespace {

// Unit texts written with each computed number.
constexpr const char* kCm3 = "cm3";
constexpr const char* kCm2 = "cm2";
constexpr const char* kMm = "mm";
constexpr const char* kRatio = "ratio";

constexpr const char* kProfileSubset = "profile_subset";
// Index order of the per-direction and per-axis arrays in the face metrics and volume results.
// Keys are built from these names; for example, "cavityVol" at index 0 gives "cavityVolPx".
constexpr std::array<const char*, 6> kDirections{"Px", "Nx", "Py", "Ny", "Pz", "Nz"};
constexpr std::array<const char*, 3> kAxes{"X", "Y", "Z"};
constexpr std::array<const char*, 4> kDiameterBins{"0to0p2", "0p2to1", "1to2", "2to4"};

// True only for strictly positive, finite values; zero fails.
bool isPositive(double value) {
    return value > 0.0 && isFiniteNumber(value);
}
// +0 and -0 compare equal to 0; NaN and the infinities fail both tests.
bool isNonNegative(double value) {
    return value == 0.0 || isPositive(value);
}

// Concatenates the key parts; for example, "axialCornerLenDia" and "0p2to1" give
// "axialCornerLenDia0p2to1".
std::string metricKey(std::string_view prefix, std::string_view suffix) {
    std::string key(prefix);
    key += suffix;
    return key;
}

// An empty message gives the fallback reason.
std::string orFallback(const std::string& message, const char* fallback) {
    return message.empty() ? std::string(fallback) : message;
}

// Writes the quoted key and the colon; the caller then writes the value.
void openEntry(std::ostream& out, std::string_view key) {
    out << jsonQuote(key) << ':';
}

// Why a metric is missing: the status text and reason of the not-computed form.
using Missing = PartAbsence;

// Writes the entries of one "metrics" object with the separating commas.
class MetricEntries {
public:
    explicit MetricEntries(std::ostream& out) : out_(out) {}

    // A non-finite value becomes an unavailable entry by way of writeMetricComputed.
    void number(std::string_view key, std::string_view unit, double value) {
        writeMetricComputed(next(), key, unit, value);
    }
    // Counts are printed as plain integers with no finiteness check.
    void count(std::string_view key, std::uint64_t value) {
        openEntry(next(), key);
        out_ << "{\"status\":\"computed\",\"value\":" << value << ",\"unit\":\"count\"}";
    }
    // A computed entry whose value is null, which is distinct from a missing entry that carries a
    // reason.
    void null(std::string_view key) {
        openEntry(next(), key);
        out_ << "{\"status\":\"computed\",\"value\":null}";
    }
    void boolean(std::string_view key, bool value) {
        openEntry(next(), key);
        out_ << "{\"status\":\"computed\",\"value\":" << (value ? "true" : "false") << '}';
    }
    // The json text is inserted verbatim, so it must already be one valid JSON value.
    void object(std::string_view key, const std::string& json) {
        openEntry(next(), key);
        out_ << "{\"status\":\"computed\",\"value\":" << json << '}';
    }
    // Negative and non-finite ratios give a computed null rather than a missing entry.
    void ratio(std::string_view key, double value) { writeMetricRatio(next(), key, value); }
    void missing(std::string_view key, const Missing& why) {
        writeMetricUnavailable(next(), key, why.status, why.reason);
    }

private:
    // Writes the separating comma before every entry except the first.
    std::ostream& next() {
        if (!first_) {
            out_ << ',';
        }
        first_ = false;
        return out_;
    }

    // Holds only a reference, so the stream must outlive this object.
    std::ostream& out_;
    bool first_ = true;
};

bool analyse(const MeshModel& model) {
    return model.toolKind == ToolKind::analyse;
}

// Maps the stage result's status through the metric status table, and uses its message, or the
// fallback, as the reason.
Missing stageMissing(const MeshModel& model, AnalysisStage stage, const char* fallback) {
    const StageResult& result = stageResultAt(model, stage);
    return {metricStatusName(static_cast<std::int64_t>(result.status)),
            orFallback(result.message, fallback)};
}

std::string manufacturingReason(const MeshModel& model) {
    return orFallback(model.manufacturingMessage, "manufacturing_metrics_unavailable");
}

// The identity of the mesh the analysis ran on, chosen by the same flag that names the analysis
// mesh.
const MeshIdentity& analysisIdentity(const MeshModel& model) {
    return model.analysisUsesAcceptedMesh ? model.repairState.acceptedIdentity
                                          : model.repairState.sourceIdentity;
}

void writeTopologyGroup(MetricEntries& e, const MeshModel& model) {
    // A failed or not-run topology stage makes all four topology keys missing, with the stage's
    // own status and reason.
    if (!stageRanWithSuccess(model, AnalysisStage::topology)) {
        const Missing why =
            stageMissing(model, AnalysisStage::topology, "topology_stage_unavailable");
        for (const char* key : {"volume", "area", "numTrappedVol", "numNmEdges"}) {
            e.missing(key, why);
        }
        return;
    }
    const SessionResults& results = sessionResults(model.analysisSession);
    const MeshRepairStatus& status = model.repairState.status;
    double volume = results.topology.netVolume;
    // The final gate measured the accepted mesh with its cavities wound inward;
    // its volume holds only while the analysis ran on that very mesh.
    if (status.acceptedByFinalGate && analysisIdentity(model) == status.accepted) {
        // An empty material volume becomes NaN here, and so is reported as
        // topology_volume_non_finite below.
        volume = status.materialVolume.value_or(std::numeric_limits<double>::quiet_NaN());
    }
    if (isFiniteNumber(volume)) {
        e.number("volume", kCm3, volume);
    } else {
        e.missing("volume", {"unavailable", "topology_volume_non_finite"});
    }
    // An area of zero still counts as computed; only negative or non-finite areas go missing.
    if (isNonNegative(results.faceMetrics.totalArea)) {
        e.number("area", kCm2, results.faceMetrics.totalArea);
    } else {
        e.missing("area", {"unavailable", "face_metrics_unavailable"});
    }
    e.count("numTrappedVol", results.topology.trappedVolumeCount);
    // The count of non-manifold edges is the size of the edge list.
    e.count("numNmEdges", results.topology.nonManifoldEdges.size());
}

void writeBodyCount(MetricEntries& e, const MeshModel& model) {
    // Three cases: ownership ran and succeeded, ran and failed, or never ran.
    if (model.ownershipRan && model.ownershipOk) {
        // A success with zero valid volumes is written as a computed null, not as a count of 0.
        if (model.ownership.validVolumeCount != 0) {
            e.count("numBody", model.ownership.validVolumeCount);
        } else {
            e.null("numBody");
        }
    } else if (model.ownershipRan) {
        e.missing("numBody", {"unavailable", orFallback(model.ownershipMessage,
                                                        "material-body ownership is unavailable")});
    } else {
        // When ownership never ran, the reason shows whether topology itself was missing.
        e.missing("numBody", {"unavailable", stageRanWithSuccess(model, AnalysisStage::topology)
                                                 ? "containment_not_run"
                                                 : "topology_unavailable"});
    }
}

void writeThicknessGroup(MetricEntries& e, const MeshModel& model) {
    constexpr std::array<const char*, 5> keys{"minWallthickness", "minGap", "dominantWallThickness",
                                              "isSheet", "thicknessGapQualityJson"};
    // Set only in the two failing branches; the success branch returns before the loop that uses
    // it.
    Missing why;
    if (!analyse(model)) {
        // A non-analyse profile skips these metrics whatever the state of the stage.
        why = {"skipped", kProfileSubset};
    } else if (!stageRanWithSuccess(model, AnalysisStage::thicknessGap)) {
        why = stageMissing(model, AnalysisStage::thicknessGap, "thickness_gap_stage_unavailable");
    } else {
        const ThicknessGapResult& t = sessionResults(model.analysisSession).thicknessGap;
        // A non-positive minimum thickness is written as missing, whereas a non-positive gap or
        // dominant thickness below is a computed null.
        if (isPositive(t.minThickness)) {
            e.number(keys[0], kMm, t.minThickness);
        } else {
            e.missing(keys[0], {"unavailable", "wall_thickness_unavailable"});
        }
        if (isPositive(t.minGap)) {
            e.number(keys[1], kMm, t.minGap);
        } else {
            e.null(keys[1]);
        }
        if (isPositive(t.dominantWallThickness)) {
            e.number(keys[2], kMm, t.dominantWallThickness);
        } else {
            e.null(keys[2]);
        }
        e.boolean(keys[3], t.isSheet);
        const ThicknessGapOptions& options = model.options;
        // The quality object is built from both evidence sets, the options and the face count of
        // the analysis mesh.
        e.object(keys[4], writeThicknessGapQualityJson(t.thicknessEvidence, t.gapEvidence, options,
                                                       analysisMesh(model).faces.size()));
        return;
    }
    for (const char* key : keys) {
        e.missing(key, why);
    }
}

void writeFaceAreaGroup(MetricEntries& e, const MeshModel& model) {
    // Without manufacturing metrics, every face-area key is missing with one reason, including the
    // two ratios that come from thickness-gap. The reason is skipped for a non-analyse profile;
    // otherwise it is failed if manufacturing ran and unavailable if it did not.
    if (!model.manufacturingOk) {
        const Missing why = !analyse(model)
                                ? Missing{"skipped", kProfileSubset}
                                : Missing{model.manufacturingRan ? "failed" : "unavailable",
                                          manufacturingReason(model)};
        for (const char* direction : kDirections) {
            e.missing(metricKey("axisFaceArea", direction), why);
        }
        for (const char* axis : kAxes) {
            e.missing(metricKey("wallFaceArea", axis), why);
            e.missing(metricKey("freeformFaceArea", axis), why);
        }
        for (const char* key : {"planarFaceArea", "curvedFaceArea", "maxPlaneArea",
                                "thinFaceAreaRatio", "narrowGapAreaRatio", "minInnerRadius"}) {
            e.missing(key, why);
        }
        return;
    }
    const FaceMetrics& f = model.manufacturing.faceMetrics;
    for (std::size_t d = 0; d < kDirections.size(); ++d) {
        e.number(metricKey("axisFaceArea", kDirections[d]), kCm2, f.axisFaceArea[d]);
    }
    for (std::size_t a = 0; a < kAxes.size(); ++a) {
        e.number(metricKey("wallFaceArea", kAxes[a]), kCm2, f.wallFaceArea[a]);
        e.number(metricKey("freeformFaceArea", kAxes[a]), kCm2, f.freeformFaceArea[a]);
    }
    e.number("planarFaceArea", kCm2, f.planarFaceArea);
    e.number("curvedFaceArea", kCm2, f.curvedFaceArea);
    e.number("maxPlaneArea", kCm2, f.maxPlaneArea);
    // The two ratios come from the thickness-gap stage, so without that stage they are computed
    // nulls even though the face areas exist.
    if (stageRanWithSuccess(model, AnalysisStage::thicknessGap)) {
        const ThicknessGapResult& t = sessionResults(model.analysisSession).thicknessGap;
        e.ratio("thinFaceAreaRatio", t.thinFaceAreaRatio);
        e.ratio("narrowGapAreaRatio", t.narrowGapAreaRatio);
    } else {
        e.null("thinFaceAreaRatio");
        e.null("narrowGapAreaRatio");
    }
    e.number("minInnerRadius", kMm, f.minInnerRadius);
}

// Writes a count and a length under one rule. Precedence is profile, then manufacturing, then the
// part's own absence, and a missing pair always shares one reason.
void writeMetricPair(MetricEntries& e, const MeshModel& model, const char* countKey,
                     std::uint64_t count, const char* lengthKey, double length,
                     const Missing* partWhy) {
    Missing why;
    if (!analyse(model)) {
        why = {"skipped", kProfileSubset};
    } else if (!model.manufacturingOk) {
        // Unlike the face-area group, manufacturing that never ran also reads as failed here.
        why = {"failed", manufacturingReason(model)};
    } else if (partWhy != nullptr) {
        why = *partWhy;
    } else {
        e.count(countKey, count);
        e.number(lengthKey, kMm, length);
        return;
    }
    e.missing(countKey, why);
    e.missing(lengthKey, why);
}

void writeCornerAndEdgeGroup(MetricEntries& e, const MeshModel& model) {
    const ManufacturingResult& m = model.manufacturing;
    // A present optional means the part is absent. Its address is passed only while the optional
    // is alive in this scope.
    const std::optional<Missing> cornersWhy = innerCornersAbsence(model);
    writeMetricPair(e, model, "innerCornerCount", m.innerCorners.summary.warnedCount,
                    "innerCornerLen", m.innerCorners.summary.warnedLen,
                    cornersWhy ? &*cornersWhy : nullptr);
    const std::optional<Missing> edgesWhy = sharpEdgesAbsence(model);
    writeMetricPair(e, model, "sharpEdgeCount", m.sharpEdges.chainCount, "sharpEdgeLen",
                    m.sharpEdges.chainLen, edgesWhy ? &*edgesWhy : nullptr);
}

void writeAxialGroup(MetricEntries& e, const MeshModel& model) {
    // Writes the same keys, in the same order, as the success path below, each with one shared
    // reason.
    if (!analyse(model) || !model.manufacturingOk) {
        const Missing why = !analyse(model) ? Missing{"skipped", kProfileSubset}
                                            : Missing{"failed", manufacturingReason(model)};
        e.missing("axialCornerLenSharp", why);
        for (const char* bin : kDiameterBins) {
            e.missing(metricKey("axialCornerLenDia", bin), why);
        }
        for (const char* key : {"axialCornerDeepLen", "axialFilletMaxDepthRatio",
                                "axialFilletMaxDepthMm", "axialFilletDeepCount"}) {
            e.missing(key, why);
        }
        for (const char* bin : kDiameterBins) {
            e.missing(metricKey("slotWallAreaDia", bin), why);
        }
        for (const char* bin : kDiameterBins) {
            e.missing(metricKey("slotMaxDepthDia", bin), why);
        }
        return;
    }
    const FaceMetrics& f = model.manufacturing.faceMetrics;
    e.number("axialCornerLenSharp", kMm, f.axialCornerLenSharp);
    for (std::size_t b = 0; b < kDiameterBins.size(); ++b) {
        e.number(metricKey("axialCornerLenDia", kDiameterBins[b]), kMm, f.axialCornerLenDia[b]);
    }
    e.number("axialCornerDeepLen", kMm, f.axialCornerDeepLen);
    e.number("axialFilletMaxDepthRatio", kRatio, f.axialFilletMaxDepthRatio);
    e.number("axialFilletMaxDepthMm", kMm, f.axialFilletMaxDepthMm);
    e.count("axialFilletDeepCount", f.axialFilletDeepCount);
    // A zero slot flag makes every slot key a computed null rather than a number.
    const bool slots = f.slotsComputed != 0;
    for (std::size_t b = 0; b < kDiameterBins.size(); ++b) {
        const std::string key = metricKey("slotWallAreaDia", kDiameterBins[b]);
        if (slots) {
            e.number(key, kCm2, f.slotWallAreaDia[b]);
        } else {
            e.null(key);
        }
    }
    for (std::size_t b = 0; b < kDiameterBins.size(); ++b) {
        const std::string key = metricKey("slotMaxDepthDia", kDiameterBins[b]);
        if (slots) {
            e.number(key, kMm, f.slotMaxDepthDia[b]);
        } else {
            e.null(key);
        }
    }
}

// Written as a value only for the analyse profile with manufacturing success; otherwise it is
// skipped or failed.
void writeFaceOrientationGroup(MetricEntries& e, const MeshModel& model) {
    if (!analyse(model)) {
        e.missing("faceOrientationJson", {"skipped", kProfileSubset});
    } else if (model.manufacturingOk) {
        e.object("faceOrientationJson", writeFaceOrientationJson(model));
    } else {
        e.missing("faceOrientationJson", {"failed", manufacturingReason(model)});
    }
}

// Entries whose status never depends on the run.
void writeFixedGroup(MetricEntries& e) {
    e.missing("obbTransform", {"unavailable", "mesh_engine_uses_face_frame"});
    e.missing("holeCounts", {"skipped", "step_source_only"});
    e.missing("numSegment", {"skipped", "retired_metric"});
}

// The volume columns of either source, in the manifest's key order.
struct VolumeColumns {
    // The six-slot arrays follow kDirections and the three-slot array follows kAxes.
    std::array<double, 6> cavity{};
    std::array<double, 6> support{};
    std::array<double, 6> process{};
    std::array<double, 3> penetrate{};
    double undercut = 0.0;
    std::int32_t processDirectionCount = 0;
};

// Works for any type that has these six members. The brace order must match the field order of
// VolumeColumns.
template <typename Volumes>
VolumeColumns columnsOf(const Volumes& v) {
    return {v.cavityVol,    v.supportVol,  v.processVol,
            v.penetrateVol, v.undercutVol, v.processDirectionCount};
}

void writeVolumeGroup(MetricEntries& e, const MeshModel& model) {
    const VolumeColumnsSource source = volumeColumnsSource(model);
    // toolUnreachableVol exists only in the grid source, so it is missing both when no source is
    // available and under the directional fallback.
    const Missing gridOnly{"unavailable", "volume_grid_only_metric"};
    if (source == VolumeColumnsSource::unavailable) {
        // The reason comes from the volume grid's message whichever source was tried.
        const Missing why{"unavailable",
                          orFallback(model.volumeGridMessage, "volume_grid_unavailable")};
        for (const char* direction : kDirections) {
            e.missing(metricKey("cavityVol", direction), why);
            e.missing(metricKey("supportVol", direction), why);
            e.missing(metricKey("processVol", direction), why);
        }
        for (const char* key : {"penetrateVolX", "penetrateVolY", "penetrateVolZ", "undercutVol",
                                "processDirectionCount"}) {
            e.missing(key, why);
        }
        e.missing("toolUnreachableVol", gridOnly);
        return;
    }
    const bool grid = source == VolumeColumnsSource::volumeGrid;
    // Both sources are copied into one layout so that the writing below is shared.
    const VolumeColumns c =
        grid ? columnsOf(model.volumeGrid.grid)
             : columnsOf(sessionResults(model.analysisSession).directionalVolumes);
    for (std::size_t d = 0; d < kDirections.size(); ++d) {
        e.number(metricKey("cavityVol", kDirections[d]), kCm3, c.cavity[d]);
        e.number(metricKey("supportVol", kDirections[d]), kCm3, c.support[d]);
        e.number(metricKey("processVol", kDirections[d]), kCm3, c.process[d]);
    }
    for (std::size_t a = 0; a < kAxes.size(); ++a) {
        e.number(metricKey("penetrateVol", kAxes[a]), kCm3, c.penetrate[a]);
    }
    e.number("undercutVol", kCm3, c.undercut);
    e.count("processDirectionCount", static_cast<std::uint64_t>(c.processDirectionCount));
    if (grid) {
        e.number("toolUnreachableVol", kCm3, model.volumeGrid.grid.toolUnreachableVol);
    } else {
        e.missing("toolUnreachableVol", gridOnly);
    }
}

}  // namespace

// A non-finite value becomes an unavailable entry whose reason is the key plus "_non_finite"; for
// example, "volume" gives "volume_non_finite".
void writeMetricComputed(std::ostream& out, std::string_view key, std::string_view unit,
                         double value) {
    if (!isFiniteNumber(value)) {
        writeMetricUnavailable(out, key, "unavailable", metricKey(key, "_non_finite"));
        return;
    }
    openEntry(out, key);
    out << "{\"status\":\"computed\",\"value\":" << jsonNumber(value)
        << ",\"unit\":" << jsonQuote(unit) << '}';
}

void writeMetricUnavailable(std::ostream& out, std::string_view key, std::string_view status,
                            std::string_view reason) {
    openEntry(out, key);
    out << "{\"status\":" << jsonQuote(status) << ",\"reason\":" << jsonQuote(reason) << '}';
}

// Zero (including -0) and positive finite values are written as computed ratios; anything else is
// a computed null.
void writeMetricRatio(std::ostream& out, std::string_view key, double value) {
    if (isNonNegative(value)) {
        writeMetricComputed(out, key, kRatio, value);
    } else {
        openEntry(out, key);
        out << "{\"status\":\"computed\",\"value\":null}";
    }
}

// Writes into braces the caller has already opened; the first entry gets no leading comma.
void writeManifestMetrics(std::ostream& out, const MeshModel& model) {
    MetricEntries entries(out);
    writeTopologyGroup(entries, model);
    writeBodyCount(entries, model);
    writeThicknessGroup(entries, model);
    writeFaceAreaGroup(entries, model);
    writeCornerAndEdgeGroup(entries, model);
    writeAxialGroup(entries, model);
    writeFaceOrientationGroup(entries, model);
    writeFixedGroup(entries);
    writeVolumeGroup(entries, model);
}

}  // namespace vantrel
