#include "storage/container.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/core.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "internal/base/file.h"
#include "internal/base/text.h"
#include "internal/base/thread_annotations.h"
#include "internal/base/threads.h"
#include "storage/container_crypto.h"

namespace radio {
namespace {

constexpr std::string_view kMagic = "QVRCACHE";
constexpr uint16_t kVersion = 1;
constexpr size_t kAADSize = 92;
constexpr size_t kHeaderTagOffset = 144;
constexpr size_t kMD5Offset = 92;
constexpr size_t kMD5ReadSize = 32768;
// Far above any size limit, and low enough that no chunk position computed
// from a header can overflow.
constexpr int64_t kMaxPlainSize = int64_t{1} << 48;
// How much of a container is written before its writing to disk is started.
constexpr int64_t kWritebackStep = int64_t{8} << 20;
// The writer takes its input a slab of whole chunks at a time, and keeps a
// few slabs for the MD5 and the sealing to run behind the reading.
constexpr size_t kSlabChunks = 16;
constexpr size_t kSlabs = 3;

void putBE(uint8_t* p, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
}

uint64_t getBE(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// A missing file is told apart from one the system could not read now: the
// first is gone, the second may read fine at the next try.
Error errnoError(std::string_view op, const std::string& path) {
  return Error(fmt::format("{} {}: {}", op, path, std::strerror(errno)),
               errno == ENOENT ? ErrorCode::NotFound : ErrorCode::IO);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The expected MD5 when it is 32 hexadecimal digits; anything else is not
// compared.
std::optional<std::array<uint8_t, 16>> parseMD5(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  std::array<uint8_t, 16> out{};
  for (size_t i = 0; i < 16; ++i) {
    int hi = hexValue(text[2 * i]), lo = hexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return out;
}

std::unexpected<Error> md5Mismatch(std::string_view want, std::span<const uint8_t> got) {
  return FailCode(ErrorCode::Auth, "MD5 mismatch: want {} got {}", want, HexLower(got));
}

std::array<uint8_t, 12> chunkNonce(const std::array<uint8_t, 4>& prefix, uint64_t index) {
  std::array<uint8_t, 12> n{};
  std::copy(prefix.begin(), prefix.end(), n.begin());
  putBE(n.data() + 4, index, 8);
  return n;
}

std::array<uint8_t, 12> headerNonce(const std::array<uint8_t, 4>& prefix) {
  std::array<uint8_t, 12> n{};
  std::copy(prefix.begin(), prefix.end(), n.begin());
  std::fill(n.begin() + 4, n.end(), 0xFF);
  return n;
}

std::array<uint8_t, kAADSize> chunkAAD(uint32_t chunkSize, const containerIdentity& id,
                                       const std::array<uint8_t, 16>& salt,
                                       const std::array<uint8_t, 4>& prefix, uint64_t index,
                                       uint32_t plainBytes) {
  std::array<uint8_t, kAADSize> a{};
  std::memcpy(a.data(), kMagic.data(), 8);
  putBE(a.data() + 8, kVersion, 2);
  putBE(a.data() + 10, kContainerHeaderSize, 2);
  putBE(a.data() + 12, chunkSize, 4);
  putBE(a.data() + 16, static_cast<uint64_t>(id.mediaID), 8);
  std::copy(id.fingerprint.begin(), id.fingerprint.end(), a.begin() + 24);
  std::copy(salt.begin(), salt.end(), a.begin() + 56);
  std::copy(prefix.begin(), prefix.end(), a.begin() + 72);
  putBE(a.data() + 76, index, 8);
  putBE(a.data() + 84, plainBytes, 4);
  putBE(a.data() + 88, 1, 4);
  return a;
}

std::array<uint8_t, kContainerHeaderSize> encodeHeader(
    int64_t plainSize, int64_t chunks, const containerIdentity& id,
    const std::array<uint8_t, 16>& salt, const std::array<uint8_t, 4>& prefix,
    const std::array<uint8_t, 16>& md5) {
  std::array<uint8_t, kContainerHeaderSize> h{};
  std::memcpy(h.data(), kMagic.data(), 8);
  putBE(h.data() + 8, kVersion, 2);
  putBE(h.data() + 10, kContainerHeaderSize, 2);
  putBE(h.data() + 12, kContainerChunkSize, 4);
  putBE(h.data() + 16, static_cast<uint64_t>(plainSize), 8);
  putBE(h.data() + 24, static_cast<uint64_t>(chunks), 8);
  putBE(h.data() + 32, static_cast<uint64_t>(id.mediaID), 8);
  std::copy(id.fingerprint.begin(), id.fingerprint.end(), h.begin() + 40);
  std::copy(salt.begin(), salt.end(), h.begin() + 72);
  std::copy(prefix.begin(), prefix.end(), h.begin() + 88);
  std::copy(md5.begin(), md5.end(), h.begin() + kMD5Offset);
  h[108] = 0x01;
  h[109] = 0x10;
  return h;
}

// Writes all of `data` at `offset`.
Result<> pwriteAll(int fd, const uint8_t* data, size_t n, int64_t offset, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::pwrite(fd, data, n, offset);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(errnoError("write", path));
    }
    data += w;
    n -= static_cast<size_t>(w);
    offset += w;
  }
  return {};
}

// Reads up to n bytes at `offset`; fewer only at the end of the file.
Result<size_t> preadFull(int fd, uint8_t* data, size_t n, int64_t offset) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, data + got, n - got, offset + static_cast<int64_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return Fail(Error(fmt::format("read: {}", std::strerror(errno)), ErrorCode::IO));
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return got;
}

// Fills `buf` from the input until it is full or the input ends. A reader
// that keeps returning nothing without ending is treated as broken.
ReadResult fill(ByteReader& input, std::span<uint8_t> buf) {
  ReadResult out;
  int idle = 0;
  while (out.count < buf.size()) {
    ReadResult r = input.Read(buf.subspan(out.count));
    out.count += std::min(r.count, buf.size() - out.count);
    if (r.error) {
      out.error = std::move(r.error);
      return out;
    }
    if (r.eof) {
      out.eof = true;
      return out;
    }
    if (r.count == 0 && ++idle >= 100) {
      out.error = Error("input: no progress");
      return out;
    }
    if (r.count > 0) idle = 0;
  }
  return out;
}

// Removes the ".partial" sibling unless the write was committed.
class PartialFile {
public:
  explicit PartialFile(std::string path) : path_(std::move(path)) {}
  ~PartialFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(path_.c_str());
  }
  int fd_ = -1;
  bool committed_ = false;
  const std::string& path() const { return path_; }

private:
  std::string path_;
};

// Overwrites a key with zeros when it goes.
struct KeyWiper {
  ContainerKey& key;
  ~KeyWiper() { OPENSSL_cleanse(key.data(), key.size()); }
};

// The input passes through a ring of slabs of whole chunks. The reader (the
// writer's caller; for a download, the wire itself) fills one slab after
// another, and the two costs of each slab run behind it, in order, on a
// thread each: the plaintext's MD5, and the sealing (encryption and writing
// to the file). Side by side, a download pays for the slowest of the three
// instead of their sum. A slab is filled again only after both stages have
// let go of it, so memory stays at the ring.
//
// An input that fits one slab goes through both stages in place, without
// threads; so does every slab of a stage whose thread could not be started.
//
// Threads: Next, Submit and Finish are called by the reader; each stage's
// thread runs from the first hand-over until Finish or the destructor. A
// stage's function is called for one slab at a time, in order, and touches
// only what the stage owns until Finish returns.
class slabPipeline {
public:
  using stageFn = std::function<Result<>(std::span<const uint8_t>)>;
  static constexpr size_t kSlabBytes = kSlabChunks * static_cast<size_t>(kContainerChunkSize);

