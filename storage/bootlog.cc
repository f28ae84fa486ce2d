#include "storage/bootlog.h"
#include "storage/log_file.h"

#include "internal/base/file.h"
#include "internal/base/log_limit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <system_error>

namespace radio {

namespace {

std::mutex rootMu;
std::string& rootFolder() {
  static std::string* root = new std::string();  // never destroyed: usable during exit
  return *root;
}

std::string defaultBootLogDir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "logs";
  std::filesystem::path resolved = std::filesystem::canonical(exe, ec);
  if (!ec) exe = resolved;
  return (exe.parent_path() / "logs" / std::string(appVersion)).string();
}

}  // namespace

std::string bootLogDir() {
  {
    std::lock_guard<std::mutex> lock(rootMu);
    if (!rootFolder().empty()) return rootFolder();
  }
  return defaultBootLogDir();
}

void setBootLogRoot(std::string folder) {
  std::lock_guard<std::mutex> lock(rootMu);
  rootFolder() = std::move(folder);
}

void appendLogFile(std::string_view name, std::string_view text) noexcept {
  try {
    std::string dir = bootLogDir();
    (void)MakeDirs(dir);  // a failure shows as the open failing below
    AppendRotating(dir + "/" + std::string(name), text, kSmallLogCap);
  } catch (...) {
    // A log never stops its caller.
  }
}

std::optional<std::string> admitLogLine(RepeatFilter& filter, std::string_view name, std::string_view message) {
  try {
    // The folder is part of the key: two installs in one process (tests)
    // count apart.
    std::string key = bootLogDir();
    key.append("/").append(name).append("\n").append(message);
    auto left = filter.Admit(key);
    if (!left) return std::nullopt;
    return std::string(message) + RepeatNote(*left);
  } catch (...) {
    return std::nullopt;
  }
}

void bootLogLine(std::string_view message, const WallClock& clock) {
  try {
    static RepeatFilter* filter = new RepeatFilter();  // never destroyed: usable during exit
    auto admitted = admitLogLine(*filter, "bootstrap.log", message);
    if (!admitted) return;
    Time now = clock();
    now = Time::FromUnix(now.UnixSeconds(), 0, now.Location());
    std::string line = FormatRFC3339(now);
    line += ' ';
    line += *admitted;
    line += '\n';

    appendLogFile("bootstrap.log", line);
  } catch (...) {
    // The boot log never stops its caller.
  }
}

}  // namespace radio
