#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// Every field must be finite and not negative. The defaults are the values the
// analysis run passes.
struct ResolverOptions {
    double weldTolerance = 1e-05;      // > 0 switches on the weld check after every rung
    double reservedTolerance = 0.002;  // validated only
    double maxBoundsDrift = 0.01;      // fraction of the reference diagonal
    double timeBudgetMs = 0.0;         // 0: 5000 ms + 0.06 ms per welded triangle
};

// Printed as "unchanged", "repaired", "failed"; any other value prints as "failed".
enum class ResolverAction : std::int32_t { unchanged = 0, repaired = 1, failed = 2 };

// Fields in manifest order (keys "nonManifoldResolver" + field name).
struct ResolverResult {
    ResolverAction action = ResolverAction::failed;
    std::string rung;
    std::uint64_t verticesBefore = 0;
    std::uint64_t trianglesBefore = 0;
    std::uint64_t nonManifoldEdgesBefore = 0;
    std::uint64_t openEdgesBefore = 0;
    std::uint64_t nonManifoldEdgesWelded = 0;
    std::uint64_t openEdgesWelded = 0;
    std::uint64_t verticesAfter = 0;
    std::uint64_t trianglesAfter = 0;
    std::uint64_t collinearBoundaryEdgesSplit = 0;
    bool timedOut = false;
    std::vector<std::string> skipped;  // one entry per failed rung, then "시간초과" on a deadline
};

}  // namespace vantrel
