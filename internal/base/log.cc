#include "internal/base/log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace radio {

namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& logSink() {
  static std::function<void(std::string_view)> s;
  return s;
}
}  // namespace

void LogLine(std::string_view area, std::string_view detail) {
  std::string line;
  line.reserve(area.size() + detail.size() + 3);
  line.append(area).append(": ").append(detail);
  LogPlain(line);
}

void LogPlain(std::string_view text) {
  std::string line(text);
  std::lock_guard lk(logMutex());
  if (logSink()) {
    logSink()(line);
    return;
  }
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void SetLogSink(std::function<void(std::string_view line)> sink) {
  std::lock_guard lk(logMutex());
  logSink() = std::move(sink);
}

}  // namespace radio
