/*
 * Compares two shell containment results, or two self-intersection reports, field by field with
 * gtest expectations, so that a test can send one input down two paths and require the same
 * outcome. The helpers are inline in a header so that several test files can share them. Each
 * helper checks the length of its list with ASSERT_EQ before indexing into it. ASSERT returns only
 * from the helper, so a length mismatch skips the element loop while the calling test goes on.
 */
#pragma once

// Field-by-field expectations on containment proofs and self-intersection
// reports, for tests that compare two ways of reaching the same one.

#include <gtest/gtest.h>

#include <cstddef>

#include "meshcore/geometry/self_intersections.h"
#include "meshcore/geometry/shell_containment.h"

namespace vantrel::testmesh {

// Every component is compared in order by index, so both results must list components in the same
// order. The counters, budget flags and the witness's faces and shared vertices must match as
// well, not only the final state. A component count mismatch returns before any of the fields
// after the loop are checked.
inline void expectSameContainment(const ShellContainmentResult& a,
                                  const ShellContainmentResult& b) {
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.failureKind, b.failureKind);
    EXPECT_EQ(a.cavityCount, b.cavityCount);
    ASSERT_EQ(a.components.size(), b.components.size());
    for (std::size_t i = 0; i < a.components.size(); ++i) {
        EXPECT_EQ(a.components[i].geometryContainmentChecked,
                  b.components[i].geometryContainmentChecked);
        EXPECT_EQ(a.components[i].exact, b.components[i].exact);
        EXPECT_EQ(a.components[i].nestingDepth, b.components[i].nestingDepth);
        EXPECT_EQ(a.components[i].containingComponents, b.components[i].containingComponents);
    }
    EXPECT_EQ(a.pairChecks, b.pairChecks);
    EXPECT_EQ(a.candidatePairs, b.candidatePairs);
    EXPECT_EQ(a.candidateBudget, b.candidateBudget);
    EXPECT_EQ(a.bvhNodeChecks, b.bvhNodeChecks);
    EXPECT_EQ(a.bvhLeafChecks, b.bvhLeafChecks);
    EXPECT_EQ(a.bvhBudgetExceeded, b.bvhBudgetExceeded);
    EXPECT_EQ(a.geometryInspections, b.geometryInspections);
    EXPECT_EQ(a.geometryBudgetExceeded, b.geometryBudgetExceeded);
    EXPECT_EQ(a.candidateBudgetExceeded, b.candidateBudgetExceeded);
    EXPECT_EQ(a.pairCount, b.pairCount);
    EXPECT_EQ(a.ambiguousPairCount, b.ambiguousPairCount);
    EXPECT_EQ(a.witness.kind, b.witness.kind);
    EXPECT_EQ(a.witness.ambiguous, b.witness.ambiguous);
    EXPECT_EQ(a.witness.firstComponent, b.witness.firstComponent);
    EXPECT_EQ(a.witness.secondComponent, b.witness.secondComponent);
    EXPECT_EQ(a.witness.firstFace, b.witness.firstFace);
    EXPECT_EQ(a.witness.secondFace, b.witness.secondFace);
    EXPECT_EQ(a.witness.sharedVertexIndices, b.witness.sharedVertexIndices);
}

// Pairs are compared position by position, so both reports must collect the same face pairs in the
// same order. The truncation flag, the counts and the collection limit must also agree.
inline void expectSameReport(const SelfIntersectionReport& a, const SelfIntersectionReport& b) {
    EXPECT_EQ(a.scanTruncated, b.scanTruncated);
    EXPECT_EQ(a.totalPairCount, b.totalPairCount);
    EXPECT_EQ(a.ambiguousPairCountLowerBound, b.ambiguousPairCountLowerBound);
    EXPECT_EQ(a.collectionLimit, b.collectionLimit);
    EXPECT_EQ(a.totalPairCountExact, b.totalPairCountExact);
    ASSERT_EQ(a.pairs.size(), b.pairs.size());
    for (std::size_t i = 0; i < a.pairs.size(); ++i) {
        EXPECT_EQ(a.pairs[i].faceAId, b.pairs[i].faceAId) << i;
        EXPECT_EQ(a.pairs[i].faceBId, b.pairs[i].faceBId) << i;
    }
}

}  // namespace vantrel::testmesh
