#include "meshcore/geometry/fan_pairs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "meshcore/geometry/containment_sweep.h"
#include "meshcore/geometry/triangle_pair.h"
#include "tests/support/benchmark_parts.h"
#include "tests/support/mesh_transforms.h"

namespace vantrel {
namespace {

using Class = TrianglePairClass;

struct Fans {
    std::vector<Vec3> vertices;  // vertex 0 is the apex
    std::vector<Face> faces;
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> second;
};

// Embeds a point of the fan's plane (u, w) at level h on `axis`.
Vec3 placed(int axis, double u, double w, double h) {
    return axis == 0 ? Vec3{h, u, w} : axis == 1 ? Vec3{u, h, w} : Vec3{u, w, h};
}

// A fan of `segments` around (cu, cw) of radius r; faces [from, to) go to the
// first group, [from2, to2) to the second; every face is wound alike unless
// `flip` reverses the odd ones.
Fans ringFan(int segments, int from, int to, int from2, int to2, int axis = 2, double r = 10.0,
             double cu = 0.0, double cw = 0.0, double h = 1.0, bool flip = false) {
    Fans f;
    const double pi = 3.14159265358979323846;
    f.vertices.push_back(placed(axis, cu, cw, h));
    for (int k = 0; k < segments; ++k) {
        const double a = 2.0 * pi * k / segments;
        f.vertices.push_back(placed(axis, cu + r * std::cos(a), cw + r * std::sin(a), h));
    }
    for (int k = 0; k < segments; ++k) {
        const std::uint64_t p = 1 + static_cast<std::uint64_t>(k);
        const std::uint64_t q = 1 + static_cast<std::uint64_t>((k + 1) % segments);
        f.faces.push_back(flip && k % 2 == 1 ? Face{0, q, p} : Face{0, p, q});
    }
    for (int k = from; k < to; ++k) {
        f.first.push_back(static_cast<std::uint32_t>(k % segments));
    }
    for (int k = from2; k < to2; ++k) {
        f.second.push_back(static_cast<std::uint32_t>(k % segments));
    }
    return f;
}

// Random faces around the apex in one plane, apex at a random corner.
Fans randomFans(std::uint32_t seed, bool overlapping) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> angle(0.0, 1.0);
    std::uniform_real_distribution<double> radius(0.01, 50.0);
    std::uniform_int_distribution<int> corner(0, 2);
    const double pi = 3.14159265358979323846;
    Fans f;
    f.vertices.push_back({3.0, -2.0, 0.25});
    const auto group = [&](double centre, double spread, std::vector<std::uint32_t>& list) {
        const int count = 1 + static_cast<int>(angle(rng) * 8);
        for (int k = 0; k < count; ++k) {
            const std::uint64_t base = f.vertices.size();
            for (int c = 0; c < 2; ++c) {
                const double a = 2.0 * pi * (centre + spread * (angle(rng) - 0.5));
                const double r = radius(rng);
                f.vertices.push_back({3.0 + r * std::cos(a), -2.0 + r * std::sin(a), 0.25});
            }
            // The apex at a random corner, the two others after it in order.
            Face face{0, 0, 0};
            const std::size_t apexCorner = static_cast<std::size_t>(corner(rng));
            std::uint64_t next = base;
            for (std::size_t s = 0; s < 3; ++s) {
                if (s != apexCorner) {
                    face[s] = next++;
                }
            }
            list.push_back(static_cast<std::uint32_t>(f.faces.size()));
            f.faces.push_back(face);
        }
    };
    const double c = angle(rng);
    group(c, 0.2, f.first);
    // A quarter turn apart, the arcs clear each other and each other's
    // opposite; the opposite arc is refused, since its corners lie near the
    // other's spokes.
    group(overlapping ? c + 0.05 : c + 0.25, 0.2, f.second);
    return f;
}

enum class Expect { proven, refused, either };

struct FanCase {
    std::string name;
    std::function<Fans()> make;
    Expect expect;
};

void PrintTo(const FanCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<TriangleBox> boxesOf(const std::vector<Vec3>& vertices,
                                 const std::vector<Face>& faces) {
    std::vector<TriangleBox> boxes;
    for (const Face& face : faces) {
        boxes.push_back(triangleBounds(vertices[face[0]], vertices[face[1]], vertices[face[2]]));
    }
    return boxes;
}

// Checks a proof's answer for the two groups of `f` against the pair test:
// given where expected, and only where every pair is disjoint at no cost.
void expectProofAgrees(const FanCase& c, const Fans& f, bool proven) {
    const std::vector<TriangleBox> boxes = boxesOf(f.vertices, f.faces);
    const TrianglePairContext context{f.vertices, f.faces, boxes};
    if (c.expect != Expect::either) {
        EXPECT_EQ(proven, c.expect == Expect::proven);
    }
    bool allDisjoint = true;
    for (const std::uint32_t a : f.first) {
        for (const std::uint32_t b : f.second) {
            std::uint32_t inspections = 0;
            bool exceeded = false;
            const std::optional<Class> cls =
                classifyTrianglePair(context, a, b, true, inspections, exceeded);
            ASSERT_TRUE(cls.has_value());
            allDisjoint = allDisjoint && *cls == Class::disjoint && inspections == 0;
        }
    }
    if (proven) {
        EXPECT_TRUE(allDisjoint);
    }
}

class FlatFanLeaves : public testing::TestWithParam<FanCase> {};

// A proof may only be given where the pair test finds every pair disjoint at
// no inspection cost; where it is expected, it must be given.
TEST_P(FlatFanLeaves, ProofAgreesWithThePairTest) {
    const FanCase& c = GetParam();
    const Fans f = c.make();
    expectProofAgrees(c, f,
                      flatFanLeavesApart(flatFanLeaf(f.vertices, f.faces, f.first, 0),
                                         flatFanLeaf(f.vertices, f.faces, f.second, 0)));
}

std::vector<FanCase> fanCases() {
    std::vector<FanCase> cases = {
        {"FarArcsOfACap", [] { return ringFan(4000, 0, 8, 1000, 1008); }, Expect::proven},
        {"FarArcsOfACapOnX", [] { return ringFan(4000, 0, 8, 1000, 1008, 0); }, Expect::proven},
        {"FarArcsOfACapOnY", [] { return ringFan(4000, 0, 8, 1000, 1008, 1); }, Expect::proven},
        {"FarArcsOfAFineCap", [] { return ringFan(500000, 0, 8, 30000, 30008, 2, 40.0); },
         Expect::proven},
        {"FarArcsOffCentre",
         [] { return ringFan(4000, 0, 8, 2000 - 500, 2008 - 500, 2, 10.0, 1e4, -3e3, 7.5); },
         Expect::proven},
        {"MixedWinding", [] { return ringFan(4000, 0, 8, 1000, 1008, 2, 10.0, 0, 0, 1, true); },
         Expect::proven},
        {"SmallCap", [] { return ringFan(64, 0, 8, 20, 28, 2, 0.01); }, Expect::proven},
        // Arcs that share an edge, or the same arc, meet beyond the apex.
        {"NeighbourArcs", [] { return ringFan(4000, 0, 8, 8, 16); }, Expect::refused},
        {"SameArc", [] { return ringFan(4000, 0, 8, 0, 8); }, Expect::refused},
        // Antipodal corners lie on the line of a spoke of the other arc.
        {"AntipodalArcs", [] { return ringFan(4000, 0, 8, 2000, 2008); }, Expect::refused},
        {"OnePointOff",
         [] {
             Fans f = ringFan(4000, 0, 8, 1000, 1008);
             f.vertices[1003].z += 1e-9;
             return f;
         },
         Expect::refused},
        {"NotAroundTheApex",
         [] {
             Fans f = ringFan(4000, 0, 8, 1000, 1008);
             f.faces[1002] = {1, 1003, 1004};
             return f;
         },
         Expect::refused},
    };
    // Wide arcs overlapping in angle: the long triangles of one cross the other.
    cases.push_back({"OverlappingWideArcs",
                     [] {
                         Fans f = ringFan(16, 0, 8, 0, 0);
                         Fans g = ringFan(16, 0, 0, 0, 0, 2, 30.0);
                         const std::uint64_t shift = f.vertices.size() - 1;
                         for (std::size_t v = 1; v < g.vertices.size(); ++v) {
                             f.vertices.push_back(g.vertices[v]);
                         }
                         for (const std::uint64_t k : {3u, 4u}) {
                             f.second.push_back(static_cast<std::uint32_t>(f.faces.size()));
                             f.faces.push_back({0, shift + 1 + k, shift + 2 + k});
                         }
                         return f;
                     },
                     Expect::refused});
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        cases.push_back({"RandomApart" + std::to_string(seed),
                         [seed] { return randomFans(seed, false); }, Expect::proven});
        cases.push_back({"RandomOverlapping" + std::to_string(seed),
                         [seed] { return randomFans(seed, true); }, Expect::either});
    }
    return cases;
}

// The proof for pairs met one by one, over the same tables: given only where
// the pair test finds the pair disjoint at no cost, and, where the groups are
// proven apart, given for every pair of them.
TEST_P(FlatFanLeaves, FacePairProofAgreesWithThePairTest) {
    const FanCase& c = GetParam();
    if (c.name == "FarArcsOfAFineCap") {
        GTEST_SKIP() << "half a million corners; its far arcs are those of the coarser caps";
    }
    const Fans f = c.make();
    const bool groupsApart = flatFanLeavesApart(flatFanLeaf(f.vertices, f.faces, f.first, 0),
                                                flatFanLeaf(f.vertices, f.faces, f.second, 0));
    const std::vector<TriangleBox> boxes(f.faces.size());  // the pair test reads none
    const TrianglePairContext context{f.vertices, f.faces, boxes};
    for (const std::uint32_t a : f.first) {
        for (const std::uint32_t b : f.second) {
            const bool proven = fanFacesApart(f.vertices, f.faces, a, b);
            if (groupsApart) {
                EXPECT_TRUE(proven) << a << " " << b;
            }
            if (proven) {
                std::uint32_t inspections = 0;
                bool exceeded = false;
                EXPECT_EQ(classifyTrianglePair(context, a, b, true, inspections, exceeded),
                          Class::disjoint)
                    << a << " " << b;
                EXPECT_EQ(inspections, 0u);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fans, FlatFanLeaves, testing::ValuesIn(fanCases()),
                         [](const testing::TestParamInfo<FanCase>& info) {
                             return info.param.name;
                         });

// The angle between the arc of `first` and that of `second` or its opposite,
// as flatFanLeavesApart was first written: with fmod for the arcs' distance.
double gapByFmod(const FlatFanLeaf& first, const FlatFanLeaf& second) {
    const double pi = 3.14159265358979323846;
    const double turn = 2.0 * pi;
    const auto gapAfter = [turn](double startA, double spanA, double startB, double spanB) {
        double d = std::fmod(startB - startA, turn);
        if (d < 0.0) {
            d += turn;
        }
        if (d <= spanA) {
            return 0.0;
        }
        const double after = d - spanA;
        const double before = turn - d - spanB;
        return before <= 0.0 ? 0.0 : std::min(after, before);
    };
    return std::min(gapAfter(first.arcStart, first.arcSpan, second.arcStart, second.arcSpan),
                    gapAfter(first.arcStart, first.arcSpan, second.arcStart + pi, second.arcSpan));
}

// flatFanLeavesApart as first written, with the sine of that gap.
bool apartByFmodAndSine(const FlatFanLeaf& first, const FlatFanLeaf& second) {
    const double pi = 3.14159265358979323846;
    if (!first.usable || !second.usable || first.apex != second.apex || first.axis != second.axis) {
        return false;
    }
    const double gap = gapByFmod(first, second);
    if (!(gap > 0.0)) {
        return false;
    }
    const double scale = std::max(1.0, 2.0 * std::max(first.farthest, second.farthest));
    const double limit = 1e-12 * scale * scale;
    return std::isfinite(limit) &&
           first.nearest * second.nearest * std::sin(std::min(gap, pi / 2)) >= limit;
}

// The arcs as flatFanLeaf leaves them, compared without fmod and mostly
// without the sine: the same verdict as the first form on every pair of the
// tables' leaves, and on random arcs whose nearest corners put the margin
// within a hair of the limit either way.
TEST(FlatFanLeafArcs, SameVerdictsAsFmodAndSine) {
    std::vector<FlatFanLeaf> leaves;
    for (const FanCase& c : fanCases()) {
        if (c.name == "FarArcsOfAFineCap") {
            continue;  // half a million corners for two leaves
        }
        const Fans f = c.make();
        for (const std::vector<std::uint32_t>* group : {&f.first, &f.second}) {
            const FlatFanLeaf leaf = flatFanLeaf(f.vertices, f.faces, *group, 0);
            if (leaf.usable) {
                leaves.push_back(leaf);
            }
        }
    }
    ASSERT_GT(leaves.size(), 40u);
    int proven = 0;
    for (const FlatFanLeaf& a : leaves) {
        for (const FlatFanLeaf& b : leaves) {
            const bool expected = apartByFmodAndSine(a, b);
            EXPECT_EQ(flatFanLeavesApart(a, b), expected);
            proven += expected ? 1 : 0;
        }
    }
    EXPECT_GT(proven, 0);

    const double pi = 3.14159265358979323846;
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const auto arc = [&](FlatFanLeaf& leaf) {
        leaf.usable = true;
        leaf.apex = 3;
        leaf.axis = 2;
        leaf.arcStart = -pi - 1e-9 + unit(rng) * (2.0 * pi + 1e-9);
        leaf.arcSpan = unit(rng) * (pi / 2);
        leaf.oppositeStart = leaf.arcStart + pi;
        leaf.farthest = 0.5 + 40.0 * unit(rng);
    };
    int near = 0;
    for (int k = 0; k < 4000; ++k) {
        FlatFanLeaf a;
        FlatFanLeaf b;
        arc(a);
        arc(b);
        const double gap = gapByFmod(a, b);
        if (!(gap > 0.0)) {
            EXPECT_FALSE(flatFanLeavesApart(a, b)) << k;
            continue;
        }
        // Nearest corners whose product times the sine of the gap lands on
        // the limit, give or take a few ulps or a few parts in a thousand.
        const double scale = std::max(1.0, 2.0 * std::max(a.farthest, b.farthest));
        const double limit = 1e-12 * scale * scale;
        b.nearest = b.farthest * unit(rng);
        const double factor =
            k % 2 == 0 ? 1.0 + (unit(rng) - 0.5) * 1e-15 : 1.0 + (unit(rng) - 0.5) * 1e-2;
        a.nearest = limit / (b.nearest * std::sin(std::min(gap, pi / 2))) * factor;
        const bool expected = apartByFmodAndSine(a, b);
        EXPECT_EQ(flatFanLeavesApart(a, b), expected) << k;
        near += expected ? 1 : 0;
    }
    EXPECT_GT(near, 0);
}

// A cone of `segments` around the z axis: apex at height h above a ring of
// radius r; the first group holds faces [from, to), the second [from2, to2).
// `wobble` lifts every other ring corner, which makes the fan concave.
Fans coneFan(int segments, int from, int to, int from2, int to2, double h, double r = 10.0,
             double wobble = 0.0) {
    Fans f;
    const double pi = 3.14159265358979323846;
    f.vertices.push_back({0.0, 0.0, h});
    for (int k = 0; k < segments; ++k) {
        const double a = 2.0 * pi * k / segments;
        f.vertices.push_back({r * std::cos(a), r * std::sin(a), k % 2 == 1 ? wobble : 0.0});
    }
    for (int k = 0; k < segments; ++k) {
        const std::uint64_t p = 1 + static_cast<std::uint64_t>(k);
        const std::uint64_t q = 1 + static_cast<std::uint64_t>((k + 1) % segments);
        f.faces.push_back({0, p, q});
    }
    for (int k = from; k < to; ++k) {
        f.first.push_back(static_cast<std::uint32_t>(k % segments));
    }
    for (int k = from2; k < to2; ++k) {
        f.second.push_back(static_cast<std::uint32_t>(k % segments));
    }
    return f;
}

// The bounds of the two groups, when both can be described, prove them apart.
bool conesApart(const Fans& f, std::uint64_t apex = 0) {
    FanConeLeaf first;
    FanConeLeaf second;
    return fanConeLeaf(f.vertices, f.faces, f.first, apex, first) &&
           fanConeLeaf(f.vertices, f.faces, f.second, apex, second) &&
           fanConeLeavesApart(first, second);
}

// Small groups around the apex at the origin: the first's corners near the
// plane z = 0, the second's mostly below it, each spread at random scales
// along a line, across it and in height, so that the corners of one come
// near the other's planes in many ways.
Fans randomGroupsNearAPlane(std::mt19937_64& rng) {
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    const auto scale = [&](double lowest) {
        return std::pow(10.0, lowest * (0.5 + 0.5 * unit(rng)));
    };
    Fans f;
    f.vertices.push_back({0, 0, 0});
    const auto group = [&](std::vector<std::uint32_t>& list, const Vec3& at, double along,
                           double across, double height) {
        const int count = 1 + static_cast<int>(2.99 * (0.5 + 0.5 * unit(rng)));
        std::uint64_t previous = f.vertices.size();
        const auto corner = [&] {
            const double u = unit(rng);
            const double v = unit(rng);
            f.vertices.push_back({at.x + along * u, at.y + across * v, at.z + height * unit(rng)});
        };
        corner();
        for (int k = 0; k < count; ++k) {
            corner();
            list.push_back(static_cast<std::uint32_t>(f.faces.size()));
            f.faces.push_back(unit(rng) < 0.0 ? Face{0, previous, previous + 1}
                                              : Face{previous + 1, previous, 0});
            ++previous;
        }
    };
    group(f.first, {0.0, 3.0 * unit(rng), 0.0}, 4.0, scale(-6.0), scale(-9.0));
    group(f.second, {3.0 * unit(rng), 5.0 * unit(rng), -scale(-6.0)}, 4.0 * scale(-3.0),
          scale(-6.0), scale(-6.0));
    return f;
}

// The bounds never prove what the faces refuse, over groups whose corners
// come near the other's planes in every way the bounds allow for.
TEST(FanConeLeaves, ProveOnlyWhatTheFacesProveNearAPlane) {
    std::mt19937_64 rng(11);
    int byBounds = 0;
    int refused = 0;
    for (int k = 0; k < 10000; ++k) {
        const Fans f = randomGroupsNearAPlane(rng);
        const bool proven = fanGroupsOnOneSide(f.vertices, f.faces, f.first, f.second, 0);
        refused += proven ? 0 : 1;
        if (conesApart(f)) {
            ++byBounds;
            EXPECT_TRUE(proven) << k;
        }
    }
    EXPECT_GT(byBounds, 100);
    EXPECT_GT(refused, 1000);
}

class FanGroupsOnOneSide : public testing::TestWithParam<FanCase> {};

// As for flat fans: a proof only where the pair test finds every pair
// disjoint at no cost, and given where expected. The groups' bounds prove
// only what the faces prove.
TEST_P(FanGroupsOnOneSide, ProofAgreesWithThePairTest) {
    const FanCase& c = GetParam();
    const Fans f = c.make();
    const bool proven = fanGroupsOnOneSide(f.vertices, f.faces, f.first, f.second, 0);
    expectProofAgrees(c, f, proven);
    if (conesApart(f)) {
        EXPECT_TRUE(proven);
    }
}

// Groups of a cone at every distance around it, from neighbours to
// antipodes, on cones from flat within rounding to needles and far from the
// origin, some with corners pulled up the cone to within a hair of the apex:
// the bounds never prove a pair the faces do not, and prove the far ones of
// a cone that is not nearly flat.
TEST(FanConeLeaves, ProveOnlyWhatTheFacesProve) {
    int byBounds = 0;
    int byFaces = 0;
    for (const double h : {1e-13, 1e-9, 1e-6, 1e-3, 0.3, 5.0, 1e3, 1e6}) {
        for (const double wobble : {0.0, 1e-7, 0.5}) {
            for (const double pulled : {1.0, 1e-9}) {
                Fans f = coneFan(4000, 0, 8, 0, 0, h, 10.0, wobble);
                const Vec3 apex = f.vertices[0];
                for (std::size_t v = 3; v < f.vertices.size(); v += 7) {
                    Vec3& p = f.vertices[v];
                    p = {apex.x + pulled * (p.x - apex.x), apex.y + pulled * (p.y - apex.y),
                         apex.z + pulled * (p.z - apex.z)};
                }
                const Vec3 shift = pulled == 1.0 ? Vec3{1e5, -3e4, 7e3} : Vec3{0, 0, 0};
                for (Vec3& v : f.vertices) {
                    v = {v.x + shift.x, v.y + shift.y, v.z + shift.z};
                }
                for (int from = 1; from <= 2000; from = from < 16 ? from + 1 : from * 5 / 4) {
                    f.second.clear();
                    for (int k = from; k < from + 8; ++k) {
                        f.second.push_back(static_cast<std::uint32_t>(k));
                    }
                    const bool proven =
                        fanGroupsOnOneSide(f.vertices, f.faces, f.first, f.second, 0);
                    byFaces += proven ? 1 : 0;
                    if (conesApart(f)) {
                        ++byBounds;
                        EXPECT_TRUE(proven) << h << " " << wobble << " " << pulled << " " << from;
                    }
                }
            }
        }
    }
    EXPECT_GT(byBounds, byFaces / 2);
}

std::vector<FanCase> coneCases() {
    std::vector<FanCase> cases = {
        {"FarArcsOfACone", [] { return coneFan(4000, 0, 8, 1000, 1008, 5.0); }, Expect::proven},
        {"AntipodalArcsOfACone", [] { return coneFan(4000, 0, 8, 2000, 2008, 5.0); },
         Expect::proven},
        {"FarArcsOfAFineCone", [] { return coneFan(500000, 0, 16, 200000, 200016, 5.0); },
         Expect::proven},
        {"SteepCone", [] { return coneFan(4000, 0, 8, 1000, 1008, 1e4); }, Expect::proven},
        // Corners within a hair of the other's planes are left to the pair test.
        {"AlmostFlatCone", [] { return coneFan(4000, 0, 8, 1000, 1008, 1e-9); }, Expect::refused},
        // Neighbours share a corner, which lies in both planes.
        {"NeighbourArcs", [] { return coneFan(4000, 0, 8, 8, 16, 5.0); }, Expect::refused},
        {"SameArc", [] { return coneFan(4000, 0, 8, 0, 8, 5.0); }, Expect::refused},
        // A flat fan is coplanar pair by pair: not this proof's to give.
        {"FlatFan", [] { return coneFan(4000, 0, 8, 1000, 1008, 0.0); }, Expect::refused},
        {"FlatWithinRounding", [] { return coneFan(4000, 0, 8, 1000, 1008, 1e-13); },
         Expect::refused},
        // A star-shaped fan: far arcs may still lie on one side of each
        // other's planes, near ones do not.
        {"ConcaveFanFarArcs", [] { return coneFan(64, 0, 8, 20, 28, 1.0, 10.0, 3.0); },
         Expect::either},
        {"ConcaveFanNearArcs", [] { return coneFan(64, 0, 8, 9, 17, 1.0, 10.0, 3.0); },
         Expect::either},
        // A corner of one moved onto the line of an edge of the other, in
        // that face's plane.
        {"CornerInTheOthersPlane",
         [] {
             Fans f = coneFan(4000, 0, 8, 1000, 1008, 5.0);
             const Vec3& apex = f.vertices[0];
             const Vec3& p = f.vertices[1];
             f.vertices[1003] = {apex.x + 2 * (p.x - apex.x), apex.y + 2 * (p.y - apex.y),
                                 apex.z + 2 * (p.z - apex.z)};
             return f;
         },
         Expect::refused},
        {"NotAroundTheApex",
         [] {
             Fans f = coneFan(4000, 0, 8, 1000, 1008, 5.0);
             f.faces[1002] = {1, 1003, 1004};
             return f;
         },
         Expect::refused},
        // A fan onto a straight line below the plane of one face, but for one
        // corner pulled along its spoke to within a hair of the apex: all of
        // that fan's spread lies along the line and towards the apex.
        {"CornerPulledToTheApex",
         [] {
             Fans f;
             f.vertices = {{0, 0, 0}, {1, -3, 0}, {-1, -3, 0}};
             f.faces.push_back({0, 1, 2});
             f.first.push_back(0);
             for (int x = -4; x <= 4; ++x) {
                 const double pull = x == 0 ? 1e-10 : 1.0;
                 f.vertices.push_back({pull * 2.0 * x, pull * 5.0, pull * -5.0});
             }
             for (std::uint64_t k = 3; k < 11; ++k) {
                 f.second.push_back(static_cast<std::uint32_t>(f.faces.size()));
                 f.faces.push_back({0, k, k + 1});
             }
             return f;
         },
         Expect::refused},
    };
    for (std::uint32_t seed = 1; seed <= 30; ++seed) {
        cases.push_back({"RandomCone" + std::to_string(seed),
                         [seed] {
                             std::mt19937_64 rng(seed);
                             std::uniform_int_distribution<int> at(0, 999);
                             std::uniform_real_distribution<double> height(-20.0, 20.0);
                             const int a = at(rng);
                             const int b = at(rng);
                             return coneFan(1000, a, a + 1 + a % 8, b, b + 1 + b % 8, height(rng),
                                            10.0, seed % 3 == 0 ? 0.5 : 0.0);
                         },
                         Expect::either});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cones, FanGroupsOnOneSide, testing::ValuesIn(coneCases()),
                         [](const testing::TestParamInfo<FanCase>& info) {
                             return info.param.name;
                         });

// A cone of `segments` around the z axis, apex at height h above a ring of
// radius r whose every other corner `wobble` lifts, closed by a fan around the
// ring's centre when `capped`; `flip` reverses every third face of the cone.
IndexedMesh cone(std::uint32_t segments, double h, double r, bool capped, double wobble = 0.0,
                 bool flip = false) {
    IndexedMesh m;
    const double pi = 3.14159265358979323846;
    for (std::uint32_t k = 0; k < segments; ++k) {
        const double a = 2.0 * pi * k / segments;
        m.vertices.push_back({r * std::cos(a), r * std::sin(a), k % 2 == 1 ? wobble : 0.0});
    }
    const std::uint64_t apex = m.vertices.size();
    m.vertices.push_back({0.0, 0.0, h});
    const std::uint64_t centre = m.vertices.size();
    m.vertices.push_back({0.0, 0.0, 0.0});
    for (std::uint64_t k = 0; k < segments; ++k) {
        const std::uint64_t next = (k + 1) % segments;
        m.faces.push_back(flip && k % 3 == 0 ? Face{next, k, apex} : Face{k, next, apex});
        if (capped) {
            m.faces.push_back({next, k, centre});
        }
    }
    return m;
}

// A fan around a random apex whose corners lie at random distances and
// heights around it, varying by up to `roughness` of their size from one
// corner to the next, every face wound either way.
IndexedMesh randomFan(std::uint32_t seed, double roughness) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double pi = 3.14159265358979323846;
    IndexedMesh m;
    const Vec3 apex{unit(rng) * 20 - 10, unit(rng) * 20 - 10, unit(rng) * 20 - 10};
    const double height = (unit(rng) - 0.5) * 10.0;
    const double radius = 1.0 + 9.0 * unit(rng);
    const std::uint32_t segments = 100 + static_cast<std::uint32_t>(unit(rng) * 200);
    for (std::uint32_t k = 0; k < segments; ++k) {
        const double a = 2.0 * pi * (k + 0.4 * roughness * unit(rng)) / segments;
        const double r = radius * (1.0 + roughness * unit(rng));
        m.vertices.push_back({apex.x + r * std::cos(a), apex.y + r * std::sin(a),
                              apex.z - height * (1.0 + roughness * unit(rng))});
    }
    const std::uint64_t top = m.vertices.size();
    m.vertices.push_back(apex);
    for (std::uint64_t k = 0; k < segments; ++k) {
        const std::uint64_t next = (k + 1) % segments;
        m.faces.push_back(unit(rng) < 0.5 ? Face{k, next, top} : Face{top, next, k});
    }
    return testmesh::turnedAbout(m, {unit(rng), unit(rng), 1.0}, 360.0 * unit(rng));
}

struct LeafTable {
    std::string name;
    std::function<IndexedMesh()> make;
    bool byBounds;  // the bounds of far leaves prove some pairs
};

void PrintTo(const LeafTable& t, std::ostream* os) {
    *os << t.name;
}

class FanLeafProofPairs : public testing::TestWithParam<LeafTable> {};

// Every pair of leaves around one vertex in the shell hierarchy of a part:
// the proofs answer as the faces do (flat fans by their arcs, other groups by
// fanGroupsOnOneSide), whatever the bounds settled; the bounds prove only
// pairs the faces prove; and every face pair of leaves proven apart is one
// the pair test finds disjoint at no inspection.
TEST_P(FanLeafProofPairs, AnswerAsTheFacesAndThePairTest) {
    const LeafTable& t = GetParam();
    const IndexedMesh m = t.make();
    const std::vector<TriangleBox> boxes = boxesOf(m.vertices, m.faces);
    std::vector<std::uint32_t> all(m.faces.size());
    std::iota(all.begin(), all.end(), 0u);
    const ShellBvh bvh = buildShellBvh(all, boxes);
    FanLeafProofs proofs(m.vertices, m.faces, bvh);
    const TrianglePairContext context{m.vertices, m.faces, boxes};
    const auto facesOf = [&](std::size_t n) {
        const ShellBvhNode& node = bvh.nodes[n];
        return std::span<const std::uint32_t>(bvh.faces).subspan(node.first, node.end - node.first);
    };
    std::vector<std::int32_t> leaves;
    for (std::size_t n = 0; n < bvh.nodes.size(); ++n) {
        if (bvh.nodes[n].left < 0 &&
            proofs.sharedVertex(static_cast<std::int32_t>(n)) != FanLeafProofs::kNoVertex) {
            leaves.push_back(static_cast<std::int32_t>(n));
        }
    }
    int byBounds = 0;
    int proven = 0;
    for (const std::int32_t x : leaves) {
        for (const std::int32_t y : leaves) {
            const std::uint64_t v = proofs.sharedVertex(x);
            if (y <= x || proofs.sharedVertex(y) != v) {
                continue;
            }
            const auto fx = facesOf(static_cast<std::size_t>(x));
            const auto fy = facesOf(static_cast<std::size_t>(y));
            const FlatFanLeaf flatX = flatFanLeaf(m.vertices, m.faces, fx, v);
            const FlatFanLeaf flatY = flatFanLeaf(m.vertices, m.faces, fy, v);
            const bool byFaces = flatX.usable && flatY.usable
                                     ? flatFanLeavesApart(flatX, flatY)
                                     : fanGroupsOnOneSide(m.vertices, m.faces, fx, fy, v);
            const bool apart = proofs.apart(x, y);
            EXPECT_EQ(apart, byFaces) << x << " " << y;
            EXPECT_EQ(proofs.apart(y, x), apart) << x << " " << y;
            FanConeLeaf coneX;
            FanConeLeaf coneY;
            if (fanConeLeaf(m.vertices, m.faces, fx, v, coneX) &&
                fanConeLeaf(m.vertices, m.faces, fy, v, coneY) &&
                fanConeLeavesApart(coneX, coneY)) {
                ++byBounds;
                EXPECT_TRUE(fanGroupsOnOneSide(m.vertices, m.faces, fx, fy, v)) << x << " " << y;
            }
            if (!apart) {
                continue;
            }
            ++proven;
            for (const std::uint32_t a : fx) {
                for (const std::uint32_t b : fy) {
                    std::uint32_t inspections = 0;
                    bool exceeded = false;
                    EXPECT_EQ(classifyTrianglePair(context, a, b, true, inspections, exceeded),
                              Class::disjoint)
                        << a << " " << b;
                    EXPECT_EQ(inspections, 0u) << a << " " << b;
                }
            }
        }
    }
    EXPECT_GT(proven, 0);
    if (t.byBounds) {
        EXPECT_GT(byBounds, 0);
    }
}

std::vector<LeafTable> leafTables() {
    std::vector<LeafTable> tables = {
        {"Bicone", [] { return test::makeBicone(256); }, true},
        {"TiltedBicone",
         [] {
             return testmesh::turnedAbout(test::makeBicone(200), {1.0, 2.0, 3.0}, 37.0);
         },
         true},
        {"FarOffBicone",
         [] {
             return testmesh::translated(
                 testmesh::turnedAbout(test::makeBicone(200), {0.3, -1.0, 0.2}, 71.0),
                 {1e5, -3e4, 7e3});
         },
         true},
        // Beyond single precision: the faces alone decide.
        {"HugeBicone",
         [] {
             IndexedMesh m = test::makeBicone(200);
             for (Vec3& v : m.vertices) {
                 v = {v.x * 1e40, v.y * 1e40, v.z * 1e40};
             }
             return m;
         },
         false},
        {"CappedCone", [] { return cone(240, 5.0, 10.0, true); }, true},
        {"NeedleCone", [] { return cone(480, 100.0, 0.5, false); }, true},
        {"SmallSteepCone", [] { return cone(480, 40.0, 1e-3, false); }, true},
        {"NearlyFlatCone", [] { return cone(240, 1e-7, 10.0, false); }, false},
        {"ConcaveFan", [] { return cone(240, 2.0, 10.0, false, 1.5); }, false},
        {"MixedWinding", [] { return cone(240, 5.0, 10.0, false, 0.0, true); }, true},
    };
    for (std::uint32_t seed = 1; seed <= 4; ++seed) {
        tables.push_back({"RandomRoughFan" + std::to_string(seed),
                          [seed] { return randomFan(seed, 1.0); }, false});
        tables.push_back({"RandomSmoothFan" + std::to_string(seed),
                          [seed] { return randomFan(seed, 1e-4); }, true});
    }
    return tables;
}

INSTANTIATE_TEST_SUITE_P(Parts, FanLeafProofPairs, testing::ValuesIn(leafTables()),
                         [](const testing::TestParamInfo<LeafTable>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace vantrel
