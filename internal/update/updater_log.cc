#include "internal/update/updater_log.h"

#include <algorithm>
#include <ctime>

#include "internal/base/file.h"
#include "internal/base/log_limit.h"
#include "internal/update/files.h"

namespace update {

namespace {

std::string stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  if (off == 0) return std::string(buf) + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return fmt::format("{}{}{:02}:{:02}", buf, sign, off / 3600, (off / 60) % 60);
}

}  // namespace

void WriteUpdaterLog(const std::string& root, const std::vector<std::string>& names, std::string_view text) {
  // A hand-off that keeps failing says so every second for as long as it
  // lasts: a few lines, then one per window with the count.
  static radio::RepeatFilter* filter = new radio::RepeatFilter();  // never destroyed: usable during exit
  auto left = filter->Admit(root + "\n" + std::string(text));
  if (!left) return;
  std::string line = stamp() + " " + std::string(text) + radio::RepeatNote(*left) + "\n";
  std::vector<std::string> paths{root + "/logs/updater.log", root + "/state/updates/updater.log"};
  for (const auto& n : names) {
    std::string el = BaseName(n);
    if (el.empty() || el == "." || el == "/" || el == "..") continue;
    paths.push_back(root + "/logs/" + el + "/updater.log");
  }
  std::vector<std::string> done;
  for (const auto& p : paths) {
    if (std::find(done.begin(), done.end(), p) != done.end()) continue;
    done.push_back(p);
    if (!radio::MakeDirs(ParentDir(p))) continue;
    radio::AppendRotating(p, line, radio::kSmallLogCap);
  }
}

}  // namespace update
