#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/log.h"

namespace radio::testing {

// Captures the process log while it lives; any thread may log into it, the
// test reads it from its own.
class LogCapture {
public:
  LogCapture() {
    SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { SetLogSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // How many lines hold `part`.
  int Count(std::string_view part) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }

private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace radio::testing
