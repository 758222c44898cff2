// Failure injection at the file operations of the bundle and artifact writers.
#pragma once

#include <cerrno>
#include <filesystem>
#include <functional>

#include "common/bundle_file_ops.h"

namespace vantrel::test {

enum class FileOp { makeDirectory, makeDirectories, rename, remove, sync, write };
enum class FaultAction { proceed, fail, kill };

// Decides, for each file operation that goes through bundleFileOps(), what happens to it.
// `step` counts the operations from 1 since the rule was installed.
using FaultRule = std::function<FaultAction(int step, FileOp op, const std::filesystem::path& from,
                                            const std::filesystem::path& to)>;

// Installs a rule for its lifetime; the default operations come back afterwards. A failed
// operation reports failError (an errno value).
class ScopedFaultRule {
public:
    explicit ScopedFaultRule(FaultRule rule, int failError = EIO);
    ~ScopedFaultRule();
    ScopedFaultRule(const ScopedFaultRule&) = delete;
    ScopedFaultRule& operator=(const ScopedFaultRule&) = delete;

    // Operations seen so far, and whether the rule ever answered fail or kill.
    int steps() const;
    bool fired() const;
};

// Exit code of a child ended by a `kill` fault.
inline constexpr int kKilledExitCode = 86;

FaultRule killAtStep(int step);
FaultRule failAtStep(int step, bool fromThereOn);
FaultRule failAndKill(int failStep, int killStep);

}  // namespace vantrel::test
