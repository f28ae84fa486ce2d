#include "internal/base/file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace radio {

namespace {

std::string parentOf(const std::string& path) {
  auto p = std::filesystem::path(path).parent_path();
  return p.empty() ? std::string(".") : p.string();
}

}  // namespace

void StartWriteback(int fd, int64_t offset, int64_t length) {
#if defined(__linux__)
  (void)::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

Result<> SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open folder", dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return Fail(SysError("sync folder", dir, err));
  return {};
}

namespace {

// Writes and flushes `path` + suffix, optionally links the current `path` to
// `previous`, renames the sibling over `path` and flushes the folder. Two
// flushes: the sibling's, so that a power cut can never leave `path` torn,
// and the folder's, so that a replace that returned survives one.
Result<> replaceFile(const std::string& path, std::string_view data, mode_t mode, std::string_view suffix,
                     const std::string* previous) {
  std::string tmp = path + std::string(suffix);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Fail(SysError("create", tmp, errno));
  auto fail = [&](std::string_view op, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Fail(SysError(op, tmp, err));
  };
  // The mode asked for, whatever the umask says.
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(SysError("close", tmp, err));
  }
  if (previous != nullptr) {
    // A second name for the old file, moved over the older previous one in
    // one step: `previous` is never missing once it exists. Linking writes
    // no data; the old file's content was flushed when it was written.
    std::string link = *previous + std::string(suffix);
    (void)::unlink(link.c_str());
    if (::link(path.c_str(), link.c_str()) == 0) {
      if (::rename(link.c_str(), previous->c_str()) != 0) {
        int err = errno;
        ::unlink(link.c_str());
        ::unlink(tmp.c_str());
        return Fail(SysError("rename", *previous, err));
      }
    } else if (errno != ENOENT) {
      // A file system without links: the replace goes on without keeping
      // the old file, and an older previous one would only mislead.
      (void)::unlink(previous->c_str());
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return Fail(SysError("rename", path, err));
  }
  return SyncDir(parentOf(path));
}

}  // namespace

Result<> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, std::string_view suffix) {
  return replaceFile(path, data, mode, suffix, nullptr);
}

Result<> WriteFileAtomicKeepingPrevious(const std::string& path, std::string_view data, mode_t mode,
                                        std::string_view suffix, const std::string& previous) {
  return replaceFile(path, data, mode, suffix, &previous);
}

std::string BootID() {
#if defined(__linux__)
  auto id = ReadFile("/proc/sys/kernel/random/boot_id");
  if (!id) return {};
  std::string s = *id;
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
#else
  return {};
#endif
}

Error SysError(std::string_view op, const std::string& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(err)), err == ENOENT ? ErrorCode::NotFound : ErrorCode::None);
}

Result<int64_t> ReadFileInPieces(const std::string& path, const std::function<void(std::string_view)>& piece) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(SysError("open", path, errno));
  int64_t total = 0;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Fail(SysError("read", path, err));
    }
    if (n == 0) break;
    piece(std::string_view(buf, static_cast<size_t>(n)));
    total += n;
  }
  ::close(fd);
  return total;
}

Result<std::string> ReadFile(const std::string& path) {
  std::string out;
  auto r = ReadFileInPieces(path, [&](std::string_view p) { out.append(p); });
  if (!r) return Fail(r.error());
  return out;
}

Result<> MakeDirs(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path p(dir);
  std::filesystem::path cur;
  for (const auto& part : p) {
    cur /= part;
    if (cur.empty() || std::filesystem::is_directory(cur, ec)) continue;
    if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return Fail(SysError("mkdir", cur.string(), errno));
  }
  if (!std::filesystem::is_directory(p, ec)) return Failf("mkdir {}: not a folder", dir);
  return {};
}

}  // namespace radio
