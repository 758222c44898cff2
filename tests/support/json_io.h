// Reading and printing JSON documents in the tests. Parsing and printing instantiate the
// largest part of the JSON library, so they are compiled once here rather than in every
// test file that reads a document.
#pragma once

#include <nlohmann/json.hpp>

#include <iosfwd>
#include <string>
#include <string_view>

namespace vantrel::test {

// Throws nlohmann::json::parse_error on text that is not one JSON document.
nlohmann::json parseJson(std::string_view text);
nlohmann::ordered_json parseOrderedJson(std::string_view text);
// Whether the text is one strict JSON document.
bool isJson(std::string_view text);

// The library's own text: compact for a negative indent, else one member a line.
std::string dumpJson(const nlohmann::json& value, int indent = -1);
std::string dumpJson(const nlohmann::ordered_json& value, int indent = -1);

}  // namespace vantrel::test

// Found by argument-dependent lookup, so a failed expectation on a document prints
// its text through the one compiled printer above.
namespace nlohmann {
void PrintTo(const json& value, std::ostream* os);
void PrintTo(const ordered_json& value, std::ostream* os);
}  // namespace nlohmann
