#pragma once

#include <cstdint>
#include <vector>

namespace vantrel {

struct SharpEdge {
    std::uint32_t v0 = 0;  // smaller vertex index
    std::uint32_t v1 = 0;  // larger vertex index
    double length = 0.0;
    double interiorAngleDeg = 0.0;
};

struct SharpEdgesResult {
    std::vector<SharpEdge> edges;  // edges of the kept chains, ascending by (v0, v1)
    std::uint32_t chainCount = 0;
    double chainLen = 0.0;
    double minAngleDeg = 0.0;
    std::uint32_t droppedChainCount = 0;
    double droppedLen = 0.0;
    double maxChainLen = 0.0;
    std::uint32_t candidateEdgeCount = 0;
    double candidateEdgeLen = 0.0;
};

}  // namespace vantrel
