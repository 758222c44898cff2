#pragma once

#include <string>
#include <string_view>

#include "meshcore/mesh_types.h"
#include "meshcore/resolver/nonmanifold_resolver.h"

namespace vantrel {

// Passes the mesh through the solid library, which joins coincident open-edge
// vertices and rebuilds it as a valid solid. On true the mesh holds the
// library's result; on false it is unchanged and `message`, when given, holds
// the reason (its earlier content is replaced).
bool manifoldRoundTrip(IndexedMesh32& mesh, std::string* message = nullptr);

// The ladder's merge step: on failure appends "<rung>:<label> <reason>" to the
// result's skipped list and answers false. Labels are "병합" and "뒤병합".
bool runMergeStep(IndexedMesh32& mesh, ResolverResult& result, const ResolverRung& rung,
                  std::string_view label);
// The same, answered from `memo` when it holds the merge of this very mesh
// (bit for bit); otherwise the merge runs and `memo` keeps it.
bool runMergeStep(IndexedMesh32& mesh, ResolverResult& result, const ResolverRung& rung,
                  std::string_view label, MergeMemo& memo);

}  // namespace vantrel
