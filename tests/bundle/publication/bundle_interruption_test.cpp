// A run of staging and publication interrupted at any file operation, by an error or by the
// process ending, must leave the output directory so that the next run's recovery finds
// exactly the previous bundle or exactly the new one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bundle/publication/bundle_staging.h"
#include "tests/bundle/bundle_fixture.h"
#include "tests/support/temp_dir.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;

constexpr int kStepLimit = 200;

struct StartCase {
    const char* name;
    bool previousBundle;  // false: the first publication into a directory not yet created
};

class InterruptedRun : public ::testing::TestWithParam<StartCase> {
protected:
    fs::path seed(const TempDir& tmp) const {
        const fs::path out = tmp / "out";
        if (GetParam().previousBundle) {
            writePublishedBundle(out, makeBundle("old"));
        }
        return out;
    }
    std::string before() const { return GetParam().previousBundle ? "old" : "empty"; }

    // A child process stages and publishes the new bundle under the given fault rule; its exit
    // code is 0 on success, 1 on a reported failure, kKilledExitCode when a fault ended it.
    static int runChild(const fs::path& out, const FaultRule& rule) {
        return runInChild([&] {
            ScopedFaultRule faults(rule);
            Watchdog watchdog;
            armIdleWatchdog(watchdog);
            std::string error;
            return stageAndPublish(out, makeBundle("new"), watchdog, error) ? 0 : 1;
        });
    }

    static std::string recoveredState(const fs::path& out) {
        std::string error;
        if (!recoverInterruptedPublish(out, error)) {
            return "recovery failed: " + error;
        }
        return bundleState(out);
    }
};

TEST_P(InterruptedRun, KilledAtAnyStepRecoversToOneWholeBundle) {
    bool published = false;
    for (int step = 1;; ++step) {
        ASSERT_LT(step, kStepLimit);
        SCOPED_TRACE("killed at step " + std::to_string(step));
        TempDir tmp;
        const fs::path out = seed(tmp);
        const int code = runChild(out, killAtStep(step));
        ASSERT_THAT(code, AnyOf(0, kKilledExitCode));

        // The next full run must get through whatever was left, too.
        const fs::path copy = tmp / "copy";
        if (fs::exists(out)) {
            fs::copy(out, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        Watchdog watchdog;
        armIdleWatchdog(watchdog);
        std::string error;
        EXPECT_TRUE(stageAndPublish(copy, makeBundle("next"), watchdog, error)) << error;
        EXPECT_EQ(bundleState(copy), "next");

        const std::string state = recoveredState(out);
        if (published) {
            EXPECT_EQ(state, "new");  // once the new bundle is in place it stays
        } else {
            EXPECT_THAT(state, AnyOf(before(), "new"));
        }
        published = published || state == "new";
        if (code == 0) {
            EXPECT_EQ(state, "new");
            break;
        }
    }
}

struct FailMode {
    const char* name;
    bool fromThereOn;  // every later operation fails too, the rollback's included
};

class FailedRun : public InterruptedRun {};

TEST_P(FailedRun, ErrorAtAnyStepRollsBackOrPublishes) {
    for (const FailMode mode : {FailMode{"once", false}, FailMode{"from there on", true}}) {
        for (int step = 1;; ++step) {
            ASSERT_LT(step, kStepLimit);
            SCOPED_TRACE(std::string(mode.name) + ", failing at step " + std::to_string(step));
            TempDir tmp;
            const fs::path out = seed(tmp);
            bool ok = false;
            bool fired = false;
            {
                ScopedFaultRule faults(failAtStep(step, mode.fromThereOn));
                Watchdog watchdog;
                armIdleWatchdog(watchdog);
                std::string error;
                ok = stageAndPublish(out, makeBundle("new"), watchdog, error);
                fired = faults.fired();
            }
            const std::string state = recoveredState(out);
            if (ok) {
                EXPECT_EQ(state, "new");
            } else if (mode.fromThereOn) {
                EXPECT_THAT(state, AnyOf(before(), "new"));
            } else {
                // A single error never publishes half a bundle, nor a bundle the run disowned.
                EXPECT_EQ(state, before());
            }
            if (!fired) {
                EXPECT_TRUE(ok);
                break;
            }
        }
    }
}

TEST_P(FailedRun, KilledDuringRollbackOrCleanupRecoversToOneWholeBundle) {
    for (int failStep = 1;; ++failStep) {
        ASSERT_LT(failStep, kStepLimit);
        bool lastFailStep = false;
        for (int killStep = failStep + 1;; ++killStep) {
            ASSERT_LT(killStep, kStepLimit);
            SCOPED_TRACE("failing at step " + std::to_string(failStep) + ", killed at step " +
                         std::to_string(killStep));
            TempDir tmp;
            const fs::path out = seed(tmp);
            const int code = runChild(out, failAndKill(failStep, killStep));
            ASSERT_THAT(code, AnyOf(0, 1, kKilledExitCode));
            EXPECT_THAT(recoveredState(out), AnyOf(before(), "new"));
            if (code != kKilledExitCode) {
                // The run ended before reaching the kill step; a run that never reaches the
                // fail step either is the last one worth trying.
                lastFailStep = killStep == failStep + 1 && code == 0;
                break;
            }
        }
        if (lastFailStep) {
            break;
        }
    }
}

TEST_P(InterruptedRun, KilledRecoveryConvergesOnTheSameBundle) {
    for (int step = 1;; ++step) {
        ASSERT_LT(step, kStepLimit);
        std::string expected;
        {
            TempDir tmp;
            const fs::path out = seed(tmp);
            if (runChild(out, killAtStep(step)) == 0) {
                break;
            }
            expected = recoveredState(out);
        }
        for (int recoveryStep = 1;; ++recoveryStep) {
            ASSERT_LT(recoveryStep, kStepLimit);
            SCOPED_TRACE("run killed at step " + std::to_string(step) +
                         ", recovery killed at step " + std::to_string(recoveryStep));
            TempDir tmp;
            const fs::path out = seed(tmp);
            ASSERT_EQ(runChild(out, killAtStep(step)), kKilledExitCode);
            const int code = runInChild([&] {
                ScopedFaultRule faults(killAtStep(recoveryStep));
                std::string error;
                return recoverInterruptedPublish(out, error) ? 0 : 1;
            });
            ASSERT_THAT(code, AnyOf(0, kKilledExitCode));
            EXPECT_EQ(recoveredState(out), expected);
            if (code == 0) {
                break;
            }
        }
    }
}

const StartCase kStartCases[] = {
    {"OverPreviousBundle", true},
    {"FirstPublication", false},
};

std::string startName(const ::testing::TestParamInfo<StartCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Bundle, InterruptedRun, ::testing::ValuesIn(kStartCases), startName);
INSTANTIATE_TEST_SUITE_P(Bundle, FailedRun, ::testing::ValuesIn(kStartCases), startName);

}  // namespace
}  // namespace vantrel::test