  slabPipeline(stageFn hash, stageFn seal) : stages_{stage{std::move(hash)}, stage{std::move(seal)}} {
    for (auto& s : slabs_) s = std::make_unique_for_overwrite<uint8_t[]>(kSlabBytes);
  }
  ~slabPipeline() { stop(); }
  slabPipeline(const slabPipeline&) = delete;
  slabPipeline& operator=(const slabPipeline&) = delete;

  // The next slab to fill, once both stages have let go of it; empty once a
  // stage has failed (Finish tells why).
  std::span<uint8_t> Next() {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return failure_ || submitted_ - slowest() < kSlabs; });
    if (failure_) return {};
    return {slabs_[submitted_ % kSlabs].get(), kSlabBytes};
  }

  // The slab last given by Next holds `n` bytes; `last` when no more follow.
  void Submit(size_t n, bool last) {
    const uint64_t slab = [&] {
      std::lock_guard lock(mu_);
      sizes_[submitted_ % kSlabs] = n;
      return submitted_++;
    }();
    if (slab == 0 && !last) {
      for (stage& s : stages_) s.thread = StartThread([this, &s] { run(s); });
    }
    changed_.notify_all();
    for (stage& s : stages_) {
      if (s.thread) continue;
      Result<> r = failed() ? Result<>{} : s.fn({slabs_[slab % kSlabs].get(), n});
      std::lock_guard lock(mu_);
      if (!r && !failure_) failure_ = r.error();
      ++s.done;
    }
  }

  // Waits for every slab handed over; the first failure of either stage.
  Result<> Finish() {
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return failure_ || slowest() == submitted_; });
    }
    stop();
    std::lock_guard lock(mu_);
    if (failure_) return Fail(*failure_);
    return {};
  }

