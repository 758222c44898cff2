// Round trip through the Manifold library; compiled only when the library is
// installed (the stand-in takes its place otherwise).
#include <manifold/manifold.h>

#include "meshcore/resolver/manifold_backend.h"

namespace vantrel {

int buildManifoldSolid(const ManifoldExchangeMesh& input, ManifoldExchangeMesh& output) {
    manifold::MeshGL64 record;
    record.numProp = 3;
    record.vertProperties.assign(input.vertProperties.begin(), input.vertProperties.end());
    record.triVerts.assign(input.triVerts.begin(), input.triVerts.end());
    record.tolerance = 0;
    // Marks the coincident open-edge vertices so the solid is built with them
    // joined; whether anything was marked does not matter.
    static_cast<void>(record.Merge());

    const manifold::Manifold solid(record);
    const int status = static_cast<int>(solid.Status());
    if (status != kManifoldNoError) {
        return status;
    }
    const manifold::MeshGL64 back = solid.GetMeshGL64(-1);
    output = ManifoldExchangeMesh{};
    output.numProp = static_cast<std::uint64_t>(back.numProp);
    output.vertProperties.assign(back.vertProperties.begin(), back.vertProperties.end());
    output.triVerts.assign(back.triVerts.begin(), back.triVerts.end());
    return kManifoldNoError;
}

bool manifoldBackendIsLibrary() {
    return true;
}

}  // namespace vantrel
