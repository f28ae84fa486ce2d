#include "internal/base/exe.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace radio {
namespace fs = std::filesystem;

Result<std::string> currentExe() {
  std::error_code ec;
  fs::path raw = fs::read_symlink("/proc/self/exe", ec);
  if (ec || raw.empty()) return Failf("executable path: {}", ec ? ec.message() : "empty");
  fs::path resolved = fs::canonical(raw, ec);
  return ec ? raw.string() : resolved.string();
}

std::string exeDir() {
  auto exe = currentExe();
  if (!exe || exe->empty()) return {};
  return fs::path(*exe).parent_path().string();
}

bool dirHasFile(const std::string& folder, const std::string& name) {
  struct stat st;
  std::string p = (fs::path(folder) / name).string();
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace radio
