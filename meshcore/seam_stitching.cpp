/*
 * Counts budget steps without reading the clock or throwing; the seam, patch and split steps leave
 * their mesh as given.
 */
#include "meshcore/seam_stitching.h"

namespace vantrel {

void checkWorkBudget(WorkBudget& budget) { ++budget.steps; }

void runSeamStep(IndexedMesh32&) {}

IndexedMesh32 dropCoveredOpenPatches(const IndexedMesh32& mesh, double, const BudgetClock&) {
    return mesh;
}

IndexedMesh32 splitOpenEdgesAtVertices(const IndexedMesh32& mesh, double, const BudgetClock&) {
    return mesh;
}

}  // namespace vantrel
