#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace radio {

// Answers the server's request for diagnostics: the ends of at most three
// whitelisted files of the log folder ("usb.log", "session.log",
// "bootstrap.log"), each at most its last 64 KiB and 1,500 lines starting at
// a whole line, as valid UTF-8, with pre-shared-key values masked.
//
// One entry per file: {"name", "exists", "size", "truncated", "text"} and
// "mtime" (UTC, RFC 3339 to the second) only when the file was read. With no
// names the whole whitelist is sent in the order above.
std::vector<nlohmann::json> collectDebugLogs(const std::string& folder,
                                             const std::vector<std::string>& names);

inline constexpr size_t kLogTailBytes = 64 * 1024;
inline constexpr size_t kLogTailLines = 1500;

// The whitelisted lower-case file name of a request, or "" when refused; no
// name can reach outside the log folder.
std::string sanitizeDebugLogName(std::string_view name);
nlohmann::json collectDebugLogFile(const std::string& folder, const std::string& name);

struct fileTail {
  std::string bytes;
  bool cut = false;  // the file held more than the limit
};
// Reads at most the last `limit` bytes of the first `size` bytes of the file.
Result<fileTail> readFileTail(const std::string& path, uint64_t size, uint64_t limit);

struct logTail {
  std::string text;
  bool truncated = false;
};
// Cuts bytes to the byte and line limits from the front, keeping whole lines,
// repairs invalid UTF-8 and masks key values. `cut` says the bytes are already
// the end of a longer file.
logTail tailLogBytes(std::string_view bytes, size_t byteLimit, size_t lineLimit, bool cut = false);

// Replaces the value of every "psk=" or "wss_psk=" (any case) with "***".
std::string maskSecrets(std::string_view text);

}  // namespace radio
