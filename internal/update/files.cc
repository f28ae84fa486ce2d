#include "internal/update/files.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/update/job.h"

namespace update {

namespace {


bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string ParentDir(const std::string& path) {
  auto p = std::filesystem::path(path).parent_path();
  return p.empty() ? std::string(".") : p.string();
}

std::string BaseName(const std::string& path) {
  std::string s = path;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

Result<std::pair<std::string, int64_t>> FileSHA256(const std::string& path) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  auto size = radio::ReadFileInPieces(path, [&](std::string_view p) { EVP_DigestUpdate(ctx, p.data(), p.size()); });
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  if (!size) return radio::Fail(size.error());
  return std::pair{radio::HexLower(std::span<const uint8_t>(md, len)), *size};
}

Result<> VerifyFile(const std::string& path, const std::string& expectedHash, int64_t expectedSize) {
  auto got = FileSHA256(path);
  if (!got) return std::unexpected(got.error());
  if (expectedSize > 0 && got->second != expectedSize) return radio::Failf("tamanho {} != {}", got->second, expectedSize);
  if (radio::LowerASCII(got->first) != radio::LowerASCII(expectedHash)) return radio::Fail("sha256 não bate");
  return {};
}

bool ProtectedName(const std::string& path) {
  if (path.empty()) return false;
  std::string last = radio::LowerASCII(BaseName(path));
  return last == "state" || last == "identity" || last == "radio.db" || last == "device.uid";
}

std::string NewNonce() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return std::to_string(ns.count());
  }
  return radio::HexLower(std::span<const uint8_t>(b, sizeof b));
}

Result<> WriteHealth(const std::string& stateDir, const std::string& nonce, const std::string& version) {
  std::string path = HealthPath(stateDir, nonce);
  if (auto r = radio::MakeDirs(ParentDir(path)); !r) return r;
  return radio::WriteFileAtomic(path, version + "\n", 0600, ".tmp");
}

Result<> copyFile(const std::string& src, const std::string& dst) {
  int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return radio::Fail(radio::SysError("open", src, errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closeIn{in};
  if (auto r = radio::MakeDirs(ParentDir(dst)); !r) return r;
  std::string tmp = dst + ".tmp";
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (out < 0) return radio::Fail(radio::SysError("create", tmp, errno));
  radio::Error copyErr;
  bool failed = false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      copyErr = radio::SysError("read", src, errno);
      failed = true;
      break;
    }
    if (n == 0) break;
    const char* p = buf;
    while (n > 0) {
      ssize_t w = ::write(out, p, static_cast<size_t>(n));
      if (w < 0) {
        if (errno == EINTR) continue;
        copyErr = radio::SysError("write", tmp, errno);
        failed = true;
        break;
      }
      p += w;
      n -= w;
    }
    if (failed) break;
  }
  // A program file that a power cut leaves empty would never start again.
  if (!failed && ::fsync(out) != 0) {
    copyErr = radio::SysError("sync", tmp, errno);
    failed = true;
  }
  if (::close(out) != 0 && !failed) {
    copyErr = radio::SysError("close", tmp, errno);
    failed = true;
  }
  if (failed) {
    ::unlink(tmp.c_str());
    return radio::Fail(copyErr);
  }
  ::unlink(dst.c_str());
  if (::rename(tmp.c_str(), dst.c_str()) != 0) return radio::Fail(radio::SysError("rename", dst, errno));
  (void)radio::SyncDir(ParentDir(dst));
  return {};
}

Result<> replaceFileWindows(const std::string& src, const std::string& dst) {
  // The old file stays under another name until the new one is in place, so
  // a failure in between can put it back.
  std::string old = dst + ".replaced";
  if (exists(dst)) {
    ::unlink(old.c_str());
    if (::rename(dst.c_str(), old.c_str()) != 0)
      return radio::Fail(radio::SysError("rename", dst, errno).Wrap("retirar destino"));
  }
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    // Across file systems a rename fails; a copy does the same job.
    if (auto r = copyFile(src, dst); !r) {
      if (exists(old)) ::rename(old.c_str(), dst.c_str());
      return r;
    }
  }
  (void)radio::SyncDir(ParentDir(dst));
  ::unlink(old.c_str());
  return {};
}

Result<> replaceFile(const std::string& src, const std::string& dst) {
  if (auto r = radio::MakeDirs(ParentDir(dst)); !r) return r;
  return replaceFileWindows(src, dst);
}

}  // namespace update
