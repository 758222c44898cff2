/*
 * Records nested timing steps into a trace installed per thread. ScopedStepTrace installs a trace
 * and restores the previous one when it ends, so installs nest. Each StepTimer pushes an open step
 * onto a thread-local stack, named after the step below it. Its destructor pops that step and
 * appends one record with wall time and thread CPU time. noteMeshCopy charges copies to the
 * innermost open step.
 */
#include "meshcore/step_trace.h"

#include <time.h>

#include <chrono>

namespace vantrel {
namespace {

struct OpenStep {
    std::string name;
    std::chrono::steady_clock::time_point start;
    double cpuStartMs = 0.0;
    std::uint64_t copies = 0;
    std::uint64_t bytes = 0;
};

thread_local StepTrace* installed = nullptr;
thread_local std::vector<OpenStep> openSteps;

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

}  // namespace

ScopedStepTrace::ScopedStepTrace(StepTrace& trace) : previous_(installed) {
    installed = &trace;
}

ScopedStepTrace::~ScopedStepTrace() {
    installed = previous_;
}

StepTimer::StepTimer(const char* step) {
    if (installed == nullptr) {
        return;
    }
    active_ = true;
    // For example, a step "parse" opened inside "load" is named "load/parse".
    std::string name = openSteps.empty() ? std::string() : openSteps.back().name + "/";
    name += step;
    openSteps.push_back({std::move(name), std::chrono::steady_clock::now(), threadCpuMs(), 0, 0});
}

StepTimer::~StepTimer() {
    if (!active_ || openSteps.empty()) {
        return;
    }
    OpenStep open = std::move(openSteps.back());
    openSteps.pop_back();
    // If the trace was removed while this step ran, the step is still popped to keep the stack
    // matched, but nothing is recorded.
    if (installed == nullptr) {
        return;
    }
    const auto elapsed = std::chrono::steady_clock::now() - open.start;
    installed->steps.push_back(
        {std::move(open.name),
         static_cast<double>(
             std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count()) /
             1e6,
         threadCpuMs() - open.cpuStartMs, open.copies, open.bytes});
}

void noteMeshCopy(std::uint64_t bytes) {
    if (installed == nullptr || openSteps.empty()) {
        return;
    }
    ++openSteps.back().copies;
    openSteps.back().bytes += bytes;
}

}  // namespace vantrel
