// updater: applies a staged update of the radio with a lock, a journal, a
// backup and a health check, and rolls back when the new program does not
// answer. Nobody reads its output; its story is in the updater log.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "internal/update/apply.h"
#include "internal/update/updater_log.h"

namespace {

int refuse(const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    update::UpdaterLogf(self.parent_path().string(), {}, "updater start stamp={} args=[{}]", RADIO_BUILD_STAMP,
                        fmt::join(args, " "));
  }
  auto parsed = update::ParseUpdaterArgs(args);
  if (!parsed) return refuse(parsed.error().Text());
  if (auto r = update::RunUpdater(parsed->Root, parsed->Job); !r) return refuse(r.error().Text());
  return 0;
}
