// The built programs under the conditions of the process they run in: started through the
// dynamic loader or installed setuid.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/run_process.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// Long enough for a cube on a loaded machine; a program that restarts or waits for ever is
// killed and fails instead of stopping the suite.
constexpr int kKillAfterSeconds = 120;

const char* kLoader = "/lib64/ld-linux-x86-64.so.2";

struct Program {
    const char* name;
    const char* path;
};

void PrintTo(const Program& p, std::ostream* os) {
    *os << p.name;
}

const Program kPrograms[] = {{"dravon", DRAVON_PATH}, {"kelmet", KELMET_PATH}};

void expectIdentity(const ProcessResult& r, const std::string& tool) {
    ASSERT_FALSE(r.killed) << tool << " did not end";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto id = nlohmann::json::parse(r.out);
    EXPECT_EQ(id["tool"], tool);
}

class ProcessConditions : public ::testing::TestWithParam<Program> {
protected:
    TempDir dir;
    fs::path source() const { return dir / "part.stl"; }
    fs::path out() const { return dir / "bundle"; }
    std::vector<std::string> runArgs() const {
        return {"--input", source().string(), "--out", out().string()};
    }
};

// Started as `ld.so <program> ...` (how a program on a noexec mount is run), the program
// sees its own arguments and answers as itself.
TEST_P(ProcessConditions, StartedThroughTheDynamicLoader) {
    if (!fs::exists(kLoader)) {
        GTEST_SKIP() << "no dynamic loader at " << kLoader;
    }
    const Program& p = GetParam();
    ProcessOptions options;
    options.killAfterSeconds = kKillAfterSeconds;
    expectIdentity(runProcess(kLoader, {p.path, "--version"}, options), p.name);

    writeBinaryStl(source(), testmesh::cube(0, 10));
    std::vector<std::string> args = runArgs();
    args.insert(args.begin(), p.path);
    const ProcessResult r = runProcess(kLoader, args, options);
    ASSERT_FALSE(r.killed);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(nlohmann::json::parse(r.out)["status"], "ok");
    EXPECT_TRUE(fs::is_regular_file(out() / "manifest.json"));
}

// Installed setuid, the C library runs the program in secure-execution mode; it must still
// start once and answer.
TEST_P(ProcessConditions, SetuidCopyRunByAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to install a setuid copy and run it as nobody";
    }
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr || nobody->pw_uid == 0) {
        GTEST_SKIP() << "no unprivileged user nobody";
    }
    const Program& p = GetParam();
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path copy = dir / p.name;
    fs::copy_file(p.path, copy);
    ASSERT_EQ(::chmod(copy.c_str(), 04755), 0);
    ProcessOptions options;
    options.killAfterSeconds = kKillAfterSeconds;
    options.uid = nobody->pw_uid;
    options.gid = nobody->pw_gid;
    expectIdentity(runProcess(copy.string(), {"--version"}, options), p.name);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ProcessConditions, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test
