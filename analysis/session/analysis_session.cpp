/*
 * Implements the session handle, which owns one heap state, and the free functions that reset the
 * state, read its bookkeeping and hand its mesh out. Stage accessors go through stageEntry, which
 * maps an out-of-range stage to fixed fallback values. The other accessors dereference the state
 * directly, so they need a handle that holds one. handOverSessionMesh clears everything built on
 * the mesh before moving it out.
 */
#include "analysis/session/analysis_session.h"

#include <utility>

namespace vantrel {
namespace {

const SessionStage* stageEntry(const AnalysisSession& session, AnalysisStage stage) {
    const auto index = static_cast<std::uint32_t>(stage);
    // Null for an index at or beyond kAnalysisStageCount; the state itself is dereferenced without
    // a check.
    return index < kAnalysisStageCount ? &session.state()->stages[index] : nullptr;
}

}  // namespace

AnalysisSession::AnalysisSession() : state_(std::make_unique<AnalysisSessionState>()) {}

AnalysisSession::~AnalysisSession() = default;

AnalysisSession::AnalysisSession(AnalysisSession&& other) noexcept
    : state_(std::move(other.state_)) {}

AnalysisSession& AnalysisSession::operator=(AnalysisSession&& other) noexcept {
    if (this != &other) {
        // The old state is freed before the other's is taken; without the self-check a self-move
        // would empty the handle.
        state_.reset();
        state_ = std::move(other.state_);
    }
    return *this;
}

void createAnalysisSession(AnalysisSession& session) {
    session.state_.reset();
    session.state_ = std::make_unique<AnalysisSessionState>();
}

void destroyAnalysisSession(AnalysisSession& session) {
    session.state_.reset();
}

void resetSessionState(AnalysisSessionState& state, PrepareStatus status) {
    // Assigning a default state also zeroes the prepare and BVH generation counters and every
    // stage's run count.
    state = AnalysisSessionState{};
    state.prepareStatus = status;
}

void resetSession(AnalysisSession& session) {
    if (session.state() != nullptr) {
        resetSessionState(*session.state(), PrepareStatus::ok);
    }
}

bool isPrepared(const AnalysisSession& session) {
    return session.state()->prepared != 0;
}

std::uint64_t preparedMeshDigest(const AnalysisSession& session) {
    return session.state()->geometryDigest;
}

bool stageSucceeded(const AnalysisSession& session, AnalysisStage stage) {
    const SessionStage* entry = stageEntry(session, stage);
    return entry != nullptr && entry->status == StageStatus::success;
}

StageStatus stageStatus(const AnalysisSession& session, AnalysisStage stage) {
    const SessionStage* entry = stageEntry(session, stage);
    return entry != nullptr ? entry->status : StageStatus::unavailable;
}

StageReason stageReason(const AnalysisSession& session, AnalysisStage stage) {
    const SessionStage* entry = stageEntry(session, stage);
    return entry != nullptr ? entry->reason : StageReason::invalidStage;
}

const std::string& stageMessage(const AnalysisSession& session, AnalysisStage stage) {
    // A static, so the returned reference stays valid for an invalid stage; for a valid stage the
    // reference points into the state's stage entry.
    static const std::string kInvalidStage = "invalid stage";
    const SessionStage* entry = stageEntry(session, stage);
    return entry != nullptr ? entry->message : kInvalidStage;
}

std::uint64_t stageRunCount(const AnalysisSession& session, AnalysisStage stage) {
    const SessionStage* entry = stageEntry(session, stage);
    return entry != nullptr ? entry->runCount : 0;
}

std::uint64_t prepareGeneration(const AnalysisSession& session) {
    return session.state()->prepareGeneration;
}

std::uint64_t optionsDigest(const AnalysisSession& session) {
    return session.state()->optionsDigest;
}

std::uint64_t bvhGeneration(const AnalysisSession& session) {
    return session.state()->bvhGeneration;
}

PrepareStatus prepareStatus(const AnalysisSession& session) {
    return session.state()->prepareStatus;
}

const std::string& lastError(const AnalysisSession& session) {
    return session.state()->lastError;
}

IndexedMesh handOverSessionMesh(AnalysisSession& session) {
    AnalysisSessionState& state = *session.state();
    SessionResults& r = state.results;
    // The BVH points into the mesh, so the BVH, the face records and the stage edge map are
    // dropped before the mesh leaves; the flags below mark them as not built.
    r.faceBvh = FaceBvh{};
    r.faceRecords = std::vector<FaceRecord>();
    r.stageEdgeMap = EdgeMap{};
    r.stageEdgeMapBuilt = 0;
    state.bvhBuilt = 0;
    state.faceRecordsBuilt = 0;
    state.meshHandedOver = 1;
    // std::exchange returns the old mesh and leaves an empty IndexedMesh behind; prepared,
    // geometryDigest and the other results are left untouched.
    return std::exchange(r.mesh, IndexedMesh{});
}

bool sessionMeshHandedOver(const AnalysisSession& session) {
    return session.state()->meshHandedOver != 0;
}

const SessionResults& sessionResults(const AnalysisSession& session) {
    return session.state()->results;
}

SessionResults& sessionResults(AnalysisSession& session) {
    return session.state()->results;
}

}  // namespace vantrel