private:
  struct stage {
    stageFn fn;
    uint64_t done = 0;  // slabs this stage let go of; guarded by mu_
    std::optional<std::thread> thread;
  };

  uint64_t slowest() const REQUIRES(mu_) { return std::min(stages_[0].done, stages_[1].done); }

  bool failed() {
    std::lock_guard lock(mu_);
    return failure_.has_value();
  }

  void run(stage& s) {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || failure_ || s.done < submitted_; });
      if (stopping_ || failure_) return;
      const std::span<const uint8_t> slab(slabs_[s.done % kSlabs].get(), sizes_[s.done % kSlabs]);
      lock.unlock();
      Result<> r = s.fn(slab);
      lock.lock();
      if (!r && !failure_) failure_ = r.error();
      ++s.done;
      changed_.notify_all();
    }
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (stage& s : stages_) {
      if (s.thread && s.thread->joinable()) s.thread->join();
    }
  }

  std::array<std::unique_ptr<uint8_t[]>, kSlabs> slabs_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::array<stage, 2> stages_;
  std::array<size_t, kSlabs> sizes_ GUARDED_BY(mu_){};
  uint64_t submitted_ GUARDED_BY(mu_) = 0;  // slabs handed over
  std::optional<Error> failure_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
};

// Flushes a container being written to disk on a thread of its own, a step
// behind the writer: left to the final fsync, the flush of tens of MiB
// would all come after the download and add to its time. The final fsync
// still runs before the file is put in place. The kernel reports a failed
// write-back once, perhaps to this thread's flush rather than the final
// fsync, so a flush that failed fails the whole write.
//
// Threads: Request and Finish are called by the writer; the flushing
// thread runs from the first request until Finish or the destructor, which
// come before the descriptor is closed.
class flushBehind {
public:
  explicit flushBehind(int fd) : fd_(fd) {}
  ~flushBehind() { stop(); }
  flushBehind(const flushBehind&) = delete;
  flushBehind& operator=(const flushBehind&) = delete;

  // More was written since the last request.
  void Request() {
    {
      std::lock_guard lock(mu_);
      ++requested_;
    }
    changed_.notify_all();
    // Without a thread the flushing is left to the final fsync.
    if (!started_) {
      started_ = true;
      thread_ = StartThread([this] { run(); });
    }
  }

