#pragma once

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

}  // namespace vantrel::test
