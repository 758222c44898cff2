/*
 * Declares the parsed command-line record and the functions that print usage and fill the record
 * from argc and argv.
 */
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "record/tool_kind.h"

namespace vantrel {

// An empty input or out means the option was not given; parseArguments refuses either unless help
// or version is set.
struct CliOptions {
    ToolKind toolKind = ToolKind::analyse;
    std::string input;
    std::string out;
    bool help = false;
    bool version = false;
};

std::ostream& printUsage(std::ostream& out, const std::string& toolName);
bool takeOptionValue(int argc, const char* const* argv, int& index, const std::string& optionText,
                     std::string& value, std::string& error);
bool parseArguments(int argc, const char* const* argv, ToolKind toolKind, CliOptions& options,
                    std::string& error);

}  // namespace vantrel
