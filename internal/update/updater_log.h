#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace update {

// Appends one line ("<local RFC 3339 time> <text>") to the install's updater
// logs: logs/updater.log, state/updates/updater.log and logs/<name>/updater.log
// for each version name given. Each file once; every failure is ignored so
// that logging never stops an update. Each file is capped and rotated, and a
// line repeated many times in a row is written a few times, then once per
// window with the count (internal/base/log_limit.h).
void WriteUpdaterLog(const std::string& root, const std::vector<std::string>& names, std::string_view text);

template <class... Args>
void UpdaterLogf(const std::string& root, const std::vector<std::string>& names, fmt::format_string<Args...> f,
                 Args&&... args) {
  WriteUpdaterLog(root, names, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace update
