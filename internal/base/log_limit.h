#pragma once

// What keeps every log of the program and the updater bounded over years of
// a repeating fault: lines that repeat are written a few times, then counted
// and written again once per window with the count; and every log file is
// capped in size, with one older generation kept beside it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "internal/base/thread_annotations.h"

namespace radio {

// The steady time the logs' repeat filters go by. Tests move it by hand to
// run months of a fault in moments; an empty function restores the steady
// clock. Safe from any thread.
using LogClock = std::function<std::chrono::steady_clock::time_point()>;
void SetLogClockForTest(LogClock clock);
std::chrono::steady_clock::time_point LogClockNow();

// Decides, line by line, whether a log writes a line that may be one of a
// run of identical ones. A line (its key) is written the first `burst`
// times in a window of `every`; further copies in that window are left out
// and counted; the first copy after the window is written again, carrying
// the count of those left out, and opens a new window, twice as long as the
// last while copies keep coming, up to `longest`. So a line repeated every
// second costs `burst` lines, then one line per window (10, 20, 40 minutes,
// then hourly), for as long as it repeats.
//
// Keys are remembered by their hash, at most `keys` of them; when the table
// is full the key whose window opened first is forgotten (its count with
// it). Safe from any thread: `mu_` guards the table; it is a leaf.
class RepeatFilter {
public:
  explicit RepeatFilter(std::chrono::nanoseconds every = std::chrono::minutes(10), int burst = 5, size_t keys = 256,
                        std::chrono::nanoseconds longest = std::chrono::hours(1));

  // nullopt: leave this line out. Otherwise write it; the value is the
  // number of identical lines left out since the last one written (0 when
  // none was).
  std::optional<int64_t> Admit(std::string_view key);

private:
  struct entry {
    std::chrono::steady_clock::time_point windowStart;
    std::chrono::nanoseconds window;
    int written = 0;
    int64_t left = 0;
  };
  const std::chrono::nanoseconds every_;
  const std::chrono::nanoseconds longest_;
  const int burst_;
  const size_t keys_;
  std::mutex mu_;
  std::unordered_map<size_t, entry> seen_ GUARDED_BY(mu_);
};

// The tail a text log line gets when it carries the count of identical
// lines left out before it ("" for none).
std::string RepeatNote(int64_t left);

// How many older generations each log keeps beside the one being written:
// a rotated file's ".1", a dated trace's folders of earlier runs.
inline constexpr int kOlderLogGenerations = 1;

// Caps of the log files, in bytes; each keeps one older generation beside
// it, so a log takes at most twice its cap on disk.
inline constexpr int64_t kTraceLogCap = 4 << 20;   // session.jsonl, session.log
inline constexpr int64_t kSmallLogCap = 1 << 20;   // bootstrap.log, usb.log, updater.log
inline constexpr int64_t kProcessLogCap = 4 << 20;  // the process log, when it is a file

// Appends `text` to `path` in one write (the file made with 0644 when
// missing), so lines of concurrent writers never mix. When the file has
// reached `cap` bytes, it is first renamed to `path` + ".1" (replacing the
// older generation) and a new file started. Never fails its caller: text
// that cannot be written is lost.
void AppendRotating(const std::string& path, std::string_view text, int64_t cap) noexcept;

}  // namespace radio
