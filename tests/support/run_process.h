#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace vantrel::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    int signal = 0;     // the terminating signal, if any
    std::string out;
    std::string err;
    bool killed = false;  // ended by the runner after killAfterSeconds
};

// How the child is started, beyond its arguments.
struct ProcessOptions {
    // SIGKILL after this many seconds, so that a hang fails the test instead of blocking it.
    int killAfterSeconds = 0;  // 0: wait for ever
    // Standard output is a pipe whose read end is already closed.
    bool closedStdout = false;
    // RLIMIT_FSIZE of the child in bytes; negative: inherited.
    long long fileSizeLimit = -1;
    // Run as this user and group (the runner must be root); negative: unchanged.
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
};

// Runs `program` with `args` (argv[1..]) and collects both output streams.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args);
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const ProcessOptions& options);

// Runs body in a forked child and returns the child's exit code (an escaping
// exception gives 98), or 1000 + the signal number that ended it.
int runInChild(const std::function<int()>& body);

}  // namespace vantrel::test
