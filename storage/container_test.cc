#include "storage/container.h"

#include "internal/base/text.h"
#include "storage/digest.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "internal/base/file.h"
#include "internal/base/threads.h"
#include "storage/container_crypto.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {
namespace {

namespace fs = std::filesystem;

// Deterministic bytes that differ from chunk to chunk.
std::string content(size_t n, uint32_t seed = 0) {
  std::string s(n, '\0');
  uint32_t x = 2463534242u ^ seed;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

std::string slurp(const std::string& path) {
  auto r = ReadFile(path);
  EXPECT_TRUE(r.has_value()) << path;
  return r.value_or("");
}

void store(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

uint64_t be(const std::string& s, size_t off, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(s[off + i]);
  return v;
}

Result<> write(const std::string& path, const std::string& data, int64_t limit = kMediaContainerLimit,
               std::string_view md5 = "", int64_t mediaID = 42) {
  BytesReader in(data);
  return writeContainer(path, in, testing::TestKey(), md5, identityFromFile(mediaID, "abc", "f.mp3", "u"), limit);
}

std::string readAll(mediaContainer& c) {
  std::string out(static_cast<size_t>(c.Size()), '\0');
  auto r = c.ReadAt(std::span(reinterpret_cast<uint8_t*>(out.data()), out.size()), 0);
  EXPECT_FALSE(r.error.has_value()) << r.error->Text();
  EXPECT_EQ(r.count, out.size());
  return out;
}

class ContainerTest : public ::testing::Test {
protected:
  testing::TempDir dir;
  std::string path = dir / "m.qvr";
};

TEST_F(ContainerTest, SizesAndChunkCountsFollowTheLayout) {
  struct Case {
    size_t plain;
    uint64_t chunks;
  } cases[] = {{1, 1}, {65536, 1}, {65537, 2}, {3 * 65536 + 100, 4}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.plain);
    std::string data = content(tc.plain);
    ASSERT_TRUE(write(path, data).has_value());
    std::string file = slurp(path);
    EXPECT_EQ(file.size(), 160 + tc.plain + 16 * tc.chunks);
    EXPECT_EQ(be(file, 16, 8), tc.plain);
    EXPECT_EQ(be(file, 24, 8), tc.chunks);
    auto c = openContainer(path, testing::TestKey());
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_EQ((*c)->Size(), static_cast<int64_t>(tc.plain));
    EXPECT_EQ(readAll(**c), data);
  }
  EXPECT_EQ(slurp(path).size(), 160u + 3 * 65536 + 100 + 4 * 16);
}

TEST_F(ContainerTest, HeaderFieldsSitAtTheirOffsets) {
  const std::string data = "x";
  auto id = identityFromFile(-5, "v1", "", "");
  BytesReader in(data);
  ASSERT_TRUE(writeContainer(path, in, testing::TestKey(), "", id, 10).has_value());
  std::string h = slurp(path);
  ASSERT_EQ(h.size(), 177u);
  EXPECT_EQ(h.substr(0, 8), "QVRCACHE");
  EXPECT_EQ(be(h, 8, 2), 1u);
  EXPECT_EQ(be(h, 10, 2), 160u);
  EXPECT_EQ(be(h, 12, 4), 65536u);
  EXPECT_EQ(be(h, 16, 8), 1u);
  EXPECT_EQ(be(h, 24, 8), 1u);
  EXPECT_EQ(be(h, 32, 8), static_cast<uint64_t>(int64_t{-5}));
  EXPECT_EQ(h.substr(40, 32), std::string(id.fingerprint.begin(), id.fingerprint.end()));
  std::string md5 = HexLower(std::string_view(h).substr(92, 16));
  EXPECT_EQ(md5, md5Hex(data));
  EXPECT_EQ(static_cast<uint8_t>(h[108]), 0x01);
  EXPECT_EQ(static_cast<uint8_t>(h[109]), 0x10);
  EXPECT_EQ(h.substr(110, 34), std::string(34, '\0'));

  fs::perms p = fs::status(path).permissions();
  EXPECT_EQ(p & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Decrypts with OpenSSL directly, building nonces and additional data from
// the published layout, so the writer and reader cannot agree on a wrong one.
bool gcmOpen(const ContainerKey& key, const std::string& nonce, const std::string& aad,
             const std::string& sealed, std::string* plain) {
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  int n = 0;
  plain->assign(sealed.size() - 16, '\0');
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  bool ok = EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), u(nonce)) == 1 &&
            EVP_DecryptUpdate(c, nullptr, &n, u(aad), static_cast<int>(aad.size())) == 1;
  if (ok && plain->size() > 0) {
    ok = EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(plain->data()), &n, u(sealed),
                           static_cast<int>(plain->size())) == 1;
  }
  std::string tag = sealed.substr(sealed.size() - 16);
  ok = ok && EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
  unsigned char fin[16];
  ok = ok && EVP_DecryptFinal_ex(c, fin, &n) == 1;
  EVP_CIPHER_CTX_free(c);
  return ok;
}

std::string beBytes(uint64_t v, int n) {
  std::string s(n, '\0');
  for (int i = n - 1; i >= 0; --i, v >>= 8) s[i] = static_cast<char>(v);
  return s;
}

TEST_F(ContainerTest, ChunksAndHeaderTagDecryptFromTheLayoutAlone) {
  const std::string data = content(65537, 3);
  ASSERT_TRUE(write(path, data).has_value());
  const std::string f = slurp(path);
  std::array<uint8_t, 16> salt{};
  std::copy(f.begin() + 72, f.begin() + 88, salt.begin());
  auto key = deriveContainerKey(testing::TestKey(), salt);
  ASSERT_TRUE(key.has_value());
  const std::string prefix = f.substr(88, 4);

  std::string plain;
  EXPECT_TRUE(gcmOpen(*key, prefix + std::string(8, '\xff'), f.substr(0, 144), f.substr(144, 16), &plain));

  for (uint64_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const size_t n = i == 0 ? 65536 : 1;
    std::string aad = "QVRCACHE" + beBytes(1, 2) + beBytes(160, 2) + beBytes(65536, 4) +
                      f.substr(32, 8) + f.substr(40, 32) + f.substr(72, 16) + prefix +
                      beBytes(i, 8) + beBytes(n, 4) + std::string("\0\0\0\1", 4);
    ASSERT_EQ(aad.size(), 92u);
    std::string sealed = f.substr(160 + i * 65552, n + 16);
    ASSERT_TRUE(gcmOpen(*key, prefix + beBytes(i, 8), aad, sealed, &plain));
    EXPECT_EQ(plain, data.substr(i * 65536, n));
  }
}

TEST_F(ContainerTest, WritingTheSameContentTwiceGivesDifferentFilesThatBothVerify) {
  const std::string data = content(1000);
  ASSERT_TRUE(write(path, data).has_value());
  ASSERT_TRUE(write(dir / "b.qvr", data).has_value());
  const std::string a = slurp(path), b = slurp(dir / "b.qvr");
  EXPECT_NE(a.substr(72, 20), b.substr(72, 20));  // salt and prefix
  EXPECT_NE(a.substr(160), b.substr(160));
  EXPECT_TRUE(verifyContainer(path, testing::TestKey(), md5Hex(data)).has_value());
  EXPECT_TRUE(verifyContainer(dir / "b.qvr", testing::TestKey(), md5Hex(data)).has_value());
}

TEST_F(ContainerTest, SizeLimitAndEmptyInput) {
  const std::string old = "older file";
  store(path, old);
  ASSERT_TRUE(write(path, content(1000), 1000).has_value()) << "exactly the limit is stored";

  store(path, old);
  auto over = write(path, content(1001), 1000);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().Text(), "ficheiro excede o limite de 1000 bytes");
  EXPECT_EQ(slurp(path), old);
  EXPECT_FALSE(fs::exists(path + ".partial"));

