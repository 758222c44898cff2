/*
 * Builds STL files in code, binary and ASCII, together with the meshes that reading them must
 * yield. binaryStl and asciiStl turn lists of triangles into file bytes, and AsciiStyle varies the
 * ASCII layout one detail at a time. stlCases pairs each byte string with either the expected mesh
 * or the expected error message, plus a weld epsilon. The shapes are the unit triangle, an outward
 * tetrahedron and a closed torus; the repair-state test sizes the torus to reach the binary
 * triangle limit.
 */
#pragma once

// Small STL files built in code: the reader's test table and the fuzzer's
// seed corpus share them.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "meshcore/mesh_types.h"

namespace vantrel::test {

using Tri = std::array<Vec3, 3>;

// Writes the low byte first, as the binary STL count and float fields are stored; 1,000,000 =
// 0x000F4240 becomes the bytes 40 42 0F 00.
inline void appendLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}

// Narrows to float because binary STL stores 32-bit floats, rounding any double that float cannot
// hold, then copies the bit pattern so it can be written byte by byte.
inline void appendFloat(std::string& out, double v) {
    std::uint32_t bits = 0;
    const float f = static_cast<float>(v);
    std::memcpy(&bits, &f, 4);
    appendLe32(out, bits);
}

// Header text padded with zero bytes; `announced` overrides the count field.
inline std::string binaryStl(const std::vector<Tri>& tris, std::string_view header = {},
                             std::optional<std::uint32_t> announced = std::nullopt) {
    // The header is cut to 80 bytes and padded with zeros, so even a long header leaves the count
    // at offset 80.
    std::string out(header.substr(0, 80));
    out.resize(80, '\0');
    // The announced count may disagree with the records written, which is how truncated and
    // over-limit files are built.
    appendLe32(out, announced.value_or(static_cast<std::uint32_t>(tris.size())));
    for (const Tri& t : tris) {
        // Each record is a zero normal (12 bytes), three corners (36 bytes) and a two-byte
        // attribute field, 50 bytes in all; one triangle gives a file of 84 + 50 = 134 bytes.
        for (int i = 0; i < 3; ++i) {
            appendFloat(out, 0.0);
        }
        for (const Vec3& p : t) {
            appendFloat(out, p.x);
            appendFloat(out, p.y);
            appendFloat(out, p.z);
        }
        out.append(2, '\0');
    }
    return out;
}

// The defaults give a plain, well-formed layout; each case changes one field to test how tolerant
// the reader is.
struct AsciiStyle {
    std::string eol = "\n";
    std::string indent = "  ";
    std::string sep = " ";
    std::string lead;         // before "solid"
    bool blankLines = false;  // an empty and a blank-only line after every line
    // Set to "outer  loop" in one case, which the reader must refuse.
    std::string outerLoop = "outer loop";
};

inline std::string number(double v) {
    char buf[40];
    // %.17g prints enough digits for any double to read back as the same value, so ASCII cases
    // carry exact coordinates.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

inline std::string asciiStl(const std::vector<Tri>& tris, const AsciiStyle& s = {}) {
    std::string out;
    // Every line, the final endsolid included, ends with eol, and with blankLines set each is
    // followed by an empty line and a line of blanks and a tab.
    auto line = [&](const std::string& text) {
        out += text + s.eol;
        if (s.blankLines) {
            out += s.eol + " \t " + s.eol;
        }
    };
    line(s.lead + "solid part");
    for (const Tri& t : tris) {
        // The normal is always written as 0 0 1, whatever the triangle.
        line(s.indent + "facet" + s.sep + "normal" + s.sep + "0" + s.sep + "0" + s.sep + "1");
        line(s.indent + s.indent + s.outerLoop);
        for (const Vec3& p : t) {
            line(s.indent + s.indent + s.indent + "vertex" + s.sep + number(p.x) + s.sep +
                 number(p.y) + s.sep + number(p.z));
        }
        line(s.indent + s.indent + "endloop");
        line(s.indent + "endfacet");
    }
    line("endsolid part");
    return out;
}

inline std::vector<Tri> unitTriangle() {
    return {{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}}};
}

