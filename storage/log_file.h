#pragma once

// Appending to the logs of the boot-log folder.

#include <optional>
#include <string>
#include <string_view>

#include "internal/base/log_limit.h"

namespace radio {

// Appends text to the file `name` of the boot-log folder (made when
// missing; the file 0644) in one write, so lines of concurrent callers never
// mix; the file is capped and rotated (AppendRotating). Never fails its
// caller: text that cannot be written is lost.
void appendLogFile(std::string_view name, std::string_view text) noexcept;

// Whether a line of the log `name` of the boot-log folder is written, as
// `filter` decides (a few of a run of identical lines, then one per window):
// the message to write, with the count of those left out before it, or
// nullopt to leave it out.
std::optional<std::string> admitLogLine(RepeatFilter& filter, std::string_view name, std::string_view message);

}  // namespace radio
