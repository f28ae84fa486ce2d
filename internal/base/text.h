#pragma once

// Small text helpers shared by every folder.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace radio {

// Unicode white space removed at both ends, ASCII letters upper-cased: how
// device UIDs are compared.
std::string UpperTrimASCII(std::string_view s);

// ASCII letters changed case, every other byte kept: for words that are
// ASCII by rule (schemes, hosts, header names, hex digests, kinds).
std::string LowerASCII(std::string_view s);
std::string UpperASCII(std::string_view s);
// ASCII white space (space, tab, line feed, vertical tab, form feed,
// carriage return) removed at both ends.
std::string TrimASCII(std::string_view s);

// A decimal integer of the whole text: an optional "+" or "-" followed by at
// least one digit, and nothing else. Out of range is no value.
std::optional<int64_t> ParseInt64(std::string_view s);

// A media or playlist ID as a decimal integer (digits, an optional "-");
// 0 when it is not one.
int64_t DecimalID(std::string_view s);

// Lower-case hexadecimal, two digits a byte.
std::string HexLower(std::span<const uint8_t> bytes);
std::string HexLower(std::string_view bytes);

}  // namespace radio
