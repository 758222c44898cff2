/*
 * Projects a mesh onto a frame's axis rows and prepares an analysis session in the
 * source-face-normal frame. The one projection helper feeds both the extent measurement and the
 * frame transform, and both refuse a non-finite projection before writing any output. For an
 * unprepared session, prepareManufacturingFrame projects the mesh with a default Mat3 into flat
 * form and computes the face frame from that. It then writes the frame's axes into the options and
 * calls prepare. Only after prepare succeeds does it label the face metrics' axis source.
 */
#include "analysis/manufacturing/manufacturing_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "analysis/session/session_prepare.h"
#include "meshcore/vec3_math.h"

namespace vantrel {
namespace {

// A frame's coordinates of p: fma(z, a.z, fma(x, a.x, y * a.y)) per axis row a.
Vec3 project(const Vec3& p, const Mat3& axes) {
    // Each coordinate is the dot product of p with one axis row, so for orthonormal rows this
    // rotates p into the frame.
    return {fmaDot(p, axes.x), fmaDot(p, axes.y), fmaDot(p, axes.z)};
}

bool isFinite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The face frame reads its corners without checking the indices.
bool indicesInRange(const IndexedMesh& mesh) {
    const std::size_t n = mesh.vertices.size();
    return std::all_of(mesh.faces.begin(), mesh.faces.end(),
                       [n](const Face& f) { return f[0] < n && f[1] < n && f[2] < n; });
}

}  // namespace

Mat3 faceFrameAxes(const FaceFrame& frame) {
    return frame.axes;
}

bool computeFaceFrameExtents(const std::vector<Vec3>& vertices, const Mat3& axes, Vec3& extents) {
    if (vertices.empty()) {
        return false;
    }
    // Seeding the box from the first projection avoids infinite sentinels; the loop projects
    // vertex 0 again, which leaves lo and hi unchanged.
    Vec3 lo = project(vertices.front(), axes);
    if (!isFinite(lo)) {
        return false;
    }
    Vec3 hi = lo;
    for (const Vec3& p : vertices) {
        const Vec3 q = project(p, axes);
        if (!isFinite(q)) {
            return false;
        }
        lo = {std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z)};
        hi = {std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z)};
    }
    // For example, x projections spanning -2 to 3 give e.x = 5, while a mesh lying in one plane
    // gives 0 on that axis and fails below.
    const Vec3 e = vecSub(hi, lo);
    for (const double d : {e.x, e.y, e.z}) {
        // The negated test also rejects NaN.
        if (!(std::isfinite(d) && d > 0.0)) {
            return false;
        }
    }
    extents = e;
    return true;
}

bool transformToFrame(const IndexedMesh& mesh, const Mat3& axes, FlatIndexedMesh& out,
                      Bounds3& bounds, Transform3x4& transform, bool flipWinding) {
    if (mesh.vertices.empty()) {
        return false;
    }
    // Built in a local so that a failure part way through leaves every output untouched.
    std::vector<Vec3> vertices;
    vertices.reserve(mesh.vertices.size());
    for (const Vec3& p : mesh.vertices) {
        const Vec3 q = project(p, axes);
        if (!isFinite(q)) {
            return false;
        }
        vertices.push_back(q);
    }
    Bounds3 box{vertices.front(), vertices.front()};
    for (const Vec3& q : vertices) {
        box.min = {std::min(box.min.x, q.x), std::min(box.min.y, q.y), std::min(box.min.z, q.z)};
        box.max = {std::max(box.max.x, q.x), std::max(box.max.y, q.y), std::max(box.max.z, q.z)};
    }
    std::vector<std::uint64_t> indices;
    indices.reserve(mesh.faces.size() * 3);
    for (const Face& f : mesh.faces) {
        indices.push_back(f[0]);
        // Swapping the second and third corners reverses the winding, and with it the normal: face
        // (0, 1, 2) becomes (0, 2, 1).
        indices.push_back(flipWinding ? f[2] : f[1]);
        indices.push_back(flipWinding ? f[1] : f[2]);
    }
    bounds = box;
    // The transpose of the projection rows; for orthonormal axes the transpose is the inverse, so
    // these columns map frame coordinates back.
    transform.m = {{
        {axes.x.x, axes.y.x, axes.z.x, 0.0},
        {axes.x.y, axes.y.y, axes.z.y, 0.0},
        {axes.x.z, axes.y.z, axes.z.z, 0.0},
    }};
    out.vertices = std::move(vertices);
    out.indices = std::move(indices);
    return true;
}

AnalysisResult prepareManufacturingFrame(AnalysisSession& session, const IndexedMesh& mesh,
                                         AnalysisOptions& options, FaceFrame& frame) {
    if (!isPrepared(session)) {
        FlatIndexedMesh flat;
        Bounds3 bounds;
        Transform3x4 transform;
        if (!transformToFrame(mesh, Mat3{}, flat, bounds, transform, false)) {
            return {false, "analysis mesh is unavailable for manufacturing frame"};
        }
        // An index past the vertices is left for prepare to refuse; the frame would read past
        // the vertex sequence.
        if (indicesInRange(mesh)) {
            const AnalysisResult r =
                computeFaceFrame(flat.vertices, flat.indices, FaceFrameOptions{}, frame);
            if (!r.ok) {
                frame.reason = r.message;
            }
        } else {
            // Resets the caller's frame so that no stale axes become the reference axes below.
            frame = FaceFrame{};
        }
        options.referenceAxes = frame.axes;
        options.referenceIsObb = 0;
        // 180 degrees is the top of the range metricsOptionsValid accepts for this angle.
        options.minFrameRotationDeg = 180.0;
    }
    const AnalysisResult prepared = prepare(session, mesh.vertices, mesh.faces, options);
    if (!prepared.ok) {
        return prepared;
    }
    // Set only after prepare succeeds, because prepare fills the results this label is written
    // into.
    sessionResults(session).faceMetrics.axisSource = "source_face_normal";
    return {true, ""};
}

}  // namespace vantrel
