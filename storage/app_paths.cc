#include "storage/app_paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/file.h"

namespace radio {
namespace fs = std::filesystem;

namespace {

bool exists(const std::string& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) == 0;
}

std::string parentOf(const std::string& p) { return fs::path(p).parent_path().string(); }

bool writeAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

std::string userConfigDir() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x != '\0') return x;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return std::string(h) + "/.config";
  return {};
}

void copyIfMissing(const std::string& src, const std::string& dst) {
  if (exists(dst)) return;
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  if (!MakeDirs(parentOf(dst))) {
    ::close(in);
    return;
  }
  int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return;
  }
  bool ok = true;
  char buf[64 * 1024];
  for (;;) {
    ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      ok = false;
      break;
    }
    if (r == 0) break;
    if (!writeAll(out, buf, static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  if (::close(out) != 0) ok = false;
  // A half-copied file would block every later import of it.
  if (!ok) ::unlink(dst.c_str());
  ::close(in);
}

void moveIfMissing(const std::string& src, const std::string& dst) {
  if (exists(dst) || !exists(src)) return;
  if (!MakeDirs(parentOf(dst))) return;
  (void)::rename(src.c_str(), dst.c_str());
}

void migrateLegacyHome(const std::string& /*root*/, const std::string& identity, const std::string& state) {
  std::string home = userConfigDir();
  if (home.empty()) return;
  std::string legacy = home + "/shelfwave";
  std::error_code ec;
  if (!fs::is_directory(legacy, ec)) return;
  copyIfMissing(legacy + "/media.key", identity + "/media.key");
  copyIfMissing(legacy + "/config.json", state + "/config.json");
  moveIfMissing(legacy + "/media", state + "/media");
  moveIfMissing(legacy + "/cache", state + "/cache");
}

Result<AppPaths> resolveAppPathsFor(const std::string& exe) {
  std::error_code ec;
  fs::path resolved = fs::canonical(exe, ec);
  if (ec) resolved = fs::path(exe);
  AppPaths p;
  p.root = resolved.parent_path().string();
  p.identity = (fs::path(p.root) / "identity").string();
  p.state = (fs::path(p.root) / "state").string();
  if (auto r = MakeDirs(p.identity); !r) return Fail(r.error());
  if (auto r = MakeDirs(p.state); !r) return Fail(r.error());
  migrateLegacyHome(p.root, p.identity, p.state);
  return p;
}

Result<AppPaths> resolveAppPaths() {
  // /proc/self/exe is the kernel's own record of the running program.
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Failf("executable path: {}", ec.message());
  return resolveAppPathsFor(exe.string());
}

}  // namespace radio
