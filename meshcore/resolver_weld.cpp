/*
 * Welding returns the input mesh as given, and spreading pinched vertices reports nothing done.
 */
#include "meshcore/resolver_weld.h"

namespace vantrel {

IndexedMesh32 weldMeshVertices(const IndexedMesh32& mesh, bool /*removeDuplicates*/) {
    return mesh;
}

bool spreadPinchedVertices(IndexedMesh32& /*mesh*/) { return false; }

}  // namespace vantrel