  auto empty = write(path, "");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Text(), "media vazia");
  EXPECT_EQ(slurp(path), old);
  EXPECT_FALSE(fs::exists(path + ".partial"));
}

TEST_F(ContainerTest, ExpectedMD5IsComparedOnlyWhenItIs32HexDigits) {
  const std::string data = "hello";
  const std::string good = md5Hex(data);
  std::string upper = good;
  for (auto& c : upper) c = static_cast<char>(std::toupper(c));
  const std::string wrong = std::string(32, '0');
  struct Case {
    std::string expected;
    bool ok;
  } cases[] = {
      {good, true},  {upper, true},          {"", true},
      {good.substr(1), true},  // 31 characters: not compared
      {good + "0", true},      // 33 characters: not compared
      {std::string(32, 'z'), true},  // not hexadecimal: not compared
      {wrong, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.expected);
    fs::remove(path);
    auto w = write(path, data, 100, tc.expected);
    EXPECT_EQ(w.has_value(), tc.ok);
    if (!tc.ok) {
      EXPECT_EQ(w.error().Text(), "MD5 mismatch: want " + tc.expected + " got " + good);
      EXPECT_FALSE(fs::exists(path));
      EXPECT_FALSE(fs::exists(path + ".partial"));
    }
  }
  ASSERT_TRUE(write(path, data).has_value());
  auto v = verifyContainer(path, testing::TestKey(), wrong);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Text(), "MD5 mismatch: want " + wrong + " got " + good);
  EXPECT_TRUE(verifyContainer(path, testing::TestKey(), upper).has_value());
}

