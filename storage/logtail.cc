#include "storage/logtail.h"

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>

#include <re2/re2.h>

#include "internal/base/time.h"
#include "internal/base/unicode.h"

namespace radio {

namespace {

constexpr std::array<std::string_view, 3> kWhitelist = {"usb.log", "session.log", "bootstrap.log"};

const RE2& secretPattern() {
  // \S stops at blank, tab, line feed, carriage return and form feed.
  static const RE2* re = new RE2("(?i)((?:wss_)?psk=)\\S+");
  return *re;
}

// The last element of a slash-separated path; trailing slashes do not count.
std::string_view lastElement(std::string_view s) {
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  size_t slash = s.rfind('/');
  return slash == std::string_view::npos ? s : s.substr(slash + 1);
}

}  // namespace

std::string sanitizeDebugLogName(std::string_view name) {
  std::string n(lastElement(TrimSpace(name)));
  for (char& c : n) {
    if (c == '\\') c = '/';
  }
  std::string lower = LowerFull(lastElement(n));
  for (std::string_view w : kWhitelist) {
    if (lower == w) return lower;
  }
  return {};
}

std::string maskSecrets(std::string_view text) {
  std::string out(text);
  RE2::GlobalReplace(&out, secretPattern(), "\\1***");
  return out;
}

Result<fileTail> readFileTail(const std::string& path, uint64_t size, uint64_t limit) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) return Failf("open {}: failed", path);
  fileTail tail;
  uint64_t want = size;
  if (size > limit) {
    if (fseeko(f.get(), static_cast<off_t>(size - limit), SEEK_SET) != 0) {
      return Failf("seek {}: failed", path);
    }
    tail.cut = true;
    want = limit;
  }
  tail.bytes.resize(want);
  size_t got = std::fread(tail.bytes.data(), 1, want, f.get());
  if (got < want && std::ferror(f.get())) return Failf("read {}: failed", path);
  // The file may have shrunk since it was looked up; keep what was there.
  tail.bytes.resize(got);
  return tail;
}

logTail tailLogBytes(std::string_view bytes, size_t byteLimit, size_t lineLimit, bool cut) {
  logTail out;
  if (bytes.size() > byteLimit) {
    bytes = bytes.substr(bytes.size() - byteLimit);
    out.truncated = true;
    cut = true;
  }
  if (cut) {
    // Start at a whole line, unless that would leave nothing.
    size_t nl = bytes.find('\n');
    if (nl != std::string_view::npos && nl + 1 < bytes.size()) bytes = bytes.substr(nl + 1);
  }
  std::string text = ToValidUTF8(bytes);

  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      lines.push_back(rest);
      break;
    }
    lines.push_back(rest.substr(0, nl));
    rest = rest.substr(nl + 1);
  }
  if (lines.size() > lineLimit) {
    std::string kept;
    for (size_t i = lines.size() - lineLimit; i < lines.size(); ++i) {
      kept += lines[i];
      kept += '\n';
    }
    text = std::move(kept);
    out.truncated = true;
  }
  out.text = maskSecrets(text);
  return out;
}

nlohmann::json collectDebugLogFile(const std::string& folder, const std::string& name) {
  nlohmann::json entry = {
      {"name", name}, {"exists", false}, {"size", 0}, {"truncated", false}, {"text", ""}};
  std::string path = folder + "/" + name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return entry;
  auto size = static_cast<uint64_t>(st.st_size);
  auto tail = readFileTail(path, size, kLogTailBytes);
  if (!tail) return entry;
  logTail cut = tailLogBytes(tail->bytes, kLogTailBytes, kLogTailLines, tail->cut);
  entry["exists"] = true;
  entry["size"] = size;
  entry["mtime"] = FormatRFC3339(Time::FromUnix(st.st_mtim.tv_sec));
  entry["truncated"] = tail->cut || cut.truncated;
  entry["text"] = std::move(cut.text);
  return entry;
}

std::vector<nlohmann::json> collectDebugLogs(const std::string& folder,
                                             const std::vector<std::string>& names) {
  std::vector<std::string> wanted = names;
  if (wanted.empty()) wanted.assign(kWhitelist.begin(), kWhitelist.end());
  std::vector<nlohmann::json> entries;
  std::set<std::string> taken;
  for (const std::string& n : wanted) {
    if (entries.size() == 3) break;
    std::string clean = sanitizeDebugLogName(n);
    if (clean.empty() || !taken.insert(clean).second) continue;
    entries.push_back(collectDebugLogFile(folder, clean));
  }
  return entries;
}

}  // namespace radio
