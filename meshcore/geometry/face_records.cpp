/*
 * Computes per-face geometry for a triangle mesh. buildFaceRecords stores each face's unit normal,
 * area and centroid. buildFaceAreas stores only the area. meshSignedVolume sums one signed
 * tetrahedron volume per face. Both builders take the cross product (B - A) x (C - A) and its
 * length from the two local helpers. On the first face naming an index past the vertex array, they
 * pad the output to one entry per face and return a failure; the volume skips such faces instead.
 */
#include "meshcore/geometry/face_records.h"

#include <cmath>

#include "meshcore/fma_clones.h"

namespace vantrel {
namespace {

// (B - A) x (C - A).
Vec3 faceCross(const Vec3& a, const Vec3& b, const Vec3& c) {
    const Vec3 e1{b.x - a.x, b.y - a.y, b.z - a.z};
    const Vec3 e2{c.x - a.x, c.y - a.y, c.z - a.z};
    // Each fma keeps one product unrounded, so cancellation between two nearly equal products
    // loses less precision.
    return Vec3{std::fma(e1.y, e2.z, -(e1.z * e2.y)), std::fma(e1.z, e2.x, -(e1.x * e2.z)),
                std::fma(e1.x, e2.y, -(e1.y * e2.x))};
}

double crossLength(const Vec3& n) {
    return std::sqrt(std::fma(n.z, n.z, std::fma(n.x, n.x, n.y * n.y)));
}

}  // namespace

VANTREL_FMA_CLONES AnalysisResult buildFaceRecords(const std::vector<Vec3>& vertices,
                                                   const std::vector<Face>& faces,
                                                   std::vector<FaceRecord>& records) {
    // Each record is written once, in order, rather than zeroed first: on a large mesh the
    // zeroing pass costs as much memory traffic as the records themselves.
    records.clear();
    records.reserve(faces.size());
    const std::size_t vertexCount = vertices.size();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const Face& f = faces[i];
        if (f[0] >= vertexCount || f[1] >= vertexCount || f[2] >= vertexCount) {
            // Pads with default-constructed records, so callers still get exactly faces.size()
            // entries.
            records.resize(faces.size());
            return makeResult(false, "face references out-of-range vertex index");
        }
        const Vec3& a = vertices[f[0]];
        const Vec3& b = vertices[f[1]];
        const Vec3& c = vertices[f[2]];
        const Vec3 n = faceCross(a, b, c);
        const double len = crossLength(n);
        FaceRecord& r = records.emplace_back();
        // The cross length is twice the triangle area. For a=(0,0,0), b=(2,0,0), c=(0,3,0),
        // n=(0,0,6), so len=6, area=3 and normal=(0,0,1).
        r.area = len * 0.5;
        // A NaN length fails the test as well and leaves the zero normal.
        if (len > 0.0) {
            const double inv = 1.0 / len;
            r.normal = Vec3{n.x * inv, n.y * inv, n.z * inv};
        }
        constexpr double kThird = 1.0 / 3.0;
        r.centroid = Vec3{((a.x + b.x) + c.x) * kThird, ((a.y + b.y) + c.y) * kThird,
                          ((a.z + b.z) + c.z) * kThird};
    }
    return makeResult(true, "");
}

VANTREL_FMA_CLONES AnalysisResult buildFaceAreas(const std::vector<Vec3>& vertices,
                                                 const std::vector<Face>& faces,
                                                 std::vector<double>& areas) {
    areas.clear();
    areas.reserve(faces.size());
    const std::size_t vertexCount = vertices.size();
    for (std::size_t i = 0; i < faces.size(); ++i) {
        const Face& f = faces[i];
        if (f[0] >= vertexCount || f[1] >= vertexCount || f[2] >= vertexCount) {
            // Same padding rule as buildFaceRecords, with 0.0 for the unreached faces.
            areas.resize(faces.size(), 0.0);
            return makeResult(false, "face references out-of-range vertex index");
        }
        areas.push_back(crossLength(faceCross(vertices[f[0]], vertices[f[1]], vertices[f[2]])) *
                        0.5);
    }
    return makeResult(true, "");
}

VANTREL_FMA_CLONES double meshSignedVolume(const std::vector<Vec3>& vertices,
                                           const std::vector<Face>& faces) {
    const std::size_t vertexCount = vertices.size();
    double sum = 0.0;
    for (const Face& f : faces) {
        if (f[0] >= vertexCount || f[1] >= vertexCount || f[2] >= vertexCount) {
            continue;
        }
        const Vec3& a = vertices[f[0]];
        const Vec3& b = vertices[f[1]];
        const Vec3& c = vertices[f[2]];
        const double x = std::fma(b.y, c.z, -(b.z * c.y));
        const double y = std::fma(b.z, c.x, -(b.x * c.z));
        const double z = std::fma(b.x, c.y, -(b.y * c.x));
        // This is a . (b x c), six times the signed volume of the tetrahedron spanned by the
        // origin and the face. On a closed mesh the origin terms cancel.
        sum += std::fma(a.z, z, std::fma(a.x, x, a.y * y));
    }
    // An empty face list gives 0.
    return sum / 6.0;
}

}  // namespace vantrel
