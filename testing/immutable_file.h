#pragma once

// A file that cannot be deleted, renamed or written while the object lives
// (the file system's immutable flag, which even the superuser must clear
// first), as a file on a read-only folder is for the radio's own user.
// Needs the right to set the flag (root) and a file system that has it;
// `ok()` tells whether it was set.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace radio::testing {

class ImmutableFile {
public:
  explicit ImmutableFile(std::string path) : path_(std::move(path)) { ok_ = setFlag(true); }
  ~ImmutableFile() {
    if (ok_) setFlag(false);
  }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool ok() const { return ok_; }

private:
  bool setFlag(bool on) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::string path_;
  bool ok_ = false;
};

}  // namespace radio::testing
