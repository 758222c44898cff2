/*
 * Checks planned artifact files against the limit for their kind and against the bundle-wide
 * limits, and keeps the new reservations only when all of them fit.
 */
#include "artifacts/writers/artifact_budget.h"

#include "artifacts/writers/artifact_file_output.h"

namespace vantrel {

void reserveArtifactFiles(ArtifactBudget& budget, const std::vector<ArtifactFilePlan>& files) {
    // The work is done on a copy, so a throw leaves the caller's budget as it was.
    ArtifactBudget next = budget;
    for (const ArtifactFilePlan& file : files) {
        const std::string name = file.path.shown.filename().string();
        if (file.bytes > bundleKindByteLimit(bundleFileKind(file.path.shown))) {
            throwRuntimeError("artifact_too_large");
        }
        const auto [it, added] = next.reservedFiles.try_emplace(name, 0);
        // A repeated name swaps its old size for the new one: with 100 bytes reserved, a new plan
        // of 40 leaves the total 60 lower.
        next.reservedBytes -= it->second;
        it->second = file.bytes;
        next.reservedBytes += file.bytes;
    }
    if (next.reservedFiles.size() > next.fileLimit || next.reservedBytes > next.byteLimit) {
        throwRuntimeError("artifact_too_large");
    }
    budget = std::move(next);
}

}  // namespace vantrel
