#pragma once

// What the page reads where a service is absent.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "serverlink/download_progress.h"

namespace radio {

// The page's model of a panel the server never sent.
nlohmann::json emptyDeskAppUI();

}  // namespace radio
