#pragma once

// usb.log: one line per USB button or desk-panel diagnostic event, beside
// the boot log. Its tail is one of the logs the server can ask for.

#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "storage/bootlog.h"

namespace radio {

// Appends "<local time with nanoseconds> <message>\n". The file is opened
// and closed for every line and written in one append, so callers on
// several threads need no lock; a line that cannot be written is lost.
// Repeats are counted and the file capped as for the boot log.
void usbLogLine(std::string_view message, const WallClock& clock = LocalNow);

template <class... Args>
void usbLog(fmt::format_string<Args...> f, Args&&... args) noexcept {
  try {
    usbLogLine(fmt::format(f, std::forward<Args>(args)...));
  } catch (...) {
    // Formatting fails only on memory; the diagnostic line is lost.
  }
}

}  // namespace radio
