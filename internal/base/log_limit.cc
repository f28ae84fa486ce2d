#include "internal/base/log_limit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

namespace radio {

namespace {

std::mutex clockMu;
LogClock& clockHook() {
  static LogClock* c = new LogClock();  // never destroyed: logs run during exit
  return *c;
}

// Two writers that find the same file full must not both rotate it: the
// second would move the first one's fresh file over the older generation.
std::mutex& rotateMu() {
  static std::mutex* m = new std::mutex();
  return *m;
}

}  // namespace

void SetLogClockForTest(LogClock clock) {
  std::lock_guard lock(clockMu);
  clockHook() = std::move(clock);
}

std::chrono::steady_clock::time_point LogClockNow() {
  {
    std::lock_guard lock(clockMu);
    if (clockHook()) return clockHook()();
  }
  return std::chrono::steady_clock::now();
}

RepeatFilter::RepeatFilter(std::chrono::nanoseconds every, int burst, size_t keys, std::chrono::nanoseconds longest)
    : every_(every), longest_(std::max(longest, every)), burst_(burst < 1 ? 1 : burst), keys_(keys < 1 ? 1 : keys) {}

std::optional<int64_t> RepeatFilter::Admit(std::string_view key) {
  const auto now = LogClockNow();
  const size_t h = std::hash<std::string_view>{}(key);
  std::lock_guard lock(mu_);
  auto it = seen_.find(h);
  if (it == seen_.end()) {
    if (seen_.size() >= keys_) {
      auto oldest = seen_.begin();
      for (auto i = seen_.begin(); i != seen_.end(); ++i) {
        if (i->second.windowStart < oldest->second.windowStart) oldest = i;
      }
      seen_.erase(oldest);
    }
    seen_.emplace(h, entry{now, every_, 1, 0});
    return 0;
  }
  entry& e = it->second;
  if (now - e.windowStart >= e.window) {
    const int64_t left = e.left;
    // A line still repeating gets one line per window from now on, not a
    // new burst each time, and ever longer windows; one that went quiet
    // starts afresh.
    if (left > 0) {
      e = entry{now, std::min(e.window * 2, longest_), burst_, 0};
    } else {
      e = entry{now, every_, 1, 0};
    }
    return left;
  }
  if (e.written < burst_) {
    ++e.written;
    return 0;
  }
  ++e.left;
  return std::nullopt;
}

std::string RepeatNote(int64_t left) {
  if (left <= 0) return {};
  return fmt::format(" (and {} more like this left out)", left);
}

void AppendRotating(const std::string& path, std::string_view text, int64_t cap) noexcept {
  try {
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return;
    struct stat st;
    if (cap > 0 && ::fstat(fd, &st) == 0 && st.st_size > 0 &&
        st.st_size + static_cast<int64_t>(text.size()) > cap) {
      ::close(fd);
      {
        std::lock_guard lock(rotateMu());
        // Rotated by another writer meanwhile: the name holds a new file.
        struct stat named;
        if (::stat(path.c_str(), &named) == 0 && named.st_ino == st.st_ino && named.st_dev == st.st_dev) {
          (void)::rename(path.c_str(), (path + ".1").c_str());
        }
      }
      fd = ::open(path.c_str(), flags, 0644);
      if (fd < 0) return;
    }
    // One write per line, so lines of concurrent writers never mix.
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
  } catch (...) {
    // A log never stops its caller.
  }
}

}  // namespace radio
