#pragma once

#include <string>

#include "driver/command_line.h"

namespace vantrel {

// The whole life of one process; returns its exit code.
int runTool(int argc, const char* const* argv, ToolKind toolKind, const std::string& toolName);

}  // namespace vantrel
