/*
 * Checks commitArtifactFiles, which takes target paths with planned sizes, a budget and a writer
 * callback, gives the writer one temporary location per target, then moves the results over the
 * targets. As the rename trace shows, existing targets are first renamed to .bak, the new files
 * are renamed in reverse plan order so buffers land before the document, and backups are removed
 * afterwards; a failure before the new files are all in place puts the old ones back. Tests fail
 * each file operation in turn through an injected rule, fail the writer itself, refuse bad targets
 * before writing, and hold the budget to bytes written.
 */
#include "artifacts/writers/safe_write.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "artifacts/writers/artifact_file_output.h"
#include "artifacts/writers/artifact_output_error.h"
#include "tests/support/file_op_faults.h"
#include "tests/support/temp_dir.h"

namespace vantrel {
namespace safe_write_test {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Everything directly in a directory: file name -> content ("<dir>" for a directory).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    // Keyed by file name, so comparisons ignore directory iteration order; subdirectories are
    // recorded but not descended.
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        entries[name] = entry.is_directory() ? "<dir>" : readFile(entry.path());
    }
    return entries;
}

// One artifact of a document and two buffers; the document and the first
// buffer exist from an earlier write, the second buffer is new.
class SafeWrite : public ::testing::Test {
protected:
    test::TempDir dir;
    // Parallel lists: target names[i] receives content fresh[i].
    const std::vector<std::string> names{"doc.json", "doc.a.f32.bin", "doc.b.u32.bin"};
    const std::vector<std::string> fresh{"{\"new\":true}", "AAAAAAAA", "BBBB"};
    // The state after SetUp, which every failed commit must restore.
    std::map<std::string, std::string> before;
    // The expected state after a full commit, with no .tmp or .bak entry left.
    std::map<std::string, std::string> after;

    void SetUp() override {
        // Only doc.json and the first buffer exist, so their commits need backups while the second
        // buffer is created new.
        writeFile(dir / "doc.json", "{\"old\":1}");
        writeFile(dir / "doc.a.f32.bin", "aaaa");
        before = snapshot(dir.path());
        after = {{names[0], fresh[0]}, {names[1], fresh[1]}, {names[2], fresh[2]}};
    }

    std::vector<ArtifactFilePlan> plans() const {
        std::vector<ArtifactFilePlan> out;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The planned size equals the content length, so a full commit reserves exactly 12 + 8
            // + 4 = 24 bytes.
            out.push_back({dir / names[i], fresh[i].size()});
        }
        return out;
    }

    // Writes the new content; the writer fails before file `failAt` when asked.
    void commit(ArtifactBudget& budget, int failAt = -1) {
        // Temps arrive in plan order, and the writer writes through each location's `shown` path.
        commitArtifactFiles(plans(), budget, [&](const std::vector<OutputLocation>& temps) {
            for (std::size_t i = 0; i < temps.size(); ++i) {
                // The default failAt of -1 never matches, so a plain commit writes all three.
                if (static_cast<int>(i) == failAt) {
                    throwRuntimeError("writer failed");
                }
                writeFile(temps[i].shown, fresh[i]);
            }
        });
    }
};

