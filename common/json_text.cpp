#include "common/json_text.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <system_error>

namespace vantrel {
namespace {

// A vector as a JSON array, and a matrix as an array of its rows, each
// number printed by `number`.
// Length of the well-formed UTF-8 sequence starting at text[i] (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), or 0.
std::size_t validUtf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    std::size_t length = 0;
    // Allowed range of the second byte, narrowed by the lead byte: E0 needs A0 or more (no
    // overlong forms), ED at most 9F (no surrogates), F0 at least 90 and F4 at most 8F (nothing
    // above U+10FFFF).
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            lo = 0xA0;
        if (b0 == 0xED)
            hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            lo = 0x90;
        if (b0 == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is rejected, which also keeps the reads below in
    // bounds.
    if (i + length > text.size()) {
        return 0;
    }
    const unsigned char b1 = byte(i + 1);
    if (b1 < lo || b1 > hi) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if (b < 0x80 || b > 0xBF) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string jsonEscape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t length = validUtf8Length(text, i);
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case 0x08:
                out += "\\b";
                break;
            case 0x09:
                out += "\\t";
                break;
            case 0x0A:
                out += "\\n";
                break;
            case 0x0C:
                out += "\\f";
                break;
            case 0x0D:
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0x0F];
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out;
}

std::string jsonQuote(std::string_view text) {
    std::string out = "\"";
    out += jsonEscape(text);
    out += '"';
    return out;
}

bool isFiniteNumber(double value) {
    // Clearing the sign bit leaves the magnitude; every infinity or NaN has an all-ones exponent,
    // so it is at least 0x7FF0000000000000.
    return (std::bit_cast<std::uint64_t>(value) & 0x7FFFFFFFFFFFFFFFull) < 0x7FF0000000000000ull;
}

std::string jsonNumber(double value) {
    if (!isFiniteNumber(value)) {
        throw std::invalid_argument("non-finite value cannot be serialized");
    }
    // to_chars with general format and precision 17 is "%.17g" in the C
    // locale, whatever locale the process runs in.
    char buffer[64];
    // 1.0 prints as "1" and 0.1 as "0.10000000000000001".
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

std::string jsonNumberOrNull(double value) {
    return isFiniteNumber(value) ? jsonNumber(value) : std::string("null");
}

}  // namespace vantrel
