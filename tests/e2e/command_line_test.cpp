// The command-line contract of both programs, checked against the built binaries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/json_io.h"
#include "tests/support/run_process.h"

namespace vantrel::test {
namespace {

// The exact usage text both programs print. It goes to stdout for help, and to stderr after the
// error line for usage errors. Only the tool name differs between the two programs; the --profile
// line appears in both.
std::string usage(const std::string& tool) {
    return "Usage: " + tool +
           " --input <source.stl> --out <bundle-dir> [options]\n"
           "\n"
           "Options:\n"
           "  --input <path>     Source STL file (required)\n"
           "  --out <dir>        Bundle output directory (required)\n"
           "  --profile <name>   analyse profile (dravon only)\n"
           "  --version          Print release identity JSON and exit\n"
           "  --help             Show this message\n";
}

// Any name other than "dravon" maps to kelmet.
std::string programPath(const std::string& tool) {
    return tool == "dravon" ? DRAVON_PATH : KELMET_PATH;
}

// Which of the three answer checks in `AnswersExactly` a case gets.
enum class Expect { usageOnStdout, usageError, version };

struct CliCase {
    std::string name;
    std::string tool;
    std::vector<std::string> args;
    Expect expect;
    // Left empty for help and version cases, where it is not read.
    std::string error;  // the message after "<tool>: " for usage errors
};

void PrintTo(const CliCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, AnswersExactly) {
    const CliCase& c = GetParam();
    const ProcessResult r = runProcess(programPath(c.tool), c.args);
    switch (c.expect) {
        // Help exits 0 with exactly the usage text on stdout and nothing on stderr.
        case Expect::usageOnStdout:
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.out, usage(c.tool));
            EXPECT_EQ(r.err, "");
            break;
        // A usage error exits 2 with nothing on stdout; stderr is "<tool>: <error>" on one line,
        // followed by the full usage.
        case Expect::usageError:
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, c.tool + ": " + c.error + "\n" + usage(c.tool));
            break;
        case Expect::version: {
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, "");
            const auto id = parseJson(r.out);
            EXPECT_EQ(id["tool"], c.tool);
            // The identity reports a fixed profile per program: analyse for dravon, volume for
            // kelmet.
            EXPECT_EQ(id["profile"], c.tool == "dravon" ? "analyse" : "volume");
            break;
        }
    }
}

