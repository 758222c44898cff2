#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vantrel::test {

struct ProcessResult {
    int exitCode = -1;  // -1 when the child did not exit normally
    int signal = 0;     // the terminating signal, if any
    std::string out;
    std::string err;
};

// Runs `program` with `args` (argv[1..]) and collects both output streams.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args);

// Runs body in a forked child and returns the child's exit code (an escaping
// exception gives 98), or 1000 + the signal number that ended it.
int runInChild(const std::function<int()>& body);

}  // namespace vantrel::test
