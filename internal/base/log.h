#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace radio {

// The process log: one line per message, "area: detail", on stderr. A line
// repeated many times in a row is written a few times, then once a window
// (ten minutes, growing to an hour) with the count of those left out
// (RepeatFilter); when stderr is a file, that file is capped and rotated
// like every other log.
void LogLine(std::string_view area, std::string_view detail);

// A line that carries its own wording, without an area word.
void LogPlain(std::string_view line);

template <class... Args>
void Logf(std::string_view area, fmt::format_string<Args...> f, Args&&... args) {
  LogLine(area, fmt::format(f, std::forward<Args>(args)...));
}

// While one lives, what anything else in the process prints to stderr (a
// library's complaints at start-up) is held in memory instead; at its end
// each line held is written to the process log as "<area>: <line>", through
// the repeat filter. The process log itself goes on to the real stderr
// meanwhile. Safe from any thread; a capture made while another lives
// shares the first one's, whose end logs both.
class StderrCapture {
public:
  explicit StderrCapture(std::string area);
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

private:
  std::string area_;
  int mem_ = -1;  // the memory file, when this capture is the one in force
};

// Tests capture the process log by installing a sink; an empty function
// restores stderr. Either way the count of repeated lines starts afresh.
void SetLogSink(std::function<void(std::string_view line)> sink);

}  // namespace radio
