#pragma once

// The decoding error of a value of the wrong JSON type, shared by the
// decoders of the documents the program reads.

#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace radio::json {

// "cannot decode string into a list" (code "invalid").
std::unexpected<Error> TypeError(const nlohmann::json& v, std::string_view want);

}  // namespace radio::json