// Outward-wound tetrahedron.
inline std::vector<Tri> tetrahedron() {
    const Vec3 a{0, 0, 0}, b{1, 0, 0}, c{0, 1, 0}, d{0, 0, 1};
    // Worked check of the winding: for face a, c, b the cross product (c - a) x (b - a) is (0, 0,
    // -1), pointing away from d; the other three faces likewise point away from the opposite
    // corner.
    return {{a, c, b}, {a, b, d}, {a, d, c}, {b, c, d}};
}

// Closed torus of 2 * nu * nv triangles, coordinates rounded to float so that
// the binary and ASCII forms hold the same doubles.
inline std::vector<Tri> torus(int nu, int nv) {
    const double pi = 3.14159265358979323846;
    auto point = [&](int i, int j) {
        // i % nu and j % nv wrap the last row and column onto the first, so neighbouring cells get
        // bit-identical corners and the surface is closed; the tube radius is 15 around a centre
        // circle of radius 40.
        const double u = 2 * pi * (i % nu) / nu;
        const double v = 2 * pi * (j % nv) / nv;
        const double r = 40 + 15 * std::cos(v);
        return Vec3{static_cast<float>(r * std::cos(u)), static_cast<float>(r * std::sin(u)),
                    static_cast<float>(15 * std::sin(v))};
    };
    std::vector<Tri> out;
    // For torus(1000, 500) this reserves 1,000,000 triangles, which still fits in int.
    out.reserve(static_cast<std::size_t>(2 * nu * nv));
    for (int i = 0; i < nu; ++i) {
        for (int j = 0; j < nv; ++j) {
            const Vec3 a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1),
                       d = point(i, j + 1);
            // Each grid cell is split into two triangles along its a–c diagonal.
            out.push_back({a, b, c});
            out.push_back({a, c, d});
        }
    }
    return out;
}

// One row of the reader's table: the bytes and what reading them must give.
struct StlCase {
    std::string name;
    std::string bytes;
    std::string message;   // empty: the read succeeds
    IndexedMesh expected;  // on success
    // Weld epsilon passed to the reader for this case; most cases keep the default.
    double epsilon = 1e-05;
};

inline IndexedMesh unitTriangleMesh() {
    // Indices follow corner order, as the reader numbers vertices in order of first appearance.
    return IndexedMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
}

inline std::string facetText(const Tri& t) {
    // Minimal layout with no indentation, used to write files by hand around one facet.
    std::string s = "facet normal 0 0 1\nouter loop\n";
    for (const Vec3& p : t) {
        s += "vertex " + number(p.x) + " " + number(p.y) + " " + number(p.z) + "\n";
    }
    return s + "endloop\nendfacet\n";
}

