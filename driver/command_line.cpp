/*
 * Parses the shared command line of the programs into a CliOptions record and writes their usage
 * text. Arguments are taken left to right; an option with a value pulls the next argument through
 * takeOptionValue, which moves the loop's shared index past it. Help and version end the checks
 * before the required paths are checked. Failures come back as false with the reason in `error`;
 * nothing is printed here.
 */
#include "driver/command_line.h"

namespace vantrel {

std::ostream& printUsage(std::ostream& out, const std::string& toolName) {
    out << "Usage: " << toolName << " --input <source.stl> --out <bundle-dir> [options]\n"
        << "\n"
        << "Options:\n"
        << "  --input <path>     Source STL file (required)\n"
        << "  --out <dir>        Bundle output directory (required)\n"
        << "  --profile <name>   analyse profile (dravon only)\n"
        << "  --version          Print release identity JSON and exit\n"
        << "  --help             Show this message\n";
    return out;
}

// Expects `index` at the option itself and on success leaves it on the value, so the caller's
// increment steps past it. For {"tool", "--input", "a.stl"} with index 1, value becomes "a.stl"
// and index 2. When the option is the last argument, index stays where it was.
bool takeOptionValue(int argc, const char* const* argv, int& index, const std::string& optionText,
                     std::string& value, std::string& error) {
    if (index + 1 >= argc) {
        error = optionText + " requires a value";
        return false;
    }
    ++index;
    value = argv[index];
    return true;
}

bool parseArguments(int argc, const char* const* argv, ToolKind toolKind, CliOptions& options,
                    std::string& error) {
    // Set before parsing, so the tool kind is in the record even when parsing fails.
    options.toolKind = toolKind;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else if (arg == "--version") {
            options.version = true;
        } else if (arg == "--input") {
            if (!takeOptionValue(argc, argv, i, arg, options.input, error))
                return false;
        } else if (arg == "--out") {
            if (!takeOptionValue(argc, argv, i, arg, options.out, error))
                return false;
        } else if (arg == "--profile") {
            // The profile is checked and then dropped; only "analyse" under the analyse tool
            // passes, and the volume tool refuses every profile.
            std::string profile;
            if (!takeOptionValue(argc, argv, i, arg, profile, error))
                return false;
            if (toolKind != ToolKind::analyse || profile != "analyse") {
                error = "unsupported profile: " + profile;
                return false;
            }
        } else {
            error = "unknown argument: " + arg;
            return false;
        }
    }
    // So "--version" alone succeeds without paths, though an unknown argument anywhere has already
    // failed in the loop. A repeated --input or --out keeps its last value.
    if (options.help || options.version) {
        return true;
    }
    if (options.input.empty()) {
        error = "--input is required";
        return false;
    }
    if (options.out.empty()) {
        error = "--out is required";
        return false;
    }
    return true;
}

}  // namespace vantrel
