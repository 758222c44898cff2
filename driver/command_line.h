#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace vantrel {

enum class ToolKind : std::int32_t { analyse = 0, volume = 1 };

struct CliOptions {
    ToolKind toolKind = ToolKind::analyse;
    std::string input;
    std::string out;
    bool help = false;
    bool version = false;
};

std::string profileName(ToolKind toolKind);
std::ostream& printUsage(std::ostream& out, const std::string& toolName);
bool takeOptionValue(int argc, const char* const* argv, int& index, const std::string& optionText,
                     std::string& value, std::string& error);
bool parseArguments(int argc, const char* const* argv, ToolKind toolKind, CliOptions& options,
                    std::string& error);

}  // namespace vantrel