// An input that fails after handing out some bytes.
class FailingReader : public ByteReader {
public:
  explicit FailingReader(size_t before) : left_(before) {}
  ReadResult Read(std::span<uint8_t> buf) override {
    ReadResult r;
    r.count = std::min(buf.size(), left_);
    std::fill_n(buf.begin(), r.count, uint8_t{7});
    left_ -= r.count;
    if (left_ == 0) r.error = Error("connection reset");
    return r;
  }

private:
  size_t left_;
};

TEST_F(ContainerTest, InputErrorLeavesTargetUntouched) {
  store(path, "keep");
  FailingReader in(100000);
  auto w = writeContainer(path, in, testing::TestKey(), "", {}, kMediaContainerLimit);
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().Text(), "connection reset");
  EXPECT_EQ(slurp(path), "keep");
  EXPECT_FALSE(fs::exists(path + ".partial"));
}

// Hands out its data a few thousand bytes at a time, as a network does.
class UnevenReader : public ByteReader {
public:
  explicit UnevenReader(std::string_view data) : data_(data) {}
  ReadResult Read(std::span<uint8_t> buf) override {
    const size_t n = std::min({buf.size(), data_.size() - off_, size_t{7777}});
    std::memcpy(buf.data(), data_.data() + off_, n);
    off_ += n;
    return {n, off_ == data_.size(), std::nullopt};
  }

private:
  std::string_view data_;
  size_t off_ = 0;
};

TEST_F(ContainerTest, LargeInputsArriveWholeWithTheirMD5) {
  for (size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1, (size_t{2} << 20) - 1, (size_t{17} << 20) + 12345}) {
    SCOPED_TRACE(size);
    const std::string data = content(size, static_cast<uint32_t>(size));
    UnevenReader in(data);
    ASSERT_TRUE(writeContainer(path, in, testing::TestKey(), md5Hex(data), identityFromFile(7, "v", "", ""),
                               kMediaContainerLimit)
                    .has_value());
    const std::string file = slurp(path);
    const uint64_t chunks = (size + 65535) / 65536;
    EXPECT_EQ(file.size(), 160 + size + 16 * chunks);
    EXPECT_EQ(be(file, 24, 8), chunks);
    EXPECT_EQ(HexLower(std::string_view(file).substr(92, 16)), md5Hex(data));
    auto c = openContainer(path, testing::TestKey());
    ASSERT_TRUE(c.has_value()) << c.error().Text();
    EXPECT_TRUE(readAll(**c) == data);
    EXPECT_TRUE(verifyContainer(path, testing::TestKey(), md5Hex(data)).has_value());
  }
}

