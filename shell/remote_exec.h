#pragma once

// The loosely typed values of remote commands turned into texts, booleans
// and numbers, as the server's commands need them.

#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace radio {

// An object of texts: each trimmed (empty ones kept). An object of other
// values: each through anyString, empty ones left out. Anything else: empty.
std::map<std::string, std::string> stringMap(const nlohmann::json& v);
// A value as text: integers in decimal, other numbers in their shortest
// exact decimal form without exponent, booleans as words, texts trimmed.
std::string anyString(const nlohmann::json& v);
// Numbers other than 0, true, and exactly the texts "true" and "1".
bool asBool(const nlohmann::json& v);
// A number, or none.
std::optional<double> asFloat(const nlohmann::json& v);

}  // namespace radio
