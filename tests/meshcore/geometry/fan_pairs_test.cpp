#include "meshcore/geometry/fan_pairs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "meshcore/geometry/triangle_pair.h"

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

// Checks a proof's answer for the two groups of `f` against the pair test:
// given where expected, and only where every pair is disjoint at no cost.
void expectProofAgrees(const FanCase& c, const Fans& f, bool proven) {
    std::vector<TriangleBox> boxes;
    for (const Face& face : f.faces) {
        boxes.push_back(
            triangleBounds(f.vertices[face[0]], f.vertices[face[1]], f.vertices[face[2]]));
    }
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

class FanGroupsOnOneSide : public testing::TestWithParam<FanCase> {};

// As for flat fans: a proof only where the pair test finds every pair
// disjoint at no cost, and given where expected.
TEST_P(FanGroupsOnOneSide, ProofAgreesWithThePairTest) {
    const FanCase& c = GetParam();
    const Fans f = c.make();
    expectProofAgrees(c, f, fanGroupsOnOneSide(f.vertices, f.faces, f.first, f.second, 0));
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

}  // namespace
}  // namespace vantrel
