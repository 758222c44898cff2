// The metric table of the bundle guide (docs/reading-a-bundle.md) read against the manifest of a
// real run, so that the page a reader trusts cannot drift from what the programs write.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "meshcore/resolver/nonmanifold_resolver.h"
#include "meshcore/resolver/resolver_texts.h"
#include "tests/support/json_io.h"
#include "tests/support/run_process.h"
#include "tests/support/stl_files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_meshes.h"

namespace vantrel::test {
namespace bundle_guide_test {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// The guide's table header; the rows below it, up to the first line that is not a row.
constexpr const char* kMetricTableHeader = "| key | unit | what it measures |";
constexpr const char* kNoUnit = "";
constexpr const char* kBooleanUnit = "true/false";

// The suffix sequences a "first ... last" row runs through, in the manifest's order.
const std::array<std::vector<std::string>, 3> kSuffixRuns = {{
    {"Px", "Nx", "Py", "Ny", "Pz", "Nz"},
    {"0to0p2", "0p2to1", "1to2", "2to4"},
    {"X", "Y", "Z"},
}};

struct GuideKey {
    std::string key;
    std::string unit;
};

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::vector<std::string> splitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        parts.push_back(trimmed(part));
    }
    return parts;
}

// "axisFaceAreaPx" ... "axisFaceAreaNz": every key from the first to the last of one suffix run.
std::vector<std::string> keysBetween(const std::string& first, const std::string& last) {
    for (const std::vector<std::string>& run : kSuffixRuns) {
        for (std::size_t i = 0; i < run.size(); ++i) {
            if (!first.ends_with(run[i])) {
                continue;
            }
            const std::string prefix = first.substr(0, first.size() - run[i].size());
            for (std::size_t j = i + 1; j < run.size(); ++j) {
                if (last == prefix + run[j]) {
                    std::vector<std::string> keys;
                    for (std::size_t k = i; k <= j; ++k) {
                        keys.push_back(prefix + run[k]);
                    }
                    return keys;
                }
            }
        }
    }
    ADD_FAILURE() << "no suffix run leads from " << first << " to " << last;
    return {first, last};
}

// The keys of one key cell: the names in backticks, and a "..." between two names standing for
// the keys between them.
std::vector<std::string> keysOfCell(const std::string& cell) {
    std::vector<std::string> keys;
    bool pendingRange = false;
    std::size_t at = 0;
    while (true) {
        const std::size_t open = cell.find('`', at);
        const std::string between =
            cell.substr(at, open == std::string::npos ? std::string::npos : open - at);
        if (between.find("...") != std::string::npos) {
            pendingRange = true;
        }
        if (open == std::string::npos) {
            break;
        }
        const std::size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) {
            ADD_FAILURE() << "unclosed backtick in " << cell;
            break;
        }
        const std::string name = cell.substr(open + 1, close - open - 1);
        if (pendingRange && !keys.empty()) {
            const std::vector<std::string> run = keysBetween(keys.back(), name);
            keys.insert(keys.end(), run.begin() + 1, run.end());
        } else {
            keys.push_back(name);
        }
        pendingRange = false;
        at = close + 1;
    }
    EXPECT_FALSE(pendingRange) << "a range without its last key in " << cell;
    return keys;
}

// The rows of the guide's table under `header`, up to the first line that is not a row.
std::vector<std::string> tableRows(const std::string& guide, const std::string& header) {
    std::vector<std::string> rows;
    std::stringstream lines(guide);
    std::string line;
    while (std::getline(lines, line) && line != header) {
    }
    std::getline(lines, line);  // the header's separator row
    while (std::getline(lines, line) && line.starts_with("|")) {
        rows.push_back(line);
    }
    return rows;
}

std::string readGuide() {
    return readFile(fs::path(DOCS_DIR) / "reading-a-bundle.md");
}

// Every key of the guide's metric table in the table's order, each with the unit its row gives:
// one unit for the whole row, or one per key.
std::vector<GuideKey> guideMetricKeys(const std::string& guide) {
    std::vector<GuideKey> keys;
    for (const std::string& line : tableRows(guide, kMetricTableHeader)) {
        const std::vector<std::string> cells = splitOn(line.substr(1), '|');
        if (cells.size() < 3) {
            ADD_FAILURE() << "metric row without three cells: " << line;
            continue;
        }
        const std::vector<std::string> rowKeys = keysOfCell(cells[0]);
        const std::vector<std::string> units = splitOn(cells[1], ',');
        const bool unitPerKey = units.size() == rowKeys.size();
        EXPECT_TRUE(unitPerKey || units.size() <= 1) << "units do not match the keys: " << line;
        for (std::size_t i = 0; i < rowKeys.size(); ++i) {
            const std::string unit = unitPerKey ? units[i] : (units.empty() ? "" : units[0]);
            keys.push_back({rowKeys[i], unit});
        }
    }
    return keys;
}

