#pragma once

// Appending to the logs of the boot-log folder.

#include <string_view>

namespace radio {

// Appends text to the file `name` of the boot-log folder (made when
// missing; the file 0644) in one write, so lines of concurrent callers never
// mix. Never fails its caller: text that cannot be written is lost.
void appendLogFile(std::string_view name, std::string_view text) noexcept;

}  // namespace radio
