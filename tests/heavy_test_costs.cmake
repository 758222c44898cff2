# A cold run has no timing history, so CTest would start these longest tests
# wherever they fall in the list, often last, where each runs alone on a small
# machine; a high cost starts them first, beside the many short ones.
foreach(name IN ITEMS
        RepairIdentityTest.EveryFixtureKeepsItsDigests
        MeshArtifactsRun.MillionFacePartPublishesWithoutTheOversizedBuffers
        AnalysisArtifactsRun.MillionFaceSmoothPartIsFreeOfSelfIntersections
        RepairIdentityTest.ContainmentVerdictAgreesWithTheFullProof
        RayFirstHitFrom.BothWalksAgreeWithAllHitsInAFanOfSlivers
        StageVolumes.StackedThinShellsHitTheCrossingBudget
        StlReader.AsciiTriangleLimit)
  set_tests_properties("${name}" PROPERTIES COST 1000)
endforeach()