std::vector<std::string> missingFrom(const std::vector<std::string>& from,
                                     const std::vector<std::string>& keys) {
    const std::set<std::string> present(from.begin(), from.end());
    std::vector<std::string> missing;
    std::copy_if(keys.begin(), keys.end(), std::back_inserter(missing),
                 [&](const std::string& key) { return !present.contains(key); });
    return missing;
}

std::vector<std::string> keysOf(const std::vector<GuideKey>& guide) {
    std::vector<std::string> keys;
    for (const GuideKey& entry : guide) {
        keys.push_back(entry.key);
    }
    return keys;
}

void expectSameKeysInOrder(const std::vector<std::string>& documented,
                           const std::vector<std::string>& written) {
    EXPECT_THAT(missingFrom(written, documented), ::testing::IsEmpty())
        << "documented but not in the manifest";
    EXPECT_THAT(missingFrom(documented, written), ::testing::IsEmpty())
        << "in the manifest but not documented";
    const auto [doc, man] =
        std::mismatch(documented.begin(), documented.end(), written.begin(), written.end());
    EXPECT_TRUE(doc == documented.end() && man == written.end())
        << "the table's order is not the manifest's from position " << doc - documented.begin()
        << ": the table has " << (doc == documented.end() ? "nothing" : *doc) << ", the manifest "
        << (man == written.end() ? "nothing" : *man);
}

void expectManifestUnits(const std::vector<GuideKey>& guide, const OrderedJson& metrics) {
    const std::set<std::string> units = {"mm",    "cm2",   "cm3",       "ratio",
                                         "count", kNoUnit, kBooleanUnit};
    for (const GuideKey& entry : guide) {
        EXPECT_TRUE(units.contains(entry.unit)) << entry.key << ": " << entry.unit;
        if (!metrics.contains(entry.key)) {
            continue;  // reported with the keys
        }
        const OrderedJson& written = metrics[entry.key];
        if (written.contains("unit")) {
            EXPECT_EQ(entry.unit, written["unit"]) << entry.key;
        } else if (written.contains("value") && written["value"].is_boolean()) {
            EXPECT_EQ(entry.unit, kBooleanUnit) << entry.key;
        } else if (written.contains("value") && written["value"].is_object()) {
            EXPECT_EQ(entry.unit, kNoUnit) << entry.key;
        }
    }
}

