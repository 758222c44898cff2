/*
 * Compiles the JSON library's parse, validate and dump calls once for all tests, and gives
 * GoogleTest compact printers for documents.
 */
#include "tests/support/json_io.h"

#include <ostream>

namespace vantrel::test {

nlohmann::json parseJson(std::string_view text) {
    return nlohmann::json::parse(text);
}

nlohmann::ordered_json parseOrderedJson(std::string_view text) {
    return nlohmann::ordered_json::parse(text);
}

// accept reports validity without throwing, unlike parse.
bool isJson(std::string_view text) {
    return nlohmann::json::accept(text);
}

std::string dumpJson(const nlohmann::json& value, int indent) {
    return value.dump(indent);
}

std::string dumpJson(const nlohmann::ordered_json& value, int indent) {
    return value.dump(indent);
}

}  // namespace vantrel::test

namespace nlohmann {

// Always prints compact text on one line.
void PrintTo(const json& value, std::ostream* os) {
    *os << value.dump();
}

void PrintTo(const ordered_json& value, std::ostream* os) {
    *os << value.dump();
}

}  // namespace nlohmann
