#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "internal/base/time.h"
#include "storage/app_version.h"

namespace radio {

// The program's version text (a build setting); it names the log folder of
// each version. Defined in one object of its own (storage/app_version.cc),
// so that a copy of the program of another version differs by one object
// linked in its place.
extern const std::string_view appVersion;

// A source of "now" for the logs, which show the computer's own local time
// (LocalNow), not the store's. Tests pass a fixed one to compare whole lines.
using WallClock = std::function<Time()>;

// The folder of `bootstrap.log`: the root set by setBootLogRoot, else
// logs/<version> beside the executable, else the relative "logs".
std::string bootLogDir();
// An empty folder restores the default.
void setBootLogRoot(std::string folder);

// Appends "<local time> <message>\n" to bootstrap.log. Safe from any thread
// at any time, before anything else exists; never fails its caller: a line
// that cannot be written is lost. A message repeated many times in a row is
// written a few times, then once a window (ten minutes, growing to an hour)
// with the count of those left out; the file is capped and rotated
// (internal/base/log_limit.h).
void bootLogLine(std::string_view message, const WallClock& clock = LocalNow);

template <class... Args>
void bootLog(fmt::format_string<Args...> f, Args&&... args) noexcept {
  try {
    bootLogLine(fmt::format(f, std::forward<Args>(args)...));
  } catch (...) {
    // Formatting can only fail on memory; the line is lost, the caller goes on.
  }
}

}  // namespace radio
