#include "playback/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace radio {
namespace {

class memoryBytes : public ByteSource {
public:
  explicit memoryBytes(std::vector<uint8_t> data) : data_(std::move(data)) {}

  Result<size_t> ReadAt(std::span<uint8_t> buffer, int64_t offset) override {
    if (closed_) return Fail("read of closed clip");
    if (offset < 0) return Fail("negative read offset");
    if (offset >= static_cast<int64_t>(data_.size())) return 0;
    size_t n = std::min(buffer.size(), data_.size() - static_cast<size_t>(offset));
    std::memcpy(buffer.data(), data_.data() + offset, n);
    return n;
  }
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  Result<> Close() override {
    closed_ = true;
    return {};
  }

private:
  std::vector<uint8_t> data_;
  bool closed_ = false;
};

class fileBytes : public ByteSource {
public:
  fileBytes(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~fileBytes() override { (void)Close(); }

  Result<size_t> ReadAt(std::span<uint8_t> buffer, int64_t offset) override {
    if (fd_ < 0) return Fail("read of closed file");
    if (offset < 0) return Fail("negative read offset");
    for (;;) {
      ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), offset);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return Failf("read: {}", std::strerror(errno));
    }
  }
  int64_t Size() override { return size_; }
  Result<> Close() override {
    if (fd_ < 0) return {};
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) return Failf("close: {}", std::strerror(errno));
    return {};
  }

private:
  int fd_;
  int64_t size_;
};

}  // namespace

std::unique_ptr<ByteSource> MemoryBytes(std::vector<uint8_t> data) {
  return std::make_unique<memoryBytes>(std::move(data));
}

Result<std::unique_ptr<ByteSource>> OpenFileBytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Failf("open {}: {}", path, std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Failf("stat {}: {}", path, std::strerror(e));
  }
  return std::make_unique<fileBytes>(fd, static_cast<int64_t>(st.st_size));
}

}  // namespace radio
