// dravon with a run deadline taken from its first argument (nanoseconds), so
// that tests can reach the watchdog without waiting ten minutes.
#include <cstdlib>
#include <vector>

#include "driver/tool_driver.h"

int main(int argc, char** argv) {
    if (argc < 2)
        return 64;
    const long long timeoutNs = std::atoll(argv[1]);
    std::vector<const char*> args;
    args.push_back(argv[0]);
    for (int i = 2; i < argc; ++i)
        args.push_back(argv[i]);
    return vantrel::runTool(static_cast<int>(args.size()), args.data(), vantrel::ToolKind::analyse,
                            "dravon", timeoutNs);
}