// Builds each case in the loop for both programs, with names prefixed by the tool. The two
// ProfileAnalyse cases come after the loop because the programs answer them differently.
std::vector<CliCase> cliCases() {
    std::vector<CliCase> cases;
    for (const std::string tool : {"dravon", "kelmet"}) {
        // Captures `cases` and `tool` by reference; `error` defaults to empty for the cases that
        // do not read it.
        const auto add = [&](std::string name, std::vector<std::string> args, Expect e,
                             std::string error = "") {
            cases.push_back({tool + "_" + name, tool, std::move(args), e, std::move(error)});
        };
        add("NoArguments", {}, Expect::usageError, "--input is required");
        add("InputOnly", {"--input", "a.stl"}, Expect::usageError, "--out is required");
        add("OutOnly", {"--out", "d"}, Expect::usageError, "--input is required");
        // "--input" takes the next argument as its value even when that argument looks like an
        // option, which leaves "d" as a stray argument.
        add("ValueIsNextArgument", {"--input", "--out", "d"}, Expect::usageError,
            "unknown argument: d");
        // --help and --version do not stop parsing: an unknown argument anywhere is reported,
        // before or after them.
        add("HelpThenBogus", {"--help", "--bogus"}, Expect::usageError,
            "unknown argument: --bogus");
        add("BogusThenHelp", {"--bogus", "--help"}, Expect::usageError,
            "unknown argument: --bogus");
        add("VersionThenBogus", {"--version", "--bogus"}, Expect::usageError,
            "unknown argument: --bogus");
        add("BareValue", {"a.stl"}, Expect::usageError, "unknown argument: a.stl");
        add("EmptyArgument", {""}, Expect::usageError, "unknown argument: ");
        add("SingleDash", {"-"}, Expect::usageError, "unknown argument: -");
        add("CaseSensitive", {"--HELP"}, Expect::usageError, "unknown argument: --HELP");
        // Both programs reject the profile name volume, even though kelmet's identity reports that
        // profile.
        add("ProfileVolume", {"--profile", "volume", "--input", "a", "--out", "d"},
            Expect::usageError, "unsupported profile: volume");
        add("ProfileLast", {"--input", "a", "--out", "d", "--profile"}, Expect::usageError,
            "--profile requires a value");
        add("OutLast", {"--input", "a", "--out"}, Expect::usageError, "--out requires a value");
        // A missing option value is reported even when --help is present.
        add("InputLastWithHelp", {"--help", "--input"}, Expect::usageError,
            "--input requires a value");
        // An empty value counts as absent and is reported as required.
        add("EmptyInput", {"--input", "", "--out", "d"}, Expect::usageError, "--input is required");
        add("EmptyOut", {"--input", "a", "--out", ""}, Expect::usageError, "--out is required");
        add("Help", {"--help"}, Expect::usageOnStdout);
        add("ShortHelp", {"-h"}, Expect::usageOnStdout);
        // Help wins over version, and over a complete run (HelpWithOptions). Version wins over run
        // options (VersionWithRun).
        add("HelpWinsOverVersion", {"--version", "-h"}, Expect::usageOnStdout);
        add("HelpWithOptions", {"--input", "a", "--help", "--out", "d"}, Expect::usageOnStdout);
        add("Version", {"--version"}, Expect::version);
        add("VersionWithRun", {"--input", "a", "--out", "d", "--version"}, Expect::version);
    }
    cases.push_back({"dravon_ProfileAnalyse",
                     "dravon",
                     {"--profile", "analyse", "--help"},
                     Expect::usageOnStdout,
                     ""});
    cases.push_back({"kelmet_ProfileAnalyse",
                     "kelmet",
                     {"--profile", "analyse", "--help"},
                     Expect::usageError,
                     "unsupported profile: analyse"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CommandLine, ::testing::ValuesIn(cliCases()),
                         [](const auto& info) { return info.param.name; });

// Parsed as ordered JSON so the key order of the printed identity can be checked.
TEST(ReleaseIdentity, KeysInOrderAndForms) {
    for (const std::string tool : {"dravon", "kelmet"}) {
        const ProcessResult r = runProcess(programPath(tool), {"--version"});
        ASSERT_EQ(r.exitCode, 0);
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        // The only newline is the last character, so the identity is exactly one line.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line only";
        const auto id = parseOrderedJson(r.out);
        // The identity must match `dumpJson` of itself plus a newline, so it is printed compactly
        // with no extra spaces.
        EXPECT_EQ(dumpJson(id) + "\n", r.out) << "compact";
        std::vector<std::string> keys;
        for (const auto& item : id.items())
            keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"tool", "profile", "schemaVersion", "engine",
                                                  "target", "compiler", "kernelSourceDigest",
                                                  "buildId", "sourceRevision", "sourceDirty"}));
        EXPECT_EQ(id["schemaVersion"], 1);
        EXPECT_EQ(id["engine"], "mesh");
        // Two lowercase tokens joined by a hyphen.
        EXPECT_THAT(id["target"].get<std::string>(),
                    ::testing::MatchesRegex("[a-z0-9_]+-[a-z0-9_]+"));
        EXPECT_THAT(id["compiler"].get<std::string>(),
                    ::testing::MatchesRegex("[a-z]+ [0-9]+\\.[0-9]+\\.[0-9]+"));
        // The same sha256 pattern, with 64 hex digits, is used for both digests.
        const char* digest = "sha256:[0-9a-f]{64}";
        EXPECT_THAT(id["kernelSourceDigest"].get<std::string>(), ::testing::MatchesRegex(digest));
        EXPECT_THAT(id["buildId"].get<std::string>(), ::testing::MatchesRegex(digest));
        EXPECT_THAT(id["sourceRevision"].get<std::string>(),
                    ::testing::MatchesRegex("[0-9a-f]{40}"));
        EXPECT_TRUE(id["sourceDirty"].is_boolean());
    }
}

// Compares only the build-wide values; tool and profile differ between programs by design, and
// sourceDirty is not compared.
TEST(ReleaseIdentity, SameBuildValuesInBothPrograms) {
    auto a = parseJson(runProcess(DRAVON_PATH, {"--version"}).out);
    auto b = parseJson(runProcess(KELMET_PATH, {"--version"}).out);
    for (const char* key :
         {"target", "compiler", "kernelSourceDigest", "buildId", "sourceRevision"}) {
        EXPECT_EQ(a[key], b[key]) << key;
    }
}

}  // namespace
}  // namespace vantrel::test
