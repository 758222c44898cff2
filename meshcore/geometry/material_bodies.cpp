/*
 * Groups the closed shell components of a mesh into material bodies from containment evidence.
 * Each component at even nesting depth starts a body with the next 1-based id, each odd-depth
 * cavity joins the body of its deepest even-depth container, and each face takes its component's
 * body. The passes must run in that order: cavities read the ids the first pass wrote, and face
 * counting reads the finished component map. Every failure returns false with a fixed text through
 * fail.
 */
#include "meshcore/geometry/material_bodies.h"

#include <limits>

namespace vantrel {

namespace {

// Highest body count at which one more body may still be made, so that the new id, count + 1, is
// at most the uint32 maximum.
constexpr std::uint64_t kLargestBodyCount = std::numeric_limits<std::uint32_t>::max() - 1;

// Sets the message and returns false, so each check fails in one statement.
bool fail(std::string& message, const char* text) {
    message = text;
    return false;
}

// The enclosing solid of cavity `j`: among its checked containers with an even
// depth below its own, the single deepest one. Returns the owner's component
// index, or the component count when there is no unique owner.
std::size_t cavityOwner(const ShellContainmentResult& containment, std::size_t j) {
    // The component count serves as "no owner", the same value the caller compares against.
    const std::size_t none = containment.components.size();
    const ShellComponentContainment& cavity = containment.components[j];
    if (cavity.containingComponents.empty()) {
        return none;
    }
    std::size_t owner = none;
    bool ambiguous = false;
    for (const std::uint32_t c : cavity.containingComponents) {
        // A container index out of range gives no owner at all rather than being skipped.
        if (c >= containment.components.size()) {
            return none;
        }
        const ShellComponentContainment& candidate = containment.components[c];
        // Only checked, even-depth (solid) containers strictly shallower than the cavity can own
        // it.
        if (!candidate.geometryContainmentChecked || candidate.nestingDepth % 2 != 0 ||
            candidate.nestingDepth >= cavity.nestingDepth) {
            continue;
        }
        // A deeper candidate replaces the owner and clears any tie; another at the owner's depth
        // marks a tie until a deeper one appears. Example: a cavity at depth 3 inside containers
        // at depths 0, 2, 2 ends tied and gets no owner. A repeat of the owner's own index is not
        // a tie.
        if (owner == none || candidate.nestingDepth > containment.components[owner].nestingDepth) {
            owner = c;
            ambiguous = false;
        } else if (candidate.nestingDepth == containment.components[owner].nestingDepth &&
                   c != owner) {
            ambiguous = true;
        }
    }
    return ambiguous ? none : owner;
}

}  // namespace

bool assignMaterialBodies(const TopologyResult& topology, const ShellContainmentResult& containment,
                          MaterialBodyOwnership& out, std::string& message) {
    // Reset first so a failed call leaves nothing from an earlier result.
    out = MaterialBodyOwnership{};
    message.clear();
    const std::size_t componentCount = topology.components.size();
    if (topology.state != EvidenceState::valid || componentCount == 0 ||
        topology.faceComponent.empty() || containment.state != EvidenceState::valid ||
        containment.components.size() != componentCount) {
        return fail(message, "closed manifold containment evidence is required");
    }

    // 0 marks a component with no body yet; body ids start at 1.
    out.componentBodyId.assign(componentCount, 0);
    for (std::size_t i = 0; i < componentCount; ++i) {
        const ShellComponentContainment& record = containment.components[i];
        if (!record.geometryContainmentChecked || !topology.components[i].closed) {
            return fail(message, "containment did not classify every closed component");
        }
        if (record.nestingDepth % 2 == 0) {
            if (out.volumes.size() > kLargestBodyCount) {
                return fail(message, "material-body count exceeds uint32 range");
            }
            MaterialBody body;
            body.volumeId = static_cast<std::uint32_t>(out.volumes.size() + 1);
            out.volumes.push_back(body);
            out.componentBodyId[i] = body.volumeId;
        }
    }

    // Components are visited in ascending order and appended, so each body's shellComponentIds
    // ascend, stored 1-based.
    for (std::size_t j = 0; j < componentCount; ++j) {
        if (out.componentBodyId[j] == 0) {
            const std::size_t owner = cavityOwner(containment, j);
            if (owner == componentCount) {
                return fail(message, "cavity shell has no unique material-body owner");
            }
            if (out.componentBodyId[owner] == 0) {
                return fail(message, "cavity shell owner has no material-body id");
            }
            out.componentBodyId[j] = out.componentBodyId[owner];
        }
        out.volumes[out.componentBodyId[j] - 1].shellComponentIds.push_back(
            static_cast<std::uint32_t>(j + 1));
    }

    out.faceBodyId.reserve(topology.faceComponent.size());
    for (const std::uint32_t c : topology.faceComponent) {
        if (c >= componentCount) {
            return fail(message, "topology face references an invalid component");
        }
        const std::uint32_t id = out.componentBodyId[c];
        if (id == 0 || id > out.volumes.size()) {
            return fail(message, "topology face has no material-body owner");
        }
        out.faceBodyId.push_back(id);
        ++out.volumes[id - 1].faceCount;
    }

    // A body under kMinRenderableFaceCount faces, such as a tetrahedron's 4, stays in volumes but
    // is counted as ignored.
    for (MaterialBody& body : out.volumes) {
        body.countedAsBody = body.faceCount >= kMinRenderableFaceCount;
        if (body.countedAsBody) {
            ++out.validVolumeCount;
        } else {
            ++out.ignoredSmallVolumeCount;
        }
    }
    return true;
}

}  // namespace vantrel