TEST_F(SafeWrite, FailureAtAnyFileOperationLeavesOldOrNewFiles) {
    int survived = 0;
    int rolledBack = 0;
    // Fails file operation number `step` for step = 1, 2, ... until a run makes fewer operations
    // than that, when the rule never fires and the run must be a clean commit.
    for (int step = 1;; ++step) {
        // Each step starts from a fresh directory with the old files, so no run sees another's
        // leftovers.
        test::TempDir run;
        writeFile(run / "doc.json", "{\"old\":1}");
        writeFile(run / "doc.a.f32.bin", "aaaa");
        const auto old = snapshot(run.path());
        std::vector<ArtifactFilePlan> targets;
        for (std::size_t i = 0; i < names.size(); ++i) {
            targets.push_back({run / names[i], fresh[i].size()});
        }
        ArtifactBudget budget;
        bool threw = false;
        bool fired = false;
        std::vector<std::string> failedRemovals;
        std::vector<std::string> renamedOnto;
        {
            test::ScopedFaultRule rule(
                [&](int n, test::FileOp op, const fs::path& from, const fs::path& to) {
                    if (op == test::FileOp::rename) {
                        renamedOnto.push_back(to.filename().string());
                    }
                    if (n != step) {
                        return test::FaultAction::proceed;
                    }
                    if (op == test::FileOp::remove) {
                        failedRemovals.push_back(from.filename().string());
                    }
                    return test::FaultAction::fail;
                });
            try {
                commitArtifactFiles(targets, budget, [&](const std::vector<OutputLocation>& temps) {
                    for (std::size_t i = 0; i < temps.size(); ++i) {
                        writeFile(temps[i].shown, fresh[i]);
                    }
                });
            } catch (const std::exception& e) {
                threw = true;
                // Only renames fail here, and a failed rename is the output's failure.
                EXPECT_NE(dynamic_cast<const ArtifactOutputError*>(&e), nullptr) << e.what();
                EXPECT_FALSE(std::string(e.what()).starts_with("artifact publication rollback"))
                    << e.what();
            }
            // Tells whether operation `step` happened at all.
            fired = rule.fired();
        }
        const auto now = snapshot(run.path());
        if (!fired) {
            // With no injected failure the whole sequence ran: two backups, then three commit
            // renames.
            EXPECT_FALSE(threw);
            EXPECT_EQ(now, after) << "no fault at all";
            // The buffers are in place before the document that names them appears.
            EXPECT_EQ(renamedOnto,
                      (std::vector<std::string>{"doc.json.bak", "doc.a.f32.bin.bak",
                                                "doc.b.u32.bin", "doc.a.f32.bin", "doc.json"}));
            break;
        }
        // A throwing run must have restored every old file and released its reservation; a run
        // that returned kept the new files, so any failure it met came after the commit, in
        // cleanup.
        if (threw) {
            ++rolledBack;
            EXPECT_EQ(now, old) << "fault at operation " << step;
            EXPECT_EQ(budget.reservedBytes, 0u);
        } else {
            ++survived;
            // Only a backup whose removal failed may stay beside the new files.
            auto expected = after;
            for (const std::string& name : failedRemovals) {
                // A failed removal of doc.json.bak, for example, leaves that file holding the old
                // doc.json content {"old":1}.
                if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0) {
                    expected[name] = old.at(name.substr(0, name.size() - 4));
                }
            }
            EXPECT_EQ(now, expected) << "fault at operation " << step;
            // The full 24 bytes stay reserved when the commit stands.
            EXPECT_EQ(budget.reservedBytes, fresh[0].size() + fresh[1].size() + fresh[2].size());
        }
    }
    // Both outcomes must occur, showing the injected failures reached the commit renames as well
    // as the cleanup.
    EXPECT_GT(rolledBack, 0);
    EXPECT_GT(survived, 0);
}

TEST_F(SafeWrite, WriterFailureAtAnyFileLeavesOldFiles) {
    // The writer throws before file 0, 1 or 2; each time the directory must match the initial
    // snapshot and the reservation drop to zero.
    for (int failAt = 0; failAt < 3; ++failAt) {
        ArtifactBudget budget;
        try {
            commit(budget, failAt);
            ADD_FAILURE() << "no failure at file " << failAt;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "writer failed");
        }
        EXPECT_EQ(snapshot(dir.path()), before) << failAt;
        EXPECT_EQ(budget.reservedBytes, 0u);
    }
    ArtifactBudget budget;
    // A final clean commit shows the failed runs left no temp or backup that would block it.
    commit(budget);
    EXPECT_EQ(snapshot(dir.path()), after);
}

TEST_F(SafeWrite, FailedRestoreKeepsTheOldFileUnderItsBackup) {
    const fs::path doc = dir / "doc.json";
    const fs::path docBackup = dir / "doc.json.bak";
    ArtifactBudget budget;
    {
        // The document's commit rename fails, then putting its backup back fails too.
        test::ScopedFaultRule rule(
            [&](int, test::FileOp op, const fs::path& from, const fs::path& to) {
                // Matches the document's commit rename from its .tmp and the restore rename from
                // its backup; every other operation proceeds.
                const bool commitDoc = from == dir / "doc.json.tmp" && to == doc;
                const bool restoreDoc = from == docBackup && to == doc;
                return op == test::FileOp::rename && (commitDoc || restoreDoc)
                           ? test::FaultAction::fail
                           : test::FaultAction::proceed;
            });
        try {
            commit(budget);
            ADD_FAILURE() << "commit succeeded";
        } catch (const ArtifactOutputError& e) {
            // The error names the backup path with the injected failure's error text.
            EXPECT_EQ(std::string(e.what()), "artifact publication rollback failed: " +
                                                 docBackup.string() + ": Input/output error");
        }
    }
    // The already committed buffers are undone (doc.a.f32.bin back to "aaaa", doc.b.u32.bin gone),
    // doc.json is absent, and its old content survives only in doc.json.bak.
    EXPECT_EQ(snapshot(dir.path()),
              (std::map<std::string, std::string>{{"doc.json.bak", "{\"old\":1}"},
                                                  {"doc.a.f32.bin", "aaaa"}}));
    // A later commit refuses while that backup exists, so the only copy of the old document is
    // never overwritten.
    try {
        commit(budget);
        ADD_FAILURE() << "commit over a leftover backup succeeded";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "artifact backup already exists");
    }
}

