#pragma once

namespace vantrel::resolver_text {

// Every text the resolver ladder and its Manifold round trip record, in the
// language the manifest keeps them in. Rung names live in the ladder's rung table.

// A failed rung appends its reason, which begins with ":", to the rung name.
inline constexpr const char* kTimedOut = "시간초과";
inline constexpr const char* kMergeLabel = "병합";
inline constexpr const char* kLateMergeLabel = "뒤병합";

// ":안닫힘(열린 N 비다양체 N[ 고리 N 메움 N 엉킴 N 미완 N 큰것 N 분할 N])"
inline constexpr const char* kUnclosedOpen = ":안닫힘(열린 ";
inline constexpr const char* kUnclosedNonManifold = " 비다양체 ";
inline constexpr const char* kUnclosedLoops = " 고리 ";
inline constexpr const char* kUnclosedFilled = " 메움 ";
inline constexpr const char* kUnclosedTangled = " 엉킴 ";
inline constexpr const char* kUnclosedUnfinished = " 미완 ";
inline constexpr const char* kUnclosedLarge = " 큰것 ";
inline constexpr const char* kUnclosedSplits = " 분할 ";
// ":덩어리과다(N, 상한 N)"
inline constexpr const char* kTooManyLumps = ":덩어리과다(";
inline constexpr const char* kTooManyLumpsLimit = ", 상한 ";
inline constexpr const char* kStitchAborted = ":꿰매기 중단 ";
inline constexpr const char* kWeldNotSurvived = ":용접 못 견딤";
inline constexpr const char* kSpreadBroke = ":벌리다 깨짐";
inline constexpr const char* kAfterSpread = ":벌린 뒤";
// ":경계상자 <drift>%" with the drift printed "%.2f".
inline constexpr const char* kBoundsDriftFormat = ":경계상자 %.2f%%";
inline constexpr const char* kVolumeNotPositive = ":부피<=0";

// Reasons of the Manifold round trip.
inline constexpr const char* kRoundTripEmptyInput = "빈 입력";
inline constexpr const char* kRoundTripInputLimit = "입력 상한 초과";
inline constexpr const char* kRoundTripNonFinite = "유한하지 않은 좌표";
inline constexpr const char* kRoundTripBadIndex = "잘못된 정점 번호";
inline constexpr const char* kRoundTripLibraryError = "Manifold 오류 ";
inline constexpr const char* kRoundTripEmptyOutput = "빈 출력";
inline constexpr const char* kRoundTripOutputIndex = "출력 번호 초과";
inline constexpr const char* kRoundTripOutputNonFinite = "출력 좌표 비유한";

}  // namespace vantrel::resolver_text
