/*
 * Converts a 32-bit indexed mesh into the exchange record, runs buildManifoldSolid on it and
 * converts the answer back. Sizes, finiteness and index ranges are checked on both sides, and the
 * caller's mesh is replaced only by a fully checked result. runMergeStep wraps that round trip for
 * the resolver ladder, turning a failure into one entry of the result's skipped list. Its memo
 * overload reuses the last merge when the mesh is byte-identical to the last input, so rungs that
 * start from the same mesh pay for the merge once.
 */
#include "meshcore/resolver/manifold_round_trip.h"
#include "meshcore/resolver/resolver_texts.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/same_bytes.h"
#include "meshcore/resolver/manifold_backend.h"
#include "meshcore/step_trace.h"

namespace vantrel {
namespace {

// Input caps checked before any copy is made; a larger mesh is refused with kRoundTripInputLimit
// and never reaches the backend.
constexpr std::size_t kMaxRoundTripTriangles = 1000000;
constexpr std::size_t kMaxRoundTripVertices = 3000000;
// Largest value a uint32_t holds; an output index above it cannot be narrowed into a Triangle32.
constexpr std::uint64_t kMaxIndex32 = 4294967295ull;

// Stores the reason only when a sink is given and always answers false, so each check can simply
// return fail(...).
bool fail(std::string* message, std::string text) {
    if (message != nullptr) {
        *message = std::move(text);
    }
    return false;
}

bool isFinite(const Vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

}  // namespace

// Every check and conversion below works on locals; `mesh` is written only at the very end, so any
// false answer leaves it as given.
bool manifoldRoundTrip(IndexedMesh32& mesh, std::string* message) {
    const std::size_t vertexCount = mesh.vertices.size();
    if (vertexCount == 0 || mesh.triangles.empty()) {
        return fail(message, resolver_text::kRoundTripEmptyInput);
    }
    if (mesh.triangles.size() > kMaxRoundTripTriangles || vertexCount > kMaxRoundTripVertices) {
        return fail(message, resolver_text::kRoundTripInputLimit);
    }
    for (const Vec3& v : mesh.vertices) {
        if (!isFinite(v)) {
            return fail(message, resolver_text::kRoundTripNonFinite);
        }
    }
    for (const Triangle32& t : mesh.triangles) {
        // An out-of-range index is reported here with its own text before the backend sees it,
        // rather than as a bare status number.
        if (t[0] >= vertexCount || t[1] >= vertexCount || t[2] >= vertexCount) {
            return fail(message, resolver_text::kRoundTripBadIndex);
        }
    }

    ManifoldExchangeMesh input;
    input.numProp = 3;
    input.vertProperties.reserve(vertexCount * 3);
    for (const Vec3& v : mesh.vertices) {
        input.vertProperties.push_back(v.x);
        input.vertProperties.push_back(v.y);
        input.vertProperties.push_back(v.z);
    }
    input.triVerts.reserve(mesh.triangles.size() * 3);
    for (const Triangle32& t : mesh.triangles) {
        input.triVerts.insert(input.triVerts.end(), t.begin(), t.end());
    }

    ManifoldExchangeMesh solid;
    const int status = buildManifoldSolid(input, solid);
    if (status != kManifoldNoError) {
        // The backend status is appended as a decimal number, e.g. a non-manifold input gives
        // kRoundTripLibraryError followed by "2".
        return fail(message, resolver_text::kRoundTripLibraryError + std::to_string(status));
    }

    // Guards the division below, since numProp 0 would divide by zero, and it ensures that a z
    // exists to read.
    if (solid.triVerts.empty() || solid.numProp < 3) {
        return fail(message, resolver_text::kRoundTripEmptyOutput);
    }
    // Whole vertices only: with numProp 4 and 22 values this gives 5, and the 2 trailing values
    // are ignored.
    const std::uint64_t outVertexCount = solid.vertProperties.size() / solid.numProp;
    for (const std::uint64_t index : solid.triVerts) {
        if (index >= outVertexCount) {
            return fail(message, resolver_text::kRoundTripOutputIndex);
        }
    }
    // Every property is checked, including any beyond x, y and z, even though only the first three
    // are read.
    for (const double value : solid.vertProperties) {
        if (!std::isfinite(value)) {
            return fail(message, resolver_text::kRoundTripOutputNonFinite);
        }
    }

    std::vector<Vec3> vertices(static_cast<std::size_t>(outVertexCount));
    for (std::size_t i = 0; i < vertices.size(); ++i) {
        // The stride is numProp, so any extra properties per vertex are stepped over.
        const double* p = solid.vertProperties.data() + i * solid.numProp;
        vertices[i] = Vec3{p[0], p[1], p[2]};
    }
    // A trailing partial triangle has no meaning; only whole triples are read.
    std::vector<Triangle32> triangles(solid.triVerts.size() / 3);
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        for (std::size_t c = 0; c < 3; ++c) {
            const std::uint64_t index = solid.triVerts[i * 3 + c];
            // Indices are already below outVertexCount; this matters only when the backend returns
            // more vertices than 32-bit indices can address.
            if (index > kMaxIndex32) {
                return fail(message, resolver_text::kRoundTripOutputIndex);
            }
            triangles[i][c] = static_cast<std::uint32_t>(index);
        }
    }

