/*
 * Injects failures into the bundle file operations for as long as a ScopedFaultRule lives. The
 * constructor resets the shared state and replaces six bundleFileOps() hooks with wrappers that
 * first call decide. decide numbers the call, asks the rule, and then exits the process, returns
 * failError, or lets the wrapper run the default operation. The destructor restores the default
 * table and clears the rule.
 */
#include "tests/support/file_op_faults.h"

#include <unistd.h>

#include <cerrno>

namespace vantrel::test {

namespace fs = std::filesystem;

namespace {

// The state is one static, so a second ScopedFaultRule overwrites the first one's rule and
// counters.
struct FaultState {
    FaultRule rule;
    int steps = 0;
    bool fired = false;
    int failError = EIO;
};

FaultState& faultState() {
    static FaultState state;
    return state;
}

// The operation decided for this call; proceeding runs nothing yet.
std::error_code decide(FileOp op, const fs::path& from, const fs::path& to, bool& proceed) {
    FaultState& state = faultState();
    // The step counter advances only while a rule is installed.
    const FaultAction action =
        state.rule ? state.rule(++state.steps, op, from, to) : FaultAction::proceed;
    // _exit ends the process without destructors, atexit handlers or stdio flushing, so the child
    // stops mid-write as if it had crashed.
    if (action == FaultAction::kill) {
        ::_exit(kKilledExitCode);
    }
    // A fail answer returns the configured errno in the generic category and records that the rule
    // fired.
    proceed = action == FaultAction::proceed;
    if (!proceed) {
        state.fired = true;
        return std::error_code(state.failError, std::generic_category());
    }
    return {};
}

}  // namespace

ScopedFaultRule::ScopedFaultRule(FaultRule rule, int failError) {
    FaultState& state = faultState();
    state.rule = std::move(rule);
    state.failError = failError;
    state.steps = 0;
    state.fired = false;
    BundleFileOps& ops = bundleFileOps();
    // Each wrapper runs the default operation only when decide allows it. Only renameAt passes the
    // rule a second path.
    ops.makeDirectories = [](const fs::path& p, HeldDirectory& made) {
        bool proceed = false;
        if (const std::error_code failed = decide(FileOp::makeDirectories, p, {}, proceed);
            !proceed) {
            return failed;
        }
        return defaultBundleFileOps().makeDirectories(p, made);
    };
    ops.writeData = [](const fs::path& p, int fd, const void* data, std::size_t n) {
        bool proceed = false;
        if (const std::error_code failed = decide(FileOp::write, p, {}, proceed); !proceed) {
            return failed;
        }
        return defaultBundleFileOps().writeData(p, fd, data, n);
    };
    ops.makeDirectoryAt = [](int dirFd, const char* name, const fs::path& p) {
        bool proceed = false;
        if (const std::error_code failed = decide(FileOp::makeDirectory, p, {}, proceed);
            !proceed) {
            return failed;
        }
        return defaultBundleFileOps().makeDirectoryAt(dirFd, name, p);
    };
    ops.renameAt = [](int fromFd, const char* fromName, int toFd, const char* toName,
                      const fs::path& a, const fs::path& b) {
        bool proceed = false;
        if (const std::error_code failed = decide(FileOp::rename, a, b, proceed); !proceed) {
            return failed;
        }
        return defaultBundleFileOps().renameAt(fromFd, fromName, toFd, toName, a, b);
    };
    ops.syncDescriptor = [](int fd, const fs::path& p) {
        bool proceed = false;
        if (const std::error_code failed = decide(FileOp::sync, p, {}, proceed); !proceed) {
            return failed;
        }
        return defaultBundleFileOps().syncDescriptor(fd, p);
    };
    ops.removeAt = [](int dirFd, const char* name, bool directory, const fs::path& p) {
        bool proceed = false;
        if (const std::error_code failed = decide(FileOp::remove, p, {}, proceed); !proceed) {
            return failed;
        }
        return defaultBundleFileOps().removeAt(dirFd, name, directory, p);
    };
}

ScopedFaultRule::~ScopedFaultRule() {
    bundleFileOps() = defaultBundleFileOps();
    faultState().rule = nullptr;
}

int ScopedFaultRule::steps() const {
    return faultState().steps;
}
bool ScopedFaultRule::fired() const {
    return faultState().fired;
}

// killAtStep(3) lets steps 1 and 2 through and kills on step 3.
FaultRule killAtStep(int step) {
    return [step](int n, FileOp, const fs::path&, const fs::path&) {
        return n == step ? FaultAction::kill : FaultAction::proceed;
    };
}

// failAtStep(2, true) fails step 2 and every later step, while failAtStep(2, false) fails only
// step 2.
FaultRule failAtStep(int step, bool fromThereOn) {
    return [step, fromThereOn](int n, FileOp, const fs::path&, const fs::path&) {
        return n == step || (fromThereOn && n > step) ? FaultAction::fail : FaultAction::proceed;
    };
}

// Kill is checked first, so equal steps end the process.
FaultRule failAndKill(int failStep, int killStep) {
    return [failStep, killStep](int n, FileOp, const fs::path&, const fs::path&) {
        if (n == killStep)
            return FaultAction::kill;
        return n == failStep ? FaultAction::fail : FaultAction::proceed;
    };
}

}  // namespace vantrel::test
