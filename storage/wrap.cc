#include "storage/wrap.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fmt/format.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "internal/base/file.h"

namespace radio {
namespace {

constexpr size_t kNonceLen = 12;
constexpr size_t kTagLen = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Error cipherError(std::string_view what) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error(std::string(what));
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return Error(std::string(what) + ": " + buf);
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Seals blob[20 .. 20+n) in place: `blob` is n + 36 bytes long and holds the
// content at offset 20. Sealing in place spares the database's write-back a
// second copy of the whole image.
Result<> sealInPlace(std::string& blob, const Key& key) {
  size_t n = blob.size() - kWrapOverhead;
  std::copy(kWrapMagic.begin(), kWrapMagic.end(), blob.begin());
  unsigned char* nonce = bytes(blob) + kWrapMagic.size();
  if (RAND_bytes(nonce, kNonceLen) != 1) return Fail(cipherError("random nonce"));

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return Fail("cipher context");
  int len = 0;
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(kWrapMagic), kWrapMagic.size()) != 1) {
    return Fail(cipherError("cipher setup"));
  }
  unsigned char* data = nonce + kNonceLen;
  // EVP lengths are ints: feed large images in pieces.
  size_t done = 0;
  while (done < n) {
    size_t piece = std::min<size_t>(n - done, 1 << 30);
    if (EVP_EncryptUpdate(ctx.get(), data + done, &len, data + done, static_cast<int>(piece)) != 1) {
      return Fail(cipherError("encrypt"));
    }
    done += static_cast<size_t>(len);
  }
  if (EVP_EncryptFinal_ex(ctx.get(), data + done, &len) != 1) return Fail(cipherError("encrypt"));
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagLen, data + n) != 1) {
    return Fail(cipherError("encrypt tag"));
  }
  return {};
}

// Reads a whole file into blob[20 ..], leaving room for the header and tag.
Result<std::string> readForSealing(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(fmt::format("open {}: {}", path, std::strerror(errno)));
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return Fail("stat " + path);
  }
  std::string blob(kWrapOverhead + static_cast<size_t>(st.st_size), '\0');
  size_t want = static_cast<size_t>(st.st_size), got = 0;
  char* dst = blob.data() + kWrapMagic.size() + kNonceLen;
  while (got < want) {
    ssize_t r = ::pread(fd, dst + got, want - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int err = errno;
      ::close(fd);
      return Fail(fmt::format("read {}: {}", path, std::strerror(err)));
    }
    if (r == 0) break;  // shrank meanwhile: seal what is there
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  blob.resize(kWrapOverhead + got);
  return blob;
}

}  // namespace

Result<std::string> wrapBytes(std::string_view content, const Key& key) {
  std::string blob(kWrapOverhead + content.size(), '\0');
  std::copy(content.begin(), content.end(), blob.begin() + kWrapMagic.size() + kNonceLen);
  if (auto r = sealInPlace(blob, key); !r) return Fail(r.error());
  return blob;
}

Result<std::string> unwrapBytes(std::string_view blob, const Key& key) {
  if (blob.size() < kWrapOverhead) return Fail("blob demasiado curto");
  if (blob.substr(0, kWrapMagic.size()) != kWrapMagic) return Fail("magic QVRWRAP inválida");
  const unsigned char* nonce = bytes(blob) + kWrapMagic.size();
  const unsigned char* in = nonce + kNonceLen;
  size_t n = blob.size() - kWrapOverhead;
  std::string content(n, '\0');

  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!ctx) return Fail("cipher context");
  int len = 0;
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceLen, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(kWrapMagic), kWrapMagic.size()) != 1) {
    return Fail(cipherError("cipher setup"));
  }
  size_t done = 0;
  while (done < n) {
    size_t piece = std::min<size_t>(n - done, 1 << 30);
    if (EVP_DecryptUpdate(ctx.get(), bytes(content) + done, &len, in + done, static_cast<int>(piece)) != 1) {
      return Fail(cipherError("decrypt"));
    }
    done += static_cast<size_t>(len);
  }
  unsigned char tag[kTagLen];
  std::copy(in + n, in + n + kTagLen, tag);
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagLen, tag) != 1) {
    return Fail(cipherError("decrypt tag"));
  }
  if (EVP_DecryptFinal_ex(ctx.get(), bytes(content) + done, &len) != 1) {
    ERR_clear_error();
    return Fail("cipher: message authentication failed");
  }
  return content;
}

Result<> wrapFile(const std::string& src, const std::string& dst, const Key& key) {
  auto blob = readForSealing(src);
  if (!blob) return Fail(blob.error());
  if (auto r = sealInPlace(*blob, key); !r) return r;
  return WriteFileAtomic(dst, *blob, 0600, ".partial");
}

Result<> wrapFileKeepingPrevious(const std::string& src, const std::string& dst, const Key& key,
                                 const std::string& previous) {
  auto blob = readForSealing(src);
  if (!blob) return Fail(blob.error());
  if (auto r = sealInPlace(*blob, key); !r) return r;
  return WriteFileAtomicKeepingPrevious(dst, *blob, 0600, ".partial", previous);
}

Result<> unwrapFile(const std::string& src, const std::string& dst, const Key& key) {
  auto blob = ReadFile(src);
  if (!blob) return Fail(blob.error());
  auto content = unwrapBytes(*blob, key);
  if (!content) return Fail(content.error());
  return WriteFileAtomic(dst, *content, 0600, ".partial");
}

Result<> writeWrappedString(const std::string& path, std::string_view text, const Key& key) {
  auto blob = wrapBytes(text, key);
  if (!blob) return Fail(blob.error());
  return WriteFileAtomic(path, *blob, 0600, ".partial");
}

}  // namespace radio
