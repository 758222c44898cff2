#pragma once

// Small parts whose thinnest walls carry only part of their area, with the wall thickness a
// reviewer measures on each; the stage tests and the end-to-end runs share them.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "meshcore/mesh_types.h"
#include "tests/support/feature_solids.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {

// "0p45" for 0.45: a size as a test name may hold it.
inline std::string sizeName(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    std::string name = text;
    std::replace(name.begin(), name.end(), '.', 'p');
    return name;
}

struct SmallPart {
    std::string name;
    IndexedMesh mesh;
    double minWall;  // the true thinnest wall, mm
};

inline void PrintTo(const SmallPart& part, std::ostream* os) {
    *os << part.name;
}

// A length x width footprint `thickness` thick.
inline SmallPart shimPart(double length, double width, double thickness) {
    return {"shim_" + sizeName(length) + "x" + sizeName(width) + "x" + sizeName(thickness),
            testmesh::box({0, 0, 0}, {length, width, thickness}),
            std::min({length, width, thickness})};
}

// A length x width web `thickness` thick over its first half and `stepped` thick over the
// other half (stepped > thickness, width >= thickness).
inline SmallPart steppedWebPart(double length, double width, double thickness, double stepped) {
    return {"web_" + sizeName(length) + "x" + sizeName(width) + "_" + sizeName(thickness) + "_to_" +
                sizeName(stepped),
            testmesh::makeCellSolid(
                {0, length / 2, length}, {0, width}, {0, thickness, stepped},
                [](std::size_t i, std::size_t, std::size_t k) { return k == 0 || i == 1; }),
            thickness};
}

// A U profile 2 wide (x) and 1.7 high (z), extruded 1 along y: a base 0.6 thick and two prongs
// 0.3 thick rising 1.1 above it. The prongs' flanks, measured 0.3, carry 4.4 of the 13.32 mm^2
// that the inward rays measure, about a third; the base's 0.6 carries 2.8 more.
inline SmallPart uPart() {
    return {"u_part",
            testmesh::makeCellSolid(
                {0, 0.3, 1.7, 2}, {0, 1}, {0, 0.6, 1.7},
                [](std::size_t i, std::size_t, std::size_t k) { return k == 0 || i != 1; }),
            0.3};
}

// The 10 x 10 x 2 plate: its 2 covers 200 of 280 mm^2, far above the 8 mm^2 floor.
inline SmallPart platePart() {
    return {"plate", testmesh::box({0, 0, 0}, {10, 10, 2}), 2.0};
}

// Shims 0.1 to 1 thick and stepped webs on 1 x 0.8, 2.5 x 1.2 and 3 x 3 footprints (and the
// 3 x 1.5 web 0.2 thick stepped to 0.5), then the U-part and the plate.
inline std::vector<SmallPart> smallParts() {
    std::vector<SmallPart> parts;
    const double footprints[][2] = {{1.0, 0.8}, {2.5, 1.2}, {3.0, 3.0}};
    for (const auto& f : footprints) {
        for (const double t : {0.1, 0.45, 1.0}) {
            parts.push_back(shimPart(f[0], f[1], t));
        }
    }
    const double webs[][4] = {{1.0, 0.8, 0.1, 0.3},  {1.0, 0.8, 0.5, 1.0}, {2.5, 1.2, 0.2, 0.5},
                              {2.5, 1.2, 0.75, 1.0}, {3.0, 3.0, 0.2, 0.5}, {3.0, 3.0, 1.0, 1.5},
                              {3.0, 1.5, 0.2, 0.5}};
    for (const auto& w : webs) {
        parts.push_back(steppedWebPart(w[0], w[1], w[2], w[3]));
    }
    parts.push_back(uPart());
    parts.push_back(platePart());
    return parts;
}

}  // namespace vantrel::test