// Files written by this process may not grow past `bytes` while it lives; a
// write beyond fails with EFBIG instead of ending the process.
class ScopedFileSizeLimit {
public:
  explicit ScopedFileSizeLimit(int64_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldSignal_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    lower.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~ScopedFileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldSignal_);
  }

private:
  rlimit old_{};
  void (*oldSignal_)(int) = nullptr;
};

TEST_F(ContainerTest, FailuresLateInALargeInputLeaveTheTargetUntouched) {
  // Past the first slabs and the first flush behind the writer.
  const std::string data = content((size_t{10} << 20) + 3);
  struct Case {
    std::string name;
    std::function<Result<>()> write;
    std::string error;
  } cases[] = {
      {"wrong MD5",
       [&] { return write(path, data, kMediaContainerLimit, std::string(32, 'a')); },
       "MD5 mismatch: want " + std::string(32, 'a') + " got " + md5Hex(data)},
      {"over the limit", [&] { return write(path, data, int64_t{10} << 20); },
       "ficheiro excede o limite de 10485760 bytes"},
      {"input fails",
       [&] {
         FailingReader in((size_t{9} << 20) + 5);
         return writeContainer(path, in, testing::TestKey(), "", {}, kMediaContainerLimit);
       },
       "connection reset"},
      {"disk refuses",
       [&] {
         // The file may not grow past 9 MiB: the sealing, behind the
         // reader, fails while more input is still coming.
         ScopedFileSizeLimit limit(int64_t{9} << 20);
         return write(path, data);
       },
       "write " + path + ".partial: File too large"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    store(path, "keep");
    auto w = tc.write();
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().Text(), tc.error);
    EXPECT_EQ(slurp(path), "keep");
    EXPECT_FALSE(fs::exists(path + ".partial"));
  }
}

TEST_F(ContainerTest, AWriterShortOfThreadsDoesTheWorkItself) {
  // Starts fail in the writer's order: the MD5, the sealing, the flushing.
  const std::string data = content((size_t{17} << 20) + 5);
  for (int failing : {1, 2, 3}) {
    SCOPED_TRACE(failing);
    FailThreadStartsForTest(failing);
    auto w = write(path, data, kMediaContainerLimit, md5Hex(data));
    FailThreadStartsForTest(0);
    ASSERT_TRUE(w.has_value()) << w.error().Text();
    EXPECT_TRUE(verifyContainer(path, testing::TestKey(), md5Hex(data)).has_value());
    auto c = openContainer(path, testing::TestKey());
    ASSERT_TRUE(c.has_value());
    EXPECT_TRUE(readAll(**c) == data);
  }
}

TEST_F(ContainerTest, ReadAtBoundaries) {
  const std::string data = content(65536 * 3 + 10);
  ASSERT_TRUE(write(path, data).has_value());
  auto c = openContainer(path, testing::TestKey());
  ASSERT_TRUE(c.has_value());
  const int64_t size = (*c)->Size();
  struct Case {
    int64_t off;
    size_t len;
    size_t count;
    bool eof;
  } cases[] = {
      {0, 10, 10, false},
      {65530, 20, 20, false},                    // across a chunk boundary
      {100, 65536 * 2, 65536 * 2, false},        // across three chunks
      {size - 10, 10, 10, true},                 // ends exactly at the size
      {size - 10, 100, 10, true},                // asks for more than is left
      {size, 10, 0, true},
      {size + 5, 10, 0, true},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.off);
    std::vector<uint8_t> buf(tc.len);
    auto r = (*c)->ReadAt(buf, tc.off);
    EXPECT_FALSE(r.error.has_value());
    EXPECT_EQ(r.count, tc.count);
    EXPECT_EQ(r.eof, tc.eof);
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + r.count), data.substr(std::min<size_t>(tc.off, data.size()), r.count));
  }
  std::vector<uint8_t> buf(4);
  auto neg = (*c)->ReadAt(buf, -1);
  EXPECT_TRUE(neg.error.has_value());
  EXPECT_EQ(neg.count, 0u);
  ASSERT_TRUE((*c)->Close().has_value());
  EXPECT_TRUE((*c)->ReadAt(buf, 0).error.has_value()) << "a closed container reads nothing";
}