  // Stops flushing; the first flush that failed, if any.
  Result<> Finish(const std::string& path) {
    stop();
    std::lock_guard lock(mu_);
    if (err_ != 0) return Fail(Error(fmt::format("sync {}: {}", path, std::strerror(err_)), ErrorCode::IO));
    return {};
  }

private:
  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      changed_.wait(lock, [&] { return stopping_ || flushed_ < requested_; });
      if (stopping_) return;
      const uint64_t upTo = requested_;
      lock.unlock();
      const int err = ::fdatasync(fd_) == 0 ? 0 : errno;
      lock.lock();
      if (err_ == 0) err_ = err;
      flushed_ = upTo;
    }
  }

  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_ && thread_->joinable()) thread_->join();
  }

  const int fd_;
  std::mutex mu_;
  std::condition_variable changed_;
  uint64_t requested_ GUARDED_BY(mu_) = 0;
  uint64_t flushed_ GUARDED_BY(mu_) = 0;
  int err_ GUARDED_BY(mu_) = 0;  // errno of the first failed flush
  bool stopping_ GUARDED_BY(mu_) = false;
  bool started_ = false;  // the writer's
  std::optional<std::thread> thread_;
};

}  // namespace

ReadResult BytesReader::Read(std::span<uint8_t> buffer) {
  size_t n = std::min(buffer.size(), data_.size() - off_);
  std::memcpy(buffer.data(), data_.data() + off_, n);
  off_ += n;
  return {n, off_ == data_.size(), std::nullopt};
}

std::string normalizeChecksum(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    out.push_back(c);
  }
  return out;
}

