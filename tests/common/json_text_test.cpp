/*
 * Pins the JSON text helpers. jsonEscape's exact output is checked for short escapes, other
 * control bytes, and valid versus malformed UTF-8, and each quoted result must also pass a strict
 * parser. jsonNumber must give 17 significant digits with trailing zeros dropped, reject
 * non-finite values, and ignore the process locale. jsonNumberOrNull must write null for
 * non-finite values.
 */
#include "common/json_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>
#include <locale>
#include <sstream>
#include <stdexcept>

#include "tests/support/json_io.h"

namespace vantrel {
namespace {

struct EscapeCase {
    const char* name;
    std::string input;
    std::string expected;
};

class JsonEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, EscapesExactly) {
    const EscapeCase& c = GetParam();
    EXPECT_EQ(jsonEscape(c.input), c.expected);
    // Whatever the input, the quoted form must parse back with a strict parser.
    EXPECT_TRUE(test::isJson(jsonQuote(c.input))) << jsonQuote(c.input);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonEscape,
    ::testing::Values(EscapeCase{"ShortEscapes", "\b\t\n\f\r\"\\", "\\b\\t\\n\\f\\r\\\"\\\\"},
                      EscapeCase{"ControlsAndUtf8", std::string("\x00\x1f\x7f\xc3\xa9", 5),
                                 std::string("\\u0000\\u001f\x7f\xc3\xa9")},
                      EscapeCase{"OtherControl", "\x01\x0b\x1b", "\\u0001\\u000b\\u001b"},
                      EscapeCase{"SlashUnescaped", "a/b", "a/b"},
                      EscapeCase{"ThreeAndFourByteUtf8", "\xe2\x82\xac\xf0\x9f\x98\x80",
                                 "\xe2\x82\xac\xf0\x9f\x98\x80"},
                      EscapeCase{"Korean", "\xec\xa1\xb0\xea\xb0\x81", "\xec\xa1\xb0\xea\xb0\x81"},
                      EscapeCase{"LoneContinuation", "a\x80z", "a\\ufffdz"},
                      EscapeCase{"TruncatedSequence", "a\xc3", "a\\ufffd"},
                      EscapeCase{"Overlong", "\xc0\xaf", "\\ufffd\\ufffd"},
                      EscapeCase{"Surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
                      EscapeCase{"AboveMaxCodePoint", "\xf4\x90\x80\x80",
                                 "\\ufffd\\ufffd\\ufffd\\ufffd"},
                      EscapeCase{"Latin1Name", "caf\xe9.stl", "caf\\ufffd.stl"},
                      EscapeCase{"Empty", "", ""}),
    [](const auto& info) { return info.param.name; });

TEST(JsonQuote, WrapsEscapedText) {
    EXPECT_EQ(jsonQuote("a\"b"), "\"a\\\"b\"");
}

struct NumberCase {
    const char* name;
    double value;
    const char* expected;
};

class JsonNumber : public ::testing::TestWithParam<NumberCase> {};

// Seventeen significant digits let every double read back exactly. So 0.1 prints as
// 0.10000000000000001, 0.5 and 2.5e20 drop their trailing zeros, and -0 keeps its sign.
TEST_P(JsonNumber, FormatsWith17Digits) {
    EXPECT_EQ(jsonNumber(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonNumber,
    ::testing::Values(NumberCase{"Zero", 0.0, "0"}, NumberCase{"NegativeZero", -0.0, "-0"},
                      NumberCase{"One", 1.0, "1"}, NumberCase{"Tenth", 0.1, "0.10000000000000001"},
                      NumberCase{"Small", 1e-05, "1.0000000000000001e-05"},
                      NumberCase{"Large", 2.5e20, "2.5e+20"},
                      NumberCase{"Max", std::numeric_limits<double>::max(),
                                 "1.7976931348623157e+308"},
                      NumberCase{"Denormal", 5e-324, "4.9406564584124654e-324"},
                      NumberCase{"Negative", -12.5, "-12.5"}),
    [](const auto& info) { return info.param.name; });

// Infinity, minus infinity and NaN must each fail isFiniteNumber and make jsonNumber throw
// invalid_argument with this exact text. FAIL is reached only if nothing was thrown.
TEST(JsonNumberTest, RejectsNonFinite) {
    for (double v :
         {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_FALSE(isFiniteNumber(v));
        try {
            (void)jsonNumber(v);
            FAIL() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "non-finite value cannot be serialized");
        }
    }
    EXPECT_TRUE(isFiniteNumber(std::numeric_limits<double>::max()));
}

TEST(JsonNumberTest, IgnoresProcessLocale) {
    // A locale with a decimal comma must not leak into the manifest.
    const char* chosen = nullptr;
    // The first locale setlocale accepts is used; a null return means that name is not installed.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C.UTF-8"}) {
        if (std::setlocale(LC_ALL, name) != nullptr) {
            chosen = name;
            break;
        }
    }
    EXPECT_EQ(jsonNumber(0.5), "0.5");
    // Restored before GTEST_SKIP, which leaves the test, so later tests never run under the chosen
    // locale.
    std::setlocale(LC_ALL, "C");
    if (chosen == nullptr)
        GTEST_SKIP() << "no other locale installed";
}

// Finite values print as jsonNumber does, while non-finite ones become JSON null instead of
// throwing.
TEST(WriteJson, NonFiniteMembersPrintAsNull) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(jsonNumberOrNull(0.1), "0.10000000000000001");
    EXPECT_EQ(jsonNumberOrNull(-inf), "null");
    EXPECT_EQ(jsonNumberOrNull(nan), "null");
}

}  // namespace
}  // namespace vantrel