TEST_F(ContainerTest, ReaderStreamsAndSeeks) {
  const std::string data = content(65536 + 5000, 9);
  ASSERT_TRUE(write(path, data).has_value());
  auto c = openContainer(path, testing::TestKey());
  ASSERT_TRUE(c.has_value());
  containerReader r(std::move(*c));
  EXPECT_EQ(r.Size(), static_cast<int64_t>(data.size()));

  std::string got;
  std::vector<uint8_t> buf(4096);
  for (;;) {
    auto rr = r.Read(buf);
    ASSERT_FALSE(rr.error.has_value());
    got.append(buf.begin(), buf.begin() + rr.count);
    if (rr.eof) break;
  }
  EXPECT_EQ(got, data);
  EXPECT_EQ(r.Read(buf).count, 0u);

  ASSERT_EQ(r.Seek(-10, SEEK_END).value(), static_cast<int64_t>(data.size()) - 10);
  auto tail = r.Read(buf);
  EXPECT_EQ(tail.count, 10u);
  EXPECT_TRUE(tail.eof);
  ASSERT_EQ(r.Seek(65530, SEEK_SET).value(), 65530);
  ASSERT_EQ(r.Seek(2, SEEK_CUR).value(), 65532);
  auto mid = r.Read(std::span(buf).first(8));
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + mid.count), data.substr(65532, 8));
  EXPECT_FALSE(r.Seek(-1, SEEK_SET).has_value());
  EXPECT_EQ(r.Tell(), 65540);
  EXPECT_TRUE(r.Close().has_value());
}

// Flips one byte at `off`.
void flip(const std::string& path, size_t off) {
  std::string f = slurp(path);
  f[off] = static_cast<char>(f[off] ^ 0x01);
  store(path, f);
}

TEST_F(ContainerTest, TamperedFilesAreRefused) {
  const std::string data = content(65536 * 2 + 300, 5);
  const size_t chunk1 = 160 + 65552, chunk2 = 160 + 2 * 65552;
  struct Case {
    std::string name;
    std::function<void(const std::string&)> tamper;
    std::string openError;    // empty: opening works
    bool verifyAuthFails;     // verification fails with the cipher's error
  } cases[] = {
      {"magic", [](auto& p) { flip(p, 0); }, "magic QVRCACHE inválida", false},
      {"version", [](auto& p) { flip(p, 9); }, "header GCM: cipher: message authentication failed", false},
      {"chunk size", [](auto& p) { flip(p, 13); }, "header GCM: cipher: message authentication failed", false},
      {"plaintext size", [](auto& p) { flip(p, 23); }, "header GCM: cipher: message authentication failed", false},
      {"chunk count", [](auto& p) { flip(p, 31); }, "header GCM: cipher: message authentication failed", false},
      {"media id", [](auto& p) { flip(p, 39); }, "header GCM: cipher: message authentication failed", false},
      {"fingerprint", [](auto& p) { flip(p, 50); }, "header GCM: cipher: message authentication failed", false},
      {"salt", [](auto& p) { flip(p, 80); }, "header GCM: cipher: message authentication failed", false},
      {"nonce prefix", [](auto& p) { flip(p, 90); }, "header GCM: cipher: message authentication failed", false},
      {"md5", [](auto& p) { flip(p, 100); }, "header GCM: cipher: message authentication failed", false},
      {"reserved", [](auto& p) { flip(p, 120); }, "header GCM: cipher: message authentication failed", false},
      {"header tag", [](auto& p) { flip(p, 150); }, "header GCM: cipher: message authentication failed", false},
      {"first chunk", [](auto& p) { flip(p, 170); }, "", true},
      {"middle chunk tag", [=](auto& p) { flip(p, chunk2 - 1); }, "", true},
      {"last chunk", [=](auto& p) { flip(p, chunk2 + 5); }, "", true},
      {"swapped chunks",
       [=](auto& p) {
         std::string f = slurp(p);
         std::string a = f.substr(160, 65552), b = f.substr(chunk1, 65552);
         f.replace(160, 65552, b);
         f.replace(chunk1, 65552, a);
         store(p, f);
       },
       "", true},
      {"cut tail", [](auto& p) { fs::resize_file(p, fs::file_size(p) - 1); }, "", true},
      {"short header", [](auto& p) { fs::resize_file(p, 100); }, "unexpected EOF", false},
      {"empty file", [](auto& p) { fs::resize_file(p, 0); }, "EOF", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_TRUE(write(path, data).has_value());
    tc.tamper(path);
    auto c = openContainer(path, testing::TestKey());
    auto v = verifyContainer(path, testing::TestKey(), "");
    ASSERT_FALSE(v.has_value());
    if (!tc.openError.empty()) {
      ASSERT_FALSE(c.has_value());
      EXPECT_EQ(c.error().Text(), tc.openError);
      EXPECT_EQ(v.error().Text(), tc.openError);
    } else {
      ASSERT_TRUE(c.has_value()) << c.error().Text();
      EXPECT_EQ(v.error().Text(), "cipher: message authentication failed");
    }
  }
}

TEST_F(ContainerTest, CutFileStillServesEarlierChunks) {
  const std::string data = content(65536 * 2 + 300, 5);
  ASSERT_TRUE(write(path, data).has_value());
  fs::resize_file(path, fs::file_size(path) - 20);
  auto c = openContainer(path, testing::TestKey());
  ASSERT_TRUE(c.has_value());
  std::vector<uint8_t> buf(65536 * 3);
  auto r = (*c)->ReadAt(buf, 0);
  EXPECT_EQ(r.count, 2u * 65536) << "the chunks before the damage are delivered";
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->Text(), "cipher: message authentication failed");
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 65536 * 2), data.substr(0, 65536 * 2));
}