    // The only write to the caller's mesh.
    mesh.vertices = std::move(vertices);
    mesh.triangles = std::move(triangles);
    return true;
}

namespace {

// Entry reads rung name, ':', label, a space, then the reason; always answers false so a caller
// can return it directly.
bool recordMergeFailure(ResolverResult& result, const ResolverRung& rung, std::string_view label,
                        std::string_view message) {
    std::string entry(rung.name);
    entry += ':';
    entry += label;
    entry += ' ';
    entry += message;
    result.skipped.push_back(std::move(entry));
    return false;
}

// Byte size of both arrays, reported to noteMeshCopy for each copy this file makes.
std::uint64_t meshBytes(const IndexedMesh32& mesh) {
    return mesh.vertices.size() * sizeof(Vec3) + mesh.triangles.size() * sizeof(Triangle32);
}

}  // namespace

bool runMergeStep(IndexedMesh32& mesh, ResolverResult& result, const ResolverRung& rung,
                  std::string_view label) {
    std::string message;
    if (manifoldRoundTrip(mesh, &message)) {
        return true;
    }
    return recordMergeFailure(result, rung, label, message);
}

bool runMergeStep(IndexedMesh32& mesh, ResolverResult& result, const ResolverRung& rung,
                  std::string_view label, MergeMemo& memo) {
    // The memo hits only for a byte-identical triangle and vertex array; any difference reruns the
    // merge and overwrites input, outcome and output.
    if (!memo.valid || !sameBytes(memo.input.triangles, mesh.triangles) ||
        !sameBytes(memo.input.vertices, mesh.vertices)) {
        // Marked invalid while it is rebuilt, so an exception from the copy or the round trip
        // cannot leave a half-filled memo that still counts as valid.
        memo.valid = false;
        noteMeshCopy(meshBytes(mesh));
        memo.input = mesh;
        memo.message.clear();
        memo.merged = manifoldRoundTrip(mesh, &memo.message);
        if (memo.merged) {
            // Accounts for the copy into memo.output made just below.
            noteMeshCopy(meshBytes(mesh));
        }
        // A failure keeps no output, and the empty mesh releases any earlier one.
        memo.output = memo.merged ? mesh : IndexedMesh32{};
        memo.valid = true;
    } else if (memo.merged) {
        noteMeshCopy(meshBytes(memo.output));
        mesh = memo.output;
    }
    // A failure is logged on every call, hit or miss, so each rung that meets it gets its own
    // skipped entry.
    return memo.merged || recordMergeFailure(result, rung, label, memo.message);
}

}  // namespace vantrel
