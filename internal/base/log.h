#pragma once

#include <functional>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace radio {

// The process log: one line per message, "area: detail", on stderr.
void LogLine(std::string_view area, std::string_view detail);

// A line that carries its own wording, without an area word.
void LogPlain(std::string_view line);

template <class... Args>
void Logf(std::string_view area, fmt::format_string<Args...> f, Args&&... args) {
  LogLine(area, fmt::format(f, std::forward<Args>(args)...));
}

// Tests capture the process log by installing a sink; an empty function
// restores stderr.
void SetLogSink(std::function<void(std::string_view line)> sink);

}  // namespace radio