TEST_F(ContainerTest, ChunkFromAnotherContainerOrAnotherKeyIsRefused) {
  const std::string data = content(65536 * 2, 1);
  ASSERT_TRUE(write(path, data).has_value());
  ASSERT_TRUE(write(dir / "other.qvr", data).has_value());
  std::string f = slurp(path);
  f.replace(160, 65552, slurp(dir / "other.qvr").substr(160, 65552));
  store(path, f);
  auto v = verifyContainer(path, testing::TestKey(), "");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().Text(), "cipher: message authentication failed");

  ASSERT_TRUE(write(path, data).has_value());
  auto other = openContainer(path, testing::TestKey(9));
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().Text(), "header GCM: cipher: message authentication failed");
}

// Re-seals a header with a valid tag, as a writer with the key could: the
// reader must still refuse sizes it cannot compute with.
void resealHeader(const std::string& path, const ContainerKey& master,
                  const std::function<void(std::string&)>& edit) {
  std::string f = slurp(path);
  std::string h = f.substr(0, 160);
  edit(h);
  std::array<uint8_t, 16> salt{};
  std::copy(h.begin() + 72, h.begin() + 88, salt.begin());
  auto key = deriveContainerKey(master, salt);
  ASSERT_TRUE(key.has_value());
  GcmContext g;
  ASSERT_TRUE(g.Init(*key).has_value());
  std::array<uint8_t, 12> nonce{};
  std::copy(h.begin() + 88, h.begin() + 92, nonce.begin());
  std::fill(nonce.begin() + 4, nonce.end(), 0xFF);
  ASSERT_TRUE(g.Seal(nonce, std::span(reinterpret_cast<const uint8_t*>(h.data()), 144), {},
                     reinterpret_cast<uint8_t*>(h.data()) + 144)
                  .has_value());
  f.replace(0, 160, h);
  store(path, f);
}

