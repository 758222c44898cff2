/*
 * Tracks the box around the points an overlay exports and writes it as a displaySummary block with
 * one focus target. When no point was taken, it writes a non-displayable summary instead. Callers
 * widen a DisplayBounds point by point with extendDisplayBounds, set pointCount themselves, and
 * then call writeDisplaySummary on the document stream.
 */
#include "artifacts/writers/display_summary.h"

#include <algorithm>

#include "common/json_text.h"

namespace vantrel {
namespace {

void writeXyz(std::ostream& stream, const char* key, double x, double y, double z) {
    stream << ",\"" << key << "\":{\"x\":" << x << ",\"y\":" << y << ",\"z\":" << z << '}';
}

}  // namespace

void extendDisplayBounds(DisplayBounds& bounds, const Vec3& point) {
    const std::array<double, 3> p{point.x, point.y, point.z};
    // The first point sets both corners, because comparing it against the zeroed defaults would
    // stretch the box to include the origin.
    if (!bounds.has) {
        bounds.min = p;
        bounds.max = p;
        bounds.has = true;
        return;
    }
    for (int i = 0; i < 3; ++i) {
        bounds.min[i] = std::min(bounds.min[i], p[i]);
        bounds.max[i] = std::max(bounds.max[i], p[i]);
    }
}

void writeDisplaySummary(std::ostream& stream, const DisplayBounds& bounds, const std::string& key,
                         const std::string& source, std::uint64_t defectCount, bool warning,
                         bool danger) {
    stream << ",\"displaySummary\":{\"schemaVersion\":1,\"displayable\":"
           << (bounds.has ? "true" : "false") << ",\"defectCount\":" << defectCount;
    if (!bounds.has) {
        // Without bounds, no focus target is written at all, only the reason.
        stream << ",\"missingGeometryReason\":\"geometry_unavailable\",\"focusTargets\":[]}";
        return;
    }
    stream << ",\"focusTargets\":[{\"key\":\"" << jsonEscape(key) << "\",\"source\":\""
           << jsonEscape(source) << '"';
    // warning wins when both flags are set; with neither set, no tone is written.
    if (warning) {
        stream << ",\"tone\":\"warning\"";
    } else if (danger) {
        stream << ",\"tone\":\"danger\"";
    }
    const auto& lo = bounds.min;
    const auto& hi = bounds.max;
    std::array<double, 3> center{};
    std::array<double, 3> size{};
    for (int i = 0; i < 3; ++i) {
        // For x running from -2 to 6, the center is 2 and the size is 8.
        center[i] = (hi[i] + lo[i]) * 0.5;
        size[i] = hi[i] - lo[i];
    }
    stream << ",\"bounds\":{\"center\":{\"x\":" << center[0] << ",\"y\":" << center[1]
           << ",\"z\":" << center[2] << '}';
    writeXyz(stream, "min", lo[0], lo[1], lo[2]);
    writeXyz(stream, "max", hi[0], hi[1], hi[2]);
    writeXyz(stream, "size", size[0], size[1], size[2]);
    // maxSize is the largest side of the box: sizes 8, 3 and 5 give 8.
    double maxSize = size[0];
    if (maxSize < size[1]) {
        maxSize = size[1];
    }
    if (maxSize < size[2]) {
        maxSize = size[2];
    }
    // pointCount is written exactly as the caller set it; extendDisplayBounds never changes it.
    stream << ",\"maxSize\":" << maxSize << ",\"pointCount\":" << bounds.pointCount << "}}]}";
}

}  // namespace vantrel
