// The built programs under the conditions of the process they run in: started through the
// dynamic loader, installed setuid or with a file capability, writing into a pipe nobody reads or
// under a file-size limit.
#include <linux/capability.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/json_io.h"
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
    const auto id = parseJson(r.out);
    EXPECT_EQ(id["tool"], tool);
}

std::vector<std::string> stagingLeftovers(const fs::path& out) {
    std::vector<std::string> names;
    if (!fs::is_directory(out)) {
        return names;
    }
    for (const auto& entry : fs::directory_iterator(out)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".staging-", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// The unprivileged user a privileged copy runs as; null unless this test runs as root.
const passwd* otherUser() {
    if (::geteuid() != 0) {
        return nullptr;
    }
    const passwd* nobody = ::getpwnam("nobody");
    return nobody != nullptr && nobody->pw_uid != 0 ? nobody : nullptr;
}

ProcessOptions runAs(const passwd& user) {
    ProcessOptions options;
    options.killAfterSeconds = kKillAfterSeconds;
    options.uid = user.pw_uid;
    options.gid = user.pw_gid;
    return options;
}

class ProcessConditions : public ::testing::TestWithParam<Program> {
protected:
    TempDir dir;
    fs::path source() const { return dir / "part.stl"; }
    fs::path out() const { return dir / "bundle"; }
    std::vector<std::string> runArgs() const {
        return {"--input", source().string(), "--out", out().string()};
    }
    // A copy of the program another user may run, for the tests that change its privileges.
    fs::path copyOfProgram() const {
        fs::permissions(dir.path(), fs::perms(0755));
        const fs::path copy = dir / GetParam().name;
        fs::copy_file(GetParam().path, copy);
        return copy;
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
    EXPECT_EQ(parseJson(r.out)["status"], "ok");
    EXPECT_TRUE(fs::is_regular_file(out() / "manifest.json"));
}

// Installed setuid, the C library runs the program in secure-execution mode; it must still
// start once and answer.
TEST_P(ProcessConditions, SetuidCopyRunByAnotherUser) {
    const passwd* nobody = otherUser();
    if (nobody == nullptr) {
        GTEST_SKIP() << "needs root and an unprivileged user nobody to run a setuid copy";
    }
    const fs::path copy = copyOfProgram();
    ASSERT_EQ(::chmod(copy.c_str(), 04755), 0);
    expectIdentity(runProcess(copy.string(), {"--version"}, runAs(*nobody)), GetParam().name);
}

// A file capability puts the program in secure-execution mode as setuid does, without
// changing its owner or mode.
TEST_P(ProcessConditions, CopyWithAFileCapabilityRunByAnotherUser) {
    const passwd* nobody = otherUser();
    if (nobody == nullptr) {
        GTEST_SKIP()
            << "needs root and an unprivileged user nobody to run a copy with a capability";
    }
    const fs::path copy = copyOfProgram();
    vfs_cap_data caps{};
    caps.magic_etc = VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE;
    // A capability to read any file: the copy, run as nobody, must still load shared libraries
    // a build may take from a folder only root can read (a library under root's home).
    caps.data[0].permitted = 1u << CAP_DAC_READ_SEARCH;
    if (::setxattr(copy.c_str(), "security.capability", &caps, XATTR_CAPS_SZ_2, 0) != 0) {
        GTEST_SKIP() << "cannot set a file capability here: " << std::strerror(errno);
    }
    expectIdentity(runProcess(copy.string(), {"--version"}, runAs(*nobody)), GetParam().name);
}

// A reader that has gone away: the write fails with EPIPE instead of killing the program,
// and the run reports it. The bundle was published before the manifest was printed.
TEST_P(ProcessConditions, StandardOutputWhoseReaderHasGone) {
    const Program& p = GetParam();
    ProcessOptions options;
    options.killAfterSeconds = kKillAfterSeconds;
    options.closedStdout = true;
    const ProcessResult version = runProcess(p.path, {"--version"}, options);
    EXPECT_EQ(version.signal, 0);
    EXPECT_EQ(version.exitCode, 4);
    EXPECT_EQ(version.err, std::string(p.name) +
                               ": cannot write release identity to standard output: Broken pipe\n");

    writeBinaryStl(source(), testmesh::cube(0, 10));
    const ProcessResult r = runProcess(p.path, runArgs(), options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.err,
              std::string(p.name) + ": cannot write manifest to standard output: Broken pipe\n");
    EXPECT_TRUE(fs::is_regular_file(out() / "manifest.json"));
    EXPECT_TRUE(stagingLeftovers(out()).empty());
}

// Under a file-size limit a write fails with EFBIG instead of killing the program: the run
// ends as an output failure, leaves no staging directory and keeps the previous bundle.
TEST_P(ProcessConditions, FileSizeLimitIsAnOutputFailure) {
    const Program& p = GetParam();
    writeBinaryStl(source(), testmesh::cube(0, 10));
    ASSERT_EQ(runProcess(p.path, runArgs()).exitCode, 0);
    const std::string before = readFile(out() / "manifest.json");

    ProcessOptions options;
    options.killAfterSeconds = kKillAfterSeconds;
    options.fileSizeLimit = 1024;
    const ProcessResult r = runProcess(p.path, runArgs(), options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(std::string(p.name) + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    EXPECT_TRUE(stagingLeftovers(out()).empty());
    EXPECT_EQ(readFile(out() / "manifest.json"), before);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

// A run started through the shell under a limit that `limit` (a ulimit command) sets;
// descriptor 3 may be inherited from the test runner, and under a descriptor limit it must be
// free.
ProcessResult runWithShellLimit(const Program& p, const std::vector<std::string>& runArgs,
                                const std::string& limit) {
    std::string command = "exec 3>&- && " + limit + " && exec \"$0\"";
    for (std::size_t i = 0; i < runArgs.size(); ++i) {
        command += " \"$" + std::to_string(i + 1) + "\"";
    }
    std::vector<std::string> args = {"-c", command, p.path};
    for (const std::string& arg : runArgs) {
        args.push_back(arg);
    }
    ProcessOptions options;
    options.killAfterSeconds = kKillAfterSeconds;
    return runProcess("/bin/sh", args, options);
}

// With too few descriptors the examination of --out fails; the run says so with the call and
// its reason instead of taking a genuine bundle for someone else's files. With a few more it
// fails later, at staging or at an artifact, and still leaves nothing of its own behind.
TEST_P(ProcessConditions, TooFewDescriptorsIsReportedAsSuch) {
    if (kSanitizedBuild) {
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own under this limit";
    }
    const Program& p = GetParam();
    writeBinaryStl(source(), testmesh::cube(0, 10));
    ASSERT_EQ(runProcess(p.path, runArgs()).exitCode, 0);
    const std::string before = readFile(out() / "manifest.json");

    for (const int limit : {4, 5, 6}) {
        SCOPED_TRACE("descriptor limit " + std::to_string(limit));
        const ProcessResult r =
            runWithShellLimit(p, runArgs(), "ulimit -n " + std::to_string(limit));
        EXPECT_EQ(r.exitCode, 4);
        EXPECT_EQ(r.out, "");
        if (limit == 4) {
            EXPECT_EQ(r.err.rfind(std::string(p.name) + ": cannot examine --out: ", 0), 0u)
                << r.err;
        }
        EXPECT_NE(r.err.find(": Too many open files\n"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(out() / "manifest.json"), before);
        EXPECT_TRUE(stagingLeftovers(out()).empty());
    }
}

// Under an address-space limit the run runs out of memory in one phase or another, loading,
// analysis or output, depending on the limit. Whichever it is, the line says that memory ran out
// instead of giving the bare name of the exception, the run leaves nothing of its own behind,
// and the previous bundle stays as it was.
TEST_P(ProcessConditions, RunningOutOfMemoryIsReportedAsSuch) {
    if (kSanitizedBuild) {
        GTEST_SKIP() << "the sanitizers' runtime reserves more address space than these limits";
    }
    const Program& p = GetParam();
    writeBinaryStl(source(), testmesh::cube(0, 10));
    ASSERT_EQ(runProcess(p.path, runArgs()).exitCode, 0);
    std::string before = readFile(out() / "manifest.json");
    // About 160,000 faces: enough that the analysis needs far more than the program itself.
    writeBinaryStl(source(), testmesh::cubeSphere(115, 10.0, Vec3{0, 0, 0}));

    int outOfMemory = 0;
    for (const int mebibytes : {30, 40, 50, 60, 70, 90}) {
        SCOPED_TRACE("address-space limit " + std::to_string(mebibytes) + " MiB");
        const std::string limit = "ulimit -v " + std::to_string(mebibytes * 1024);
        const ProcessResult r = runWithShellLimit(p, runArgs(), limit);
        ASSERT_FALSE(r.killed);
        EXPECT_EQ(r.err.find("bad_alloc"), std::string::npos) << r.err;
        EXPECT_TRUE(stagingLeftovers(out()).empty());
        if (r.err.find("out of memory") != std::string::npos) {
            ++outOfMemory;
            EXPECT_TRUE(r.exitCode == 2 || r.exitCode == 4) << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        }
        // A run with room enough publishes a bundle of its own (partial when a stage ran out).
        if (r.exitCode == 0 || r.exitCode == 3) {
            before = readFile(out() / "manifest.json");
        } else {
            EXPECT_TRUE(readFile(out() / "manifest.json") == before)
                << "exit " << r.exitCode << ": " << r.err;
        }
    }
    EXPECT_GT(outOfMemory, 0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, ProcessConditions, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::test
