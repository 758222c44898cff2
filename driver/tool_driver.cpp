#include "driver/tool_driver.h"

#include <iostream>

#include "driver/release_identity.h"

namespace vantrel {

int runTool(int argc, const char* const* argv, ToolKind toolKind, const std::string& toolName) {
    CliOptions options;
    std::string error;
    if (!parseArguments(argc, argv, toolKind, options, error)) {
        std::cerr << toolName << ": " << error << '\n';
        printUsage(std::cerr, toolName);
        std::cerr.flush();
        return 2;
    }
    if (options.help) {
        printUsage(std::cout, toolName);
        std::cout.flush();
        return 0;
    }
    if (options.version) {
        std::cout << releaseIdentityJson(toolName, toolKind);
        std::cout.flush();
        return 0;
    }
    // The analysis run and bundle publication are not wired in yet.
    std::cerr << toolName << ": analysis run is not available in this build\n";
    return 4;
}

}  // namespace vantrel