bool isSafeChecksum(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

std::array<uint8_t, 32> canonicalSHA256(std::string_view label,
                                        std::initializer_list<std::string_view> parts) {
  std::array<uint8_t, 32> out{};
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1;
  const uint8_t zero = 0;
  ok = ok && EVP_DigestUpdate(ctx, label.data(), label.size()) == 1 &&
       EVP_DigestUpdate(ctx, &zero, 1) == 1;
  for (std::string_view p : parts) {
    uint8_t len[4];
    putBE(len, p.size(), 4);
    ok = ok && EVP_DigestUpdate(ctx, len, 4) == 1 && EVP_DigestUpdate(ctx, p.data(), p.size()) == 1;
  }
  unsigned int n = 0;
  ok = ok && EVP_DigestFinal_ex(ctx, out.data(), &n) == 1;
  EVP_MD_CTX_free(ctx);
  // SHA-256 from the default provider does not fail; a process where it does
  // cannot protect anything.
  if (!ok) std::abort();
  return out;
}

containerIdentity identityFromFile(int64_t mediaID, std::string_view version,
                                   std::string_view name, std::string_view source) {
  const std::string idText = std::to_string(mediaID);
  std::string v = normalizeChecksum(version);
  if (v.empty()) {
    v = HexLower(canonicalSHA256(containerMissingVersionLabel(), {idText, name, source}));
  } else if (!isSafeChecksum(v)) {
    v = HexLower(canonicalSHA256(containerUnsafeVersionLabel(), {v}));
  }
  return {mediaID, canonicalSHA256(containerIdentityLabel(), {idText, v})};
}

Result<> writeContainer(const std::string& path, ByteReader& input, const ContainerKey& master,
                        std::string_view expectedMD5, const containerIdentity& identity,
                        int64_t limit) {
  PartialFile out(path + ".partial");
  out.fd_ = ::open(out.path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out.fd_ < 0) {
    out.committed_ = true;  // not ours to remove: we never created it
    return Fail(errnoError("open", out.path()));
  }

  std::array<uint8_t, 16> salt{};
  std::array<uint8_t, 4> prefix{};
  if (RAND_bytes(salt.data(), salt.size()) != 1 || RAND_bytes(prefix.data(), prefix.size()) != 1) {
    return Fail("random source failed");
  }
  auto key = deriveContainerKey(master, salt);
  if (!key) return Fail(key.error());
  KeyWiper wipe{*key};
  GcmContext gcm;
  if (auto r = gcm.Init(*key); !r) return Fail(r.error());

  // Declared after `out`: flushing ends before the descriptor is closed.
  flushBehind flusher(out.fd_);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md5(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!md5 || EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr) != 1) return Fail("md5 init failed");

  // The sealing stage's own: one slab of sealed chunks, written with one call.
  auto sealed = std::make_unique_for_overwrite<uint8_t[]>(
      kSlabChunks * static_cast<size_t>(kContainerChunkSize + kContainerTagSize));
  uint64_t index = 0;
  int64_t writtenBack = static_cast<int64_t>(kContainerHeaderSize);
  auto hash = [&](std::span<const uint8_t> plain) -> Result<> {
    if (EVP_DigestUpdate(md5.get(), plain.data(), plain.size()) != 1) return Fail("md5 failed");
    return {};
  };
  auto seal = [&](std::span<const uint8_t> plain) -> Result<> {
    const int64_t at = static_cast<int64_t>(kContainerHeaderSize) +
                       static_cast<int64_t>(index) * (kContainerChunkSize + kContainerTagSize);
    size_t sealedBytes = 0;
    for (size_t off = 0; off < plain.size(); off += kContainerChunkSize) {
      const size_t n = std::min(static_cast<size_t>(kContainerChunkSize), plain.size() - off);
      auto aad = chunkAAD(kContainerChunkSize, identity, salt, prefix, index, static_cast<uint32_t>(n));
      if (auto s = gcm.Seal(chunkNonce(prefix, index), aad, plain.subspan(off, n), sealed.get() + sealedBytes); !s) {
        return Fail(s.error());
      }
      sealedBytes += n + kContainerTagSize;
      ++index;
    }
    if (auto w = pwriteAll(out.fd_, sealed.get(), sealedBytes, at, out.path()); !w) return w;
    // Media files run to tens of MiB: left to the final fsync, their
    // writing to disk would all come after the download instead of beside it.
    const int64_t end = at + static_cast<int64_t>(sealedBytes);
    if (end - writtenBack >= kWritebackStep) {
      StartWriteback(out.fd_, writtenBack, end - writtenBack);
      flusher.Request();
      writtenBack = end;
    }
    return {};
  };
  // Declared after everything its stages use: they end first.
  slabPipeline pipeline(hash, seal);

  int64_t total = 0;
  for (;;) {
    std::span<uint8_t> plain = pipeline.Next();
    if (plain.empty()) break;  // a stage failed: Finish says why
    ReadResult r = fill(input, plain);
    if (r.count > 0) {
      total += static_cast<int64_t>(r.count);
      if (total > limit) return Failf("ficheiro excede o limite de {} bytes", limit);
      pipeline.Submit(r.count, r.eof || r.error.has_value());
    }
    if (r.error) return Fail(*r.error);
    if (r.eof) break;
  }
  if (auto done = pipeline.Finish(); !done) return done;
  if (total == 0) return Fail("media vazia");

  std::array<uint8_t, 16> sum{};
  unsigned int sumSize = 0;
  if (EVP_DigestFinal_ex(md5.get(), sum.data(), &sumSize) != 1) return Fail("md5 failed");
  if (auto want = parseMD5(expectedMD5); want && *want != sum) return md5Mismatch(expectedMD5, sum);

  auto header = encodeHeader(total, static_cast<int64_t>(index), identity, salt, prefix, sum);
  auto tag = gcm.Seal(headerNonce(prefix), std::span(header.data(), kHeaderTagOffset), {},
                      header.data() + kHeaderTagOffset);
  if (!tag) return Fail(tag.error());
  if (auto w = pwriteAll(out.fd_, header.data(), header.size(), 0, out.path()); !w) return w;
  if (auto f = flusher.Finish(out.path()); !f) return f;
  if (::fsync(out.fd_) != 0) return Fail(errnoError("sync", out.path()));
  int fd = out.fd_;
  out.fd_ = -1;
  if (::close(fd) != 0) return Fail(errnoError("close", out.path()));
  if (::rename(out.path().c_str(), path.c_str()) != 0) {
    return Fail(Error(fmt::format("rename {} {}: {}", out.path(), path, std::strerror(errno))));
  }
  out.committed_ = true;
  // The file is in place; a folder that cannot be flushed changes nothing
  // for the caller.
  if (auto slash = path.rfind('/'); slash != std::string::npos) {
    int dfd = ::open(slash == 0 ? "/" : path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

Result<std::unique_ptr<mediaContainer>> openContainer(const std::string& path,
                                                      const ContainerKey& master) {
  std::unique_ptr<mediaContainer> c(new mediaContainer());
  c->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (c->fd_ < 0) return Fail(errnoError("open", path));
  auto n = preadFull(c->fd_, c->header_.data(), kContainerHeaderSize, 0);
  if (!n) return Fail(n.error());
  // What the file holds was read and is no container: proven bad, unlike a
  // read that failed.
  if (*n == 0) return Fail(Error("EOF", ErrorCode::Invalid));
  if (*n < kContainerHeaderSize) return Fail(Error("unexpected EOF", ErrorCode::Invalid));
  const uint8_t* h = c->header_.data();
  if (std::memcmp(h, kMagic.data(), 8) != 0) return FailCode(ErrorCode::Invalid, "magic QVRCACHE inválida");

  c->chunkSize_ = static_cast<int64_t>(getBE(h + 12, 4));
  c->plainSize_ = static_cast<int64_t>(getBE(h + 16, 8));
  c->chunks_ = static_cast<int64_t>(getBE(h + 24, 8));
  c->id_.mediaID = static_cast<int64_t>(getBE(h + 32, 8));
  std::copy(h + 40, h + 72, c->id_.fingerprint.begin());
  std::copy(h + 72, h + 88, c->salt_.begin());
  std::copy(h + 88, h + 92, c->noncePrefix_.begin());

  auto key = deriveContainerKey(master, c->salt_);
  if (!key) return Fail(key.error());
  c->key_ = *key;
  OPENSSL_cleanse(key->data(), key->size());
  auto* gcm = new GcmContext();
  c->gcm_ = gcm;
  if (auto r = gcm->Init(c->key_); !r) return Fail(r.error());
  if (auto r = gcm->Open(headerNonce(c->noncePrefix_), std::span(h, kHeaderTagOffset), {},
                         std::span(h + kHeaderTagOffset, kContainerTagSize), nullptr);
      !r) {
    return Wrap("header GCM", r.error());
  }
  // Authenticated, yet never trusted for arithmetic: a header with another
  // chunk size or an impossible plaintext size would send every read to a
  // division by zero or a position far outside the file.
  if (c->chunkSize_ != kContainerChunkSize) {
    return FailCode(ErrorCode::Invalid, "tamanho de bloco inválido: {}", c->chunkSize_);
  }
  if (c->plainSize_ < 0 || c->plainSize_ > kMaxPlainSize) {
    return FailCode(ErrorCode::Invalid, "tamanho do conteúdo inválido: {}", c->plainSize_);
  }
  return c;
}

mediaContainer::~mediaContainer() { (void)Close(); }

Result<> mediaContainer::Close() {
  OPENSSL_cleanse(key_.data(), key_.size());
  if (!cached_.empty()) OPENSSL_cleanse(cached_.data(), cached_.size());
  cachedIndex_ = -1;
  delete static_cast<GcmContext*>(gcm_);
  gcm_ = nullptr;
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail(Error(fmt::format("close: {}", std::strerror(errno))));
  return {};
}

Result<> mediaContainer::decryptIndex(int64_t index) {
  if (index == cachedIndex_) return {};
  if (fd_ < 0 || gcm_ == nullptr) return Fail("contentor fechado");
  const int64_t n = std::min(chunkSize_, plainSize_ - index * chunkSize_);
  sealed_.resize(static_cast<size_t>(n + kContainerTagSize));
  cached_.resize(static_cast<size_t>(n));
  cachedIndex_ = -1;
  const int64_t at = static_cast<int64_t>(kContainerHeaderSize) + index * (chunkSize_ + kContainerTagSize);
  auto got = preadFull(fd_, sealed_.data(), sealed_.size(), at);
  if (!got) return Fail(got.error());
  // A short read (a cut file) leaves bytes that cannot authenticate.
  if (*got < sealed_.size()) return Fail(authError());
  auto aad = chunkAAD(static_cast<uint32_t>(chunkSize_), id_, salt_, noncePrefix_,
                      static_cast<uint64_t>(index), static_cast<uint32_t>(n));
  auto r = static_cast<GcmContext*>(gcm_)->Open(
      chunkNonce(noncePrefix_, static_cast<uint64_t>(index)), aad,
      std::span(sealed_.data(), static_cast<size_t>(n)),
      std::span(sealed_.data() + n, kContainerTagSize), cached_.data());
  if (!r) return r;
  cachedIndex_ = index;
  return {};
}

ReadResult mediaContainer::ReadAt(std::span<uint8_t> buffer, int64_t offset) {
  ReadResult out;
  if (offset < 0) {
    out.error = Error(fmt::format("leitura em posição negativa: {}", offset));
    return out;
  }
  if (offset >= plainSize_) {
    out.eof = true;
    return out;
  }
  while (out.count < buffer.size() && offset + static_cast<int64_t>(out.count) < plainSize_) {
    const int64_t pos = offset + static_cast<int64_t>(out.count);
    if (auto r = decryptIndex(pos / chunkSize_); !r) {
      out.error = r.error();
      return out;
    }
    const size_t in = static_cast<size_t>(pos % chunkSize_);
    const size_t n = std::min(cached_.size() - in, buffer.size() - out.count);
    std::memcpy(buffer.data() + out.count, cached_.data() + in, n);
    out.count += n;
  }
  out.eof = offset + static_cast<int64_t>(out.count) >= plainSize_;
  return out;
}

Result<std::array<uint8_t, 16>> mediaContainer::plaintextMD5() {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> guard(ctx, EVP_MD_CTX_free);
  if (ctx == nullptr || EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) != 1) return Fail("md5 init failed");
  std::vector<uint8_t> buf(kMD5ReadSize);
  int64_t off = 0;
  while (off < plainSize_) {
    ReadResult r = ReadAt(buf, off);
    EVP_DigestUpdate(ctx, buf.data(), r.count);
    off += static_cast<int64_t>(r.count);
    if (r.error) return Fail(*r.error);
    if (r.eof || r.count == 0) break;
  }
  std::array<uint8_t, 16> sum{};
  unsigned int n = 0;
  if (EVP_DigestFinal_ex(ctx, sum.data(), &n) != 1) return Fail("md5 final failed");
  return sum;
}

std::array<uint8_t, 16> mediaContainer::headerMD5() const {
  // The header as it was authenticated at open, not a fresh read that
  // could see a file replaced in between.
  std::array<uint8_t, 16> out{};
  std::copy(header_.begin() + kMD5Offset, header_.begin() + kMD5Offset + 16, out.begin());
  return out;
}

Result<> verifyContainer(const std::string& path, const ContainerKey& master,
                         std::string_view expectedMD5) {
  auto c = openContainer(path, master);
  if (!c) return Fail(c.error());
  auto sum = (*c)->plaintextMD5();
  if (!sum) return Fail(sum.error());
  if ((*c)->headerMD5() != *sum) {
    return FailCode(ErrorCode::Auth, "MD5 do contentor não coincide com o plaintext");
  }
  if (auto want = parseMD5(expectedMD5); want && *want != *sum) return md5Mismatch(expectedMD5, *sum);
  return {};
}

bool containerProvenBad(const Error& e) { return e.Is(ErrorCode::Auth) || e.Is(ErrorCode::Invalid); }

ReadResult containerReader::Read(std::span<uint8_t> buffer) {
  ReadResult r = c_->ReadAt(buffer, off_);
  off_ += static_cast<int64_t>(r.count);
  return r;
}

Result<int64_t> containerReader::Seek(int64_t offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = off_; break;
    case SEEK_END: base = c_->Size(); break;
    default: return Failf("seek: origem inválida {}", whence);
  }
  int64_t next = 0;
  if (__builtin_add_overflow(base, offset, &next) || next < 0) {
    return Failf("seek: posição inválida {}", offset);
  }
  off_ = next;
  return next;
}

}  // namespace radio