TEST(BundleGuide, MetricTableHoldsEveryManifestKeyInOrderWithItsUnit) {
    const std::vector<GuideKey> guide = guideMetricKeys(readGuide());
    ASSERT_FALSE(guide.empty()) << "no metric table under " << kMetricTableHeader;

    // Two boxes half a millimetre apart: every metric that is a number is computed on them, the
    // gap between them included, and their voxel grid stays small.
    TempDir dir;
    const fs::path source = dir / "part.stl";
    writeBinaryStl(source, testmesh::joined({testmesh::box({0, 0, 0}, {10, 5, 7.5}),
                                             testmesh::box({10.5, 0, 0}, {20.5, 5, 7.5})}));
    const ProcessResult r =
        runProcess(DRAVON_PATH, {"--input", source.string(), "--out", (dir / "out").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const OrderedJson metrics = parseOrderedJson(r.out)["metrics"];

    std::vector<std::string> written;
    for (const auto& [key, entry] : metrics.items()) {
        written.push_back(key);
    }
    expectSameKeysInOrder(keysOf(guide), written);
    expectManifestUnits(guide, metrics);
}

// The resolver writes its rung names and reasons in Korean, so a reader depends on the guide's
// glossary to read them: every word the resolver can write must be explained there.
constexpr const char* kRungWordHeader = "| word | step |";
constexpr const char* kRungReasonHeader = "| text | meaning |";

// The table whose first column must hold the word, or the table one of whose rows must hold it.
enum class Glossary { words, reasons };

struct ResolverText {
    std::string constant;  // names the case
    std::string text;
    Glossary glossary;
};

void PrintTo(const ResolverText& entry, std::ostream* os) {
    *os << entry.constant << " \"" << entry.text << "\"";
}

std::vector<ResolverText> resolverTexts() {
    namespace t = resolver_text;
    std::vector<ResolverText> texts = {
        {"kWeldRungName", kWeldRungName, Glossary::words},
        {"kTimedOut", t::kTimedOut, Glossary::words},
        {"kMergeLabel", t::kMergeLabel, Glossary::words},
        {"kLateMergeLabel", t::kLateMergeLabel, Glossary::words},
        {"kUnclosedOpen", t::kUnclosedOpen, Glossary::reasons},
        {"kUnclosedNonManifold", t::kUnclosedNonManifold, Glossary::reasons},
        {"kUnclosedLoops", t::kUnclosedLoops, Glossary::reasons},
        {"kUnclosedFilled", t::kUnclosedFilled, Glossary::reasons},
        {"kUnclosedTangled", t::kUnclosedTangled, Glossary::reasons},
        {"kUnclosedUnfinished", t::kUnclosedUnfinished, Glossary::reasons},
        {"kUnclosedLarge", t::kUnclosedLarge, Glossary::reasons},
        {"kUnclosedSplits", t::kUnclosedSplits, Glossary::reasons},
        {"kTooManyLumps", t::kTooManyLumps, Glossary::reasons},
        {"kTooManyLumpsLimit", t::kTooManyLumpsLimit, Glossary::reasons},
        {"kStitchAborted", t::kStitchAborted, Glossary::reasons},
        {"kWeldNotSurvived", t::kWeldNotSurvived, Glossary::reasons},
        {"kSpreadBroke", t::kSpreadBroke, Glossary::reasons},
        {"kAfterSpread", t::kAfterSpread, Glossary::reasons},
        {"kBoundsDriftFormat", t::kBoundsDriftFormat, Glossary::reasons},
        {"kVolumeNotPositive", t::kVolumeNotPositive, Glossary::reasons},
        {"kRoundTripEmptyInput", t::kRoundTripEmptyInput, Glossary::reasons},
        {"kRoundTripInputLimit", t::kRoundTripInputLimit, Glossary::reasons},
        {"kRoundTripNonFinite", t::kRoundTripNonFinite, Glossary::reasons},
        {"kRoundTripBadIndex", t::kRoundTripBadIndex, Glossary::reasons},
        {"kRoundTripLibraryError", t::kRoundTripLibraryError, Glossary::reasons},
        {"kRoundTripEmptyOutput", t::kRoundTripEmptyOutput, Glossary::reasons},
        {"kRoundTripOutputIndex", t::kRoundTripOutputIndex, Glossary::reasons},
        {"kRoundTripOutputNonFinite", t::kRoundTripOutputNonFinite, Glossary::reasons},
    };
    for (std::size_t i = 0; i < kResolverRungs.size(); ++i) {
        texts.push_back({"kResolverRungs" + std::to_string(i), std::string(kResolverRungs[i].name),
                         Glossary::words});
    }
    return texts;
}

bool hasNonAscii(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// The words a reader looks up: a rung name's steps (joined by "+"); a reason's Korean phrases,
// cut at ":", "(", ")" and ",", trimmed, without the format directives the run fills in.
std::vector<std::string> wordsOf(const ResolverText& entry) {
    if (entry.glossary == Glossary::words) {
        return splitOn(entry.text, '+');
    }
    const std::string plain = std::regex_replace(entry.text, std::regex("%[-+ #0-9.]*[a-z%]"), "");
    std::vector<std::string> words;
    for (const std::string& piece :
         splitOn(std::regex_replace(plain, std::regex("[:(),]"), "|"), '|')) {
        if (hasNonAscii(piece)) {
            words.push_back(piece);
        }
    }
    return words;
}

// The words of the rung table's first column, backticks dropped.
std::set<std::string> glossaryWords(const std::string& guide) {
    std::set<std::string> words;
    for (const std::string& row : tableRows(guide, kRungWordHeader)) {
        std::string cell = splitOn(row.substr(1), '|').front();
        std::erase(cell, '`');
        words.insert(cell);
    }
    return words;
}

class ResolverGlossary : public ::testing::TestWithParam<ResolverText> {};

TEST_P(ResolverGlossary, ExplainsEveryWordTheResolverWrites) {
    const std::string guide = readGuide();
    const ResolverText& entry = GetParam();
    const std::vector<std::string> words = wordsOf(entry);
    ASSERT_FALSE(words.empty()) << entry.text;
    if (entry.glossary == Glossary::words) {
        const std::set<std::string> glossary = glossaryWords(guide);
        ASSERT_FALSE(glossary.empty()) << "no table under " << kRungWordHeader;
        for (const std::string& word : words) {
            EXPECT_TRUE(glossary.contains(word)) << word << " (of " << entry.text << ")";
        }
        return;
    }
    const std::vector<std::string> rows = tableRows(guide, kRungReasonHeader);
    ASSERT_FALSE(rows.empty()) << "no table under " << kRungReasonHeader;
    for (const std::string& word : words) {
        EXPECT_TRUE(std::any_of(
            rows.begin(), rows.end(),
            [&](const std::string& row) { return row.find(word) != std::string::npos; }))
            << word << " (of " << entry.text << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(ResolverTexts, ResolverGlossary, ::testing::ValuesIn(resolverTexts()),
                         [](const ::testing::TestParamInfo<ResolverText>& info) {
                             return info.param.constant;
                         });

// A word the resolver no longer writes would send a reader looking for a rung that never runs.
TEST(ResolverGlossaryWords, ListOnlyWordsTheResolverWrites) {
    std::set<std::string> written;
    for (const ResolverText& entry : resolverTexts()) {
        if (entry.glossary == Glossary::words) {
            const std::vector<std::string> words = wordsOf(entry);
            written.insert(words.begin(), words.end());
        }
    }
    for (const std::string& word : glossaryWords(readGuide())) {
        EXPECT_TRUE(written.contains(word)) << word;
    }
}

}  // namespace bundle_guide_test
}  // namespace vantrel::test
