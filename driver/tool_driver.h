#pragma once

#include <cstdint>
#include <string>

#include "driver/command_line.h"

namespace vantrel {

// The whole life of one process; returns its exit code.
int runTool(int argc, const char* const* argv, ToolKind toolKind, const std::string& toolName);

// The same with another run deadline, so tests can reach the watchdog.
int runTool(int argc, const char* const* argv, ToolKind toolKind, const std::string& toolName,
            std::int64_t timeoutNs);

}  // namespace vantrel