TEST_F(ContainerTest, AuthenticatedHeaderWithUnusableSizesIsRefused) {
  struct Case {
    std::string name;
    size_t off;
    int n;
    uint64_t value;
  } cases[] = {
      {"chunk size zero", 12, 4, 0},
      {"chunk size other", 12, 4, 4096},
      {"negative plaintext size", 16, 8, static_cast<uint64_t>(int64_t{-65536})},
      {"huge plaintext size", 16, 8, uint64_t{1} << 62},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    ASSERT_TRUE(write(path, content(100)).has_value());
    resealHeader(path, testing::TestKey(), [&](std::string& h) { h.replace(tc.off, tc.n, beBytes(tc.value, tc.n)); });
    auto c = openContainer(path, testing::TestKey());
    EXPECT_FALSE(c.has_value());
    EXPECT_FALSE(verifyContainer(path, testing::TestKey(), "").has_value());
  }
  // The same re-sealing with the fields unchanged keeps the file usable, so
  // the refusals above come from the sizes alone.
  ASSERT_TRUE(write(path, content(100)).has_value());
  resealHeader(path, testing::TestKey(), [](std::string&) {});
  EXPECT_TRUE(verifyContainer(path, testing::TestKey(), "").has_value());
}

TEST(ContainerIdentity, CanonicalHashEncoding) {
  auto h = canonicalSHA256("l", {"ab", ""});
  EXPECT_EQ(HexLower(h), "8c9bc44b280fb641f4219bc5ad5711fe19c72bc390d4e5d1cdb1f6ee0d024a7a");
}

TEST(ContainerIdentity, ChecksumRules) {
  EXPECT_EQ(normalizeChecksum(" AbC\t1\r\n-_Z/. "), "abc1-_z/.");
  EXPECT_TRUE(isSafeChecksum("d41d8cd98f00b204e9800998ecf8427e"));
  EXPECT_TRUE(isSafeChecksum(std::string(128, 'a')));
  for (std::string bad : {std::string(), std::string(129, 'a'), std::string("a/b"), std::string("a.b"),
                          std::string("Ab"), std::string("a b")}) {
    EXPECT_FALSE(isSafeChecksum(bad)) << bad;
  }
}

TEST(ContainerIdentity, FingerprintRules) {
  auto fp = [](int64_t id, std::string_view v, std::string_view name = "n", std::string_view src = "s") {
    return identityFromFile(id, v, name, src).fingerprint;
  };
  EXPECT_EQ(identityFromFile(7, "x", "", "").mediaID, 7);
  EXPECT_EQ(fp(7, "ABC def"), fp(7, "abcdef"));
  EXPECT_EQ(fp(7, "abc", "a", "b"), fp(7, "abc", "c", "d")) << "name and source only matter without a version";
  EXPECT_NE(fp(7, "abc"), fp(8, "abc"));
  EXPECT_NE(fp(-7, "abc"), fp(7, "abc"));
  EXPECT_NE(fp(7, "", "a", "s"), fp(7, "", "b", "s"));
  EXPECT_NE(fp(7, "", "n", "a"), fp(7, "", "n", "b"));
  EXPECT_EQ(fp(7, " ", "n", "s"), fp(7, "", "n", "s"));

  // An unsafe version goes in as its hash, under its own label.
  auto hex = [](const std::array<uint8_t, 32>& h) { return HexLower(h); };
  for (std::string v : {std::string("a/b"), std::string(129, 'a')}) {
    auto hashed = hex(canonicalSHA256(containerUnsafeVersionLabel(), {v}));
    EXPECT_EQ(fp(7, v), fp(7, hashed));
    EXPECT_EQ(fp(7, v), canonicalSHA256(containerIdentityLabel(), {"7", hashed}));
  }
  EXPECT_EQ(fp(7, std::string(128, 'a')), canonicalSHA256(containerIdentityLabel(), {"7", std::string(128, 'a')}));
  EXPECT_EQ(fp(7, "", "n", "s"),
            canonicalSHA256(containerIdentityLabel(),
                            {"7", hex(canonicalSHA256(containerMissingVersionLabel(), {"7", "n", "s"}))}));
}

}  // namespace
}  // namespace radio
