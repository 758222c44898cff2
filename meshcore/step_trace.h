#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {

// Time and mesh copies of the named steps of one repair, recorded for the
// benchmarks. Nothing is recorded, and a step costs one pointer test, unless
// a trace is installed on the calling thread.
struct StepRecord {
    std::string step;          // nested steps are named "outer/inner"
    double ms = 0.0;           // wall time, nested steps included
    double cpuMs = 0.0;        // CPU time of the calling thread, nested steps included
    std::uint64_t copies = 0;  // whole-mesh copies and conversions made by the step itself
    std::uint64_t bytes = 0;   // their size
};

struct StepTrace {
    std::vector<StepRecord> steps;  // in the order the steps ended
};

// Installs `trace` on this thread for the scope's lifetime.
class ScopedStepTrace {
public:
    explicit ScopedStepTrace(StepTrace& trace);
    ~ScopedStepTrace();
    ScopedStepTrace(const ScopedStepTrace&) = delete;
    ScopedStepTrace& operator=(const ScopedStepTrace&) = delete;

private:
    StepTrace* previous_;
};

// Times the enclosing scope as one step of the installed trace.
class StepTimer {
public:
    explicit StepTimer(const char* step);
    ~StepTimer();
    StepTimer(const StepTimer&) = delete;
    StepTimer& operator=(const StepTimer&) = delete;

private:
    bool active_ = false;
};

// Counts one copy of a mesh of `bytes` against the innermost running step.
void noteMeshCopy(std::uint64_t bytes);

}  // namespace vantrel
