/*
 * Builds closed triangle meshes from 2D loops by stacking rings of loop vertices at given heights,
 * joining rings with side walls and closing them with fan caps or with annuli between an outer and
 * an inner loop. addFaceFacing chooses each triangle's winding from the direction its normal
 * should point, so the builders give a direction instead of ordering vertices. The named shapes
 * are thin wrappers that pass rectangle, circle and rounded-rectangle loops to makePrism or
 * makeHoledPrism.
 */
#include "tests/support/solid_meshes.h"

#include <cmath>
#include <cstdint>

namespace vantrel::testmesh {
namespace {

constexpr double kPi = 3.141592653589793;

std::uint64_t addRing(IndexedMesh& m, const Loop& loop, double z) {
    // Loop point k lands at index first + k, which the wall, fan and annulus builders rely on.
    const auto first = static_cast<std::uint64_t>(m.vertices.size());
    for (const Point2& p : loop) {
        m.vertices.push_back({p.x, p.y, z});
    }
    return first;
}

// Side walls between two rings of one loop; `outward` +1 faces away from the
// loop's inside (an outer wall), -1 into it (a hole wall).
void addWalls(IndexedMesh& m, const Loop& loop, std::uint64_t bottom, std::uint64_t top,
              double outward) {
    const std::size_t n = loop.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = (i + 1) % n;
        // The edge direction turned by -90 degrees, which points out of a counter-clockwise loop:
        // the edge (0, 0) -> (1, 0) with outward +1 gives (0, -1, 0), away from a loop lying above
        // that edge.
        const Vec3 want{outward * (loop[j].y - loop[i].y), -outward * (loop[j].x - loop[i].x), 0.0};
        // Each quad is split along the diagonal from bottom i to top j.
        addFaceFacing(m, bottom + i, bottom + j, top + j, want);
        addFaceFacing(m, bottom + i, top + j, top + i, want);
    }
}

void addFan(IndexedMesh& m, std::size_t count, std::uint64_t first, double up) {
    // count - 2 triangles from the ring's first vertex, none when count < 3; a rectangle gives (0,
    // 1, 2) and (0, 2, 3).
    for (std::size_t i = 1; i + 1 < count; ++i) {
        addFaceFacing(m, first, first + i, first + i + 1, {0.0, 0.0, up});
    }
}

double angleOf(const Point2& p, const Point2& c) {
    return std::atan2(p.y - c.y, p.x - c.x);
}

// Angle of `a` unwrapped into [start, start + 2 pi).
double unwrap(double a, double start) {
    // Example: a = -3 with start = 0 becomes -3 + 2 pi, about 3.283.
    while (a < start) {
        a += 2.0 * kPi;
    }
    while (a >= start + 2.0 * kPi) {
        a -= 2.0 * kPi;
    }
    return a;
}

// The flat ring between two loops: every outer edge is joined to the inner
// vertex facing its middle, every inner edge to the outer vertex facing its
// middle, in order of those middles' angles around the common centre.
void addAnnulus(IndexedMesh& m, const Loop& outer, std::uint64_t outerRing, const Loop& inner,
                std::uint64_t innerRing, double up) {
    // The common centre is the mean of the inner loop's points.
    Point2 c;
    for (const Point2& p : inner) {
        c.x += p.x / static_cast<double>(inner.size());
        c.y += p.y / static_cast<double>(inner.size());
    }
    const std::size_t no = outer.size();
    const std::size_t ni = inner.size();
    const auto mid = [&](const Loop& l, std::size_t i) {
        const Point2& a = l[i % l.size()];
        const Point2& b = l[(i + 1) % l.size()];
        return angleOf({(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}, c);
    };
    // Every angle is unwrapped into [start, start + 2 pi), so the walk below goes once around from
    // outer edge 0.
    const double start = mid(outer, 0);
    // The inner edge whose middle comes first at or after the first outer edge's.
    std::size_t s = 0;
    for (std::size_t j = 1; j < ni; ++j) {
        if (unwrap(mid(inner, j), start) < unwrap(mid(inner, s), start)) {
            s = j;
        }
    }
    std::size_t i = 0;
    std::size_t j = 0;
    // A merge of the two edge sequences by middle angle, with ties going to the outer edge, giving
    // no + ni triangles; two aligned squares both start at -90 degrees and alternate outer, inner,
    // for eight triangles.
    while (i < no || j < ni) {
        // 1e300 makes the other loop's remaining edges go first once one loop is used up.
        const double ko = i < no ? unwrap(mid(outer, i), start) : 1e300;
        const double ki = j < ni ? unwrap(mid(inner, s + j), start) : 1e300;
        const std::uint64_t oi = outerRing + i % no;
        const std::uint64_t ii = innerRing + (s + j) % ni;
        if (ko <= ki) {
            // An outer edge closes with the current inner vertex, an inner edge (below) with the
            // current outer vertex.
            addFaceFacing(m, oi, outerRing + (i + 1) % no, ii, {0.0, 0.0, up});
            ++i;
        } else {
            addFaceFacing(m, oi, innerRing + (s + j + 1) % ni, ii, {0.0, 0.0, up});
            ++j;
        }
    }
}

}  // namespace

std::uint64_t addVertex(IndexedMesh& mesh, double x, double y, double z) {
    mesh.vertices.push_back({x, y, z});
    return mesh.vertices.size() - 1;
}

void addFaceFacing(IndexedMesh& m, std::uint64_t a, std::uint64_t b, std::uint64_t c,
                   const Vec3& want) {
    const Vec3& p = m.vertices[a];
    const Vec3& q = m.vertices[b];
    const Vec3& r = m.vertices[c];
    const Vec3 e1{q.x - p.x, q.y - p.y, q.z - p.z};
    const Vec3 e2{r.x - p.x, r.y - p.y, r.z - p.z};
    // The normal is (q - p) x (r - p); when it points against want, b and c are swapped, and a
    // zero-area triangle keeps its order.
    const Vec3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
    if (n.x * want.x + n.y * want.y + n.z * want.z >= 0.0) {
        m.faces.push_back({a, b, c});
    } else {
        m.faces.push_back({a, c, b});
    }
}

Loop rectangleLoop(double xMin, double yMin, double xMax, double yMax) {
    // Counter-clockwise from the corner (xMin, yMin).
    return {{xMin, yMin}, {xMax, yMin}, {xMax, yMax}, {xMin, yMax}};
}

Loop circleLoop(double cx, double cy, double radius, int segments, double phase) {
    Loop l;
    for (int i = 0; i < segments; ++i) {
        // Counter-clockwise for a positive segment count.
        const double a = phase + 2.0 * kPi * i / segments;
        l.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
    return l;
}

Loop roundedRectangleLoop(double xMin, double yMin, double xMax, double yMax, double radius,
                          int segmentsPerCorner) {
    const Point2 centres[4] = {{xMax - radius, yMin + radius},
                               {xMax - radius, yMax - radius},
                               {xMin + radius, yMax - radius},
                               {xMin + radius, yMin + radius}};
    Loop l;
    for (int k = 0; k < 4; ++k) {
        // Corner k's arc starts at -90 + 90 k degrees: the bottom-right arc runs from -90 to 0,
        // the top-right from 0 to 90, and so on.
        const double a0 = -0.5 * kPi + 0.5 * kPi * k;
        // segmentsPerCorner + 1 points per arc; the straight sides are the chords between one
        // arc's end and the next arc's start.
        for (int i = 0; i <= segmentsPerCorner; ++i) {
            const double a = a0 + 0.5 * kPi * i / segmentsPerCorner;
            l.push_back({centres[k].x + radius * std::cos(a), centres[k].y + radius * std::sin(a)});
        }
    }
    return l;
}

IndexedMesh makePrism(const Loop& loop, double z0, double z1) {
    IndexedMesh m;
    // Bottom ring at indices 0 to n - 1, top ring at n to 2n - 1; the bottom cap faces -z and the
    // top cap +z.
    const std::uint64_t bottom = addRing(m, loop, z0);
    const std::uint64_t top = addRing(m, loop, z1);
    addWalls(m, loop, bottom, top, 1.0);
    addFan(m, loop.size(), bottom, -1.0);
    addFan(m, loop.size(), top, 1.0);
    return m;
}

IndexedMesh makeHoledPrism(const Loop& outer, const Loop& inner, double zBottom, double zFloor,
                           double zTop) {
    IndexedMesh m;
    const std::uint64_t outerBottom = addRing(m, outer, zBottom);
    const std::uint64_t outerTop = addRing(m, outer, zTop);
    const std::uint64_t innerBottom = addRing(m, inner, zFloor);
    const std::uint64_t innerTop = addRing(m, inner, zTop);
    addWalls(m, outer, outerBottom, outerTop, 1.0);
    // -1 turns the hole walls to face into the hole, away from the material.
    addWalls(m, inner, innerBottom, innerTop, -1.0);
    addAnnulus(m, outer, outerTop, inner, innerTop, 1.0);
    // A through hole also needs an annulus underneath facing -z; a blind pocket gets a full outer
    // bottom fan facing -z and a floor fan at zFloor facing up into the pocket.
    if (zFloor == zBottom) {
        addAnnulus(m, outer, outerBottom, inner, innerBottom, -1.0);
    } else {
        addFan(m, outer.size(), outerBottom, -1.0);
        addFan(m, inner.size(), innerBottom, 1.0);
    }
    return m;
}

IndexedMesh makeBoxWithSquareHole() {
    return makeHoledPrism(rectangleLoop(-10, -10, 10, 10), rectangleLoop(-3, -3, 3, 3), 0, 0, 10);
}

IndexedMesh makeBoredBox(double radius, int segments) {
    return makeHoledPrism(rectangleLoop(-10, -10, 10, 10), circleLoop(0, 0, radius, segments), 0, 0,
                          10);
}

IndexedMesh makeCylinder(double radius, double height, int segments) {
    return makePrism(circleLoop(0, 0, radius, segments), 0, height);
}

IndexedMesh makeLBracket(double leg, double thickness, double height) {
    const Loop l = {{0, 0},           {leg, 0}, {leg, thickness}, {thickness, thickness},
                    {thickness, leg}, {0, leg}};
    return makePrism(l, 0, height);
}

IndexedMesh makeRoundedPocketBlock(double depth, double cornerRadius, int segmentsPerCorner) {
    // The pocket floor sits at 25 - depth: depth 10 puts it at z = 15.
    return makeHoledPrism(rectangleLoop(-20, -15, 20, 15),
                          roundedRectangleLoop(-10, -7, 10, 7, cornerRadius, segmentsPerCorner), 0,
                          25 - depth, 25);
}

}  // namespace vantrel::testmesh