TEST_F(SafeWrite, LeftoverTemporaryFileIsReplaced) {
    // A .tmp left over for a target is overwritten and consumed; afterwards only the three
    // committed files remain.
    writeFile(dir / "doc.b.u32.bin.tmp", "stale");
    ArtifactBudget budget;
    commit(budget);
    EXPECT_EQ(snapshot(dir.path()), after);
}

struct PreparationCase {
    const char* name;
    // Runs after the shared layout of a "sub" directory and a doc.json holding "old".
    std::function<void(const fs::path& dir)> arrange;
    std::vector<std::string> targets;  // relative to the directory
    const char* message;
};

void PrintTo(const PreparationCase& c, std::ostream* os) {
    *os << c.name;
}

class SafeWritePreparation : public ::testing::TestWithParam<PreparationCase> {};

TEST_P(SafeWritePreparation, RefusesBeforeWritingAnything) {
    const PreparationCase& c = GetParam();
    test::TempDir dir;
    fs::create_directory(dir / "sub");
    writeFile(dir / "doc.json", "old");
    c.arrange(dir.path());
    const auto before = snapshot(dir.path());
    std::vector<ArtifactFilePlan> targets;
    for (const std::string& t : c.targets) {
        targets.push_back({dir / t, 3});
    }
    ArtifactBudget budget;
    // Each target is planned at 3 bytes; OverBudget's four targets exceed this limit of three
    // files.
    budget.fileLimit = 3;
    // Stays false only if the refusal comes before the writer callback is called.
    bool wrote = false;
    try {
        commitArtifactFiles(targets, budget, [&](const std::vector<OutputLocation>& temps) {
            wrote = true;
            for (const OutputLocation& t : temps) {
                writeFile(t.shown, "new");
            }
        });
        ADD_FAILURE() << "no refusal";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_FALSE(wrote);
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(budget.reservedBytes, 0u);
}

// Cases: a directory at the temporary path, a directory or symbolic link as target, a leftover
// .bak, one file named twice through sub/.., and four files against a limit of three.
INSTANTIATE_TEST_SUITE_P(
    Table, SafeWritePreparation,
    ::testing::Values(
        PreparationCase{"TemporaryIsDirectory",
                        [](const fs::path& d) { fs::create_directory(d / "doc.json.tmp"); },
                        {"doc.json"},
                        "artifact output target is not a regular file"},
        PreparationCase{"TargetIsDirectory",
                        [](const fs::path&) {},
                        {"sub"},
                        "artifact output target is not a regular file"},
        PreparationCase{"TargetIsSymbolicLink",
                        [](const fs::path& d) { fs::create_symlink(d / "doc.json", d / "l.json"); },
                        {"l.json"},
                        "artifact output target is not a regular file"},
        PreparationCase{"LeftoverBackup",
                        [](const fs::path& d) { writeFile(d / "doc.json.bak", "older"); },
                        {"doc.json"},
                        "artifact backup already exists"},
        PreparationCase{"SameFileThroughDotDot",
                        [](const fs::path&) {},
                        {"doc.json", "sub/../doc.json"},
                        "artifact output paths must be distinct"},
        PreparationCase{"OverBudget",
                        [](const fs::path&) {},
                        {"doc.json", "a.f32.bin", "b.f32.bin", "c.f32.bin"},
                        "artifact_too_large"}),
    [](const auto& info) { return info.param.name; });

// A writer that writes more than it planned is held to what it wrote.
TEST(SafeWriteBudget, CountsTheBytesActuallyWritten) {
    test::TempDir dir;
    ArtifactBudget budget;
    // The plan of 4 bytes fits this limit, but the 12 bytes written do not; the commit refuses,
    // removes what was written, and releases the reservation.
    budget.byteLimit = 10;
    try {
        commitArtifactFiles({{dir / "x.f32.bin", 4}}, budget,
                            [](const std::vector<OutputLocation>& temps) {
                                writeFile(temps[0].shown, std::string(12, 'x'));
                            });
        ADD_FAILURE() << "oversized write committed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "artifact_too_large");
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
    EXPECT_EQ(budget.reservedBytes, 0u);
}

}  // namespace safe_write_test
}  // namespace vantrel