inline std::vector<StlCase> stlCases() {
    // NaN and infinity serve both as bad coordinates and as bad weld epsilons; an epsilon must be
    // finite and not negative, and both zeros stand for 1e-6.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::string tri = facetText(unitTriangle()[0]);
    const IndexedMesh unit = unitTriangleMesh();
    // Vertices are numbered by first appearance in tetrahedron(): a = 0, c = 1, b = 2, d = 3; so
    // face a, c, b becomes {0,1,2}, and b, c, d becomes {2,1,3}.
    const IndexedMesh tetra{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}},
                            {{0, 1, 2}, {0, 2, 3}, {0, 3, 1}, {2, 1, 3}}};
    // Each style differs from the default in the one way its case name says.
    AsciiStyle crlf;
    crlf.eol = "\r\n";
    crlf.blankLines = true;
    AsciiStyle tabs;
    tabs.sep = " \t  ";
    tabs.indent = "\t";
    AsciiStyle leading;
    leading.lead = " \n\t\r\n  ";
    AsciiStyle twoBlankLoop;
    twoBlankLoop.outerLoop = "outer  loop";

    // 83 zero bytes are read as ASCII and fail the solid check, while 84 zero bytes are a binary
    // file announcing zero triangles. binary_truncated announces 2 triangles in a 134-byte file
    // that would need 184. The limit of 1,000,000 is inclusive and checked before the length: a
    // short file announcing 1,000,000 fails on its length, one announcing 1,000,001 fails on the
    // limit, and so do 100 'a' bytes, whose count field reads 0x61616161.
    std::vector<StlCase> c = {
        {"binary_triangle", binaryStl(unitTriangle()), "", unit},
        {"ascii_triangle", asciiStl(unitTriangle()), "", unit},
        {"ascii_crlf_blank_lines", asciiStl(unitTriangle(), crlf), "", unit},
        {"ascii_tabs_and_runs_of_blanks", asciiStl(unitTriangle(), tabs), "", unit},
        {"ascii_leading_blank_lines", asciiStl(unitTriangle(), leading), "", unit},
        {"binary_header_says_solid", binaryStl(unitTriangle(), "solid part"), "", unit},
        {"binary_tetrahedron", binaryStl(tetrahedron()), "", tetra},
        {"ascii_tetrahedron", asciiStl(tetrahedron()), "", tetra},
        {"ascii_endsolid_then_blanks", "solid\n" + tri + "endsolid x\n \t\r\n\n", "", unit},
        {"ascii_no_final_line_feed", "solid\n" + tri + "endsolid", "", unit},
        // Second facet: its second corner welds to vertex 0 and the face is
        // dropped, but the vertex its third corner created stays.
        {"weld_collapsed_triangle_dropped",
         asciiStl({unitTriangle()[0], {Vec3{0, 0, 0}, Vec3{0.000009, 0, 0}, Vec3{0, 0, 1}}}), "",
         IndexedMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}}}},
        // A welded corner keeps the coordinates of the corner that created it.
        {"weld_keeps_first_coordinates",
         asciiStl({{Vec3{0.000009, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}},
                   {Vec3{0, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}}),
         "",
         IndexedMesh{{{0.000009, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 1, 2}, {0, 2, 3}}}},
        // Epsilon 0 welds within 1e-6 instead.
        {"epsilon_zero_uses_1e-6",
         asciiStl({{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}},
                   {Vec3{0.0000009, 0, 0}, Vec3{0.000002, 0, 0}, Vec3{0, 0, 1}}}),
         "",
         IndexedMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.000002, 0, 0}, {0, 0, 1}},
                     {{0, 1, 2}, {0, 3, 4}}},
         0.0},
        {"epsilon_negative_zero_uses_1e-6",
         asciiStl({{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}},
                   {Vec3{0.0000009, 0, 0}, Vec3{0.000002, 0, 0}, Vec3{0, 0, 1}}}),
         "",
         IndexedMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.000002, 0, 0}, {0, 0, 1}},
                     {{0, 1, 2}, {0, 3, 4}}},
         -0.0},

        {"epsilon_negative", asciiStl(unitTriangle()), "invalid STL weld epsilon", {}, -1e-9},
        {"epsilon_nan", asciiStl(unitTriangle()), "invalid STL weld epsilon", {}, nan},
        {"epsilon_infinite", asciiStl(unitTriangle()), "invalid STL weld epsilon", {}, inf},
        {"empty_file", "", "empty STL", {}},
        {"zero_bytes_83_is_ascii", std::string(83, '\0'), "ASCII STL must start with solid", {}},
        {"zero_bytes_84_is_empty_binary", std::string(84, '\0'), "STL has no valid triangles", {}},
        {"binary_truncated", binaryStl(unitTriangle(), "", 2), "malformed binary STL length", {}},
        {"binary_trailing_bytes",
         binaryStl(unitTriangle()) + "xyz",
         "malformed binary STL length",
         {}},
        {"binary_announces_limit_on_short_file",
         binaryStl(unitTriangle(), "", 1000000),
         "malformed binary STL length",
         {}},
        {"binary_announces_over_limit",
         binaryStl(unitTriangle(), "", 1000001),
         "binary STL triangle limit exceeded",
         {}},
        {"text_over_limit_count_without_zero_byte",
         std::string(100, 'a'),
         "binary STL triangle limit exceeded",
         {}},
        {"binary_nan",
         binaryStl({{Vec3{0, 0, 0}, Vec3{nan, 0, 0}, Vec3{0, 1, 0}}}),
         "non-finite binary STL vertex",
         {}},
        {"binary_infinity",
         binaryStl({{Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, -inf, 0}}}),
         "non-finite binary STL vertex",
         {}},
        {"binary_nan_after_good_triangle",
         binaryStl({unitTriangle()[0], {Vec3{0, 0, 0}, Vec3{0, 0, 1}, Vec3{0, 0, nan}}}),
         "non-finite binary STL vertex",
         {}},
        {"binary_coordinate_off_grid",
         binaryStl({{Vec3{0, 0, 0}, Vec3{1e30, 0, 0}, Vec3{0, 1, 0}}}),
         "STL weld grid coordinate out of range",
         {}},
        {"binary_all_triangles_collapse",
         binaryStl({{Vec3{0, 0, 0}, Vec3{0, 0, 0}, Vec3{0, 1, 0}}}),
         "STL has no valid triangles",
         {}},
        {"ascii_word_solidx",
         "solidx\n" + tri + "endsolid\n",
         "ASCII STL must start with solid",
         {}},
        {"ascii_solid_then_endsolid", "solid a\nendsolid a\n", "STL has no valid triangles", {}},
        {"ascii_two_solids",
         "solid a\n" + tri + "endsolid a\nsolid b\n" + tri + "endsolid b\n",
         "malformed ASCII STL ending",
         {}},
        {"ascii_missing_endsolid", "solid a\n" + tri, "malformed ASCII STL ending", {}},
        {"ascii_endsolid_glued",
         "solid a\n" + tri + "endsolida\n",
         "malformed ASCII STL facet",
         {}},
        {"ascii_normal_two_numbers", "solid\nfacet normal 0 0\n", "malformed ASCII STL facet", {}},
        {"ascii_normal_nan", "solid\nfacet normal 0 nan 1\n", "malformed ASCII STL facet", {}},
        {"ascii_outer_loop_two_blanks",
         asciiStl(unitTriangle(), twoBlankLoop),
         "malformed ASCII STL outer loop",
         {}},
        {"ascii_vertex_four_numbers",
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0 0\n",
         "malformed ASCII STL vertex",
         {}},
        {"ascii_vertex_nan",
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 nan 0\n",
         "malformed ASCII STL vertex",
         {}},
        {"ascii_vertex_inf",
         "solid\nfacet normal 0 0 1\nouter loop\nvertex inf 0 0\n",
         "malformed ASCII STL vertex",
         {}},
        {"ascii_vertex_overflow",
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 1e400 0 0\n",
         "malformed ASCII STL vertex",
         {}},
        {"ascii_vertex_trailing_garbage",
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 1.5x 0 0\n",
         "malformed ASCII STL vertex",
         {}},
        {"ascii_missing_vertex",
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\n",
         "malformed ASCII STL vertex",
         {}},
        {"ascii_missing_endloop",
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
         "endfacet\nendsolid\n",
         "malformed ASCII STL facet ending",
         {}},
        {"ascii_missing_endfacet",
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
         "endloop\nendsolid\n",
         "malformed ASCII STL facet ending",
         {}},
        {"ascii_coordinate_off_grid",
         "solid\n" + facetText({Vec3{0, 0, 0}, Vec3{1e300, 0, 0}, Vec3{0, 1, 0}}) + "endsolid\n",
         "STL weld grid coordinate out of range",
         {}},
    };
    // Large coordinates fail at two stages: 1e400 cannot be parsed as a double and is a malformed
    // vertex, while 1e30 and 1e300 are finite and fail only when placed on the weld grid.
    return c;
}

}  // namespace vantrel::test
