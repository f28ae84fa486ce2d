// Media container throughput: verification against raw AES-256-GCM
// decryption of the same bytes, and sequential reads in the small amounts a
// decoder asks for against whole-chunk reads.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "storage/container.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {
namespace {

constexpr int64_t kSize = 16 << 20;

// One container shared by every benchmark in the run.
struct Fixture {
  testing::TempDir dir;
  std::string path = dir / "bench.qvr";
  Fixture() {
    std::string data(kSize, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()));
    BytesReader in(data);
    if (!writeContainer(path, in, testing::TestKey(), "", identityFromFile(1, "bench", "", ""), kSize)) std::abort();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The floor: AES-256-GCM opening of 64 KiB chunks held in memory, one key
// set-up, a fresh nonce and tag check per chunk.
void BM_RawGcmDecrypt(benchmark::State& state) {
  const size_t chunk = 65536;
  std::vector<uint8_t> sealed(kSize + (kSize / chunk) * 16), plain(chunk);
  ContainerKey key = testing::TestKey();
  unsigned char nonce[12] = {};
  unsigned char aad[92] = {};
  EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  std::vector<uint8_t> src(chunk, 0x5a);
  int n = 0;
  for (size_t i = 0; i < kSize / chunk; ++i) {
    uint8_t* out = sealed.data() + i * (chunk + 16);
    nonce[11] = static_cast<unsigned char>(i);
    EVP_EncryptInit_ex(c, nullptr, nullptr, nullptr, nonce);
    EVP_EncryptUpdate(c, nullptr, &n, aad, sizeof aad);
    EVP_EncryptUpdate(c, out, &n, src.data(), chunk);
    EVP_EncryptFinal_ex(c, out + chunk, &n);
    EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, out + chunk);
  }
  EVP_CIPHER_CTX_free(c);
  c = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(c, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  for (auto _ : state) {
    for (size_t i = 0; i < kSize / chunk; ++i) {
      uint8_t* in = sealed.data() + i * (chunk + 16);
      nonce[11] = static_cast<unsigned char>(i);
      EVP_DecryptInit_ex(c, nullptr, nullptr, nullptr, nonce);
      EVP_DecryptUpdate(c, nullptr, &n, aad, sizeof aad);
      EVP_DecryptUpdate(c, plain.data(), &n, in, chunk);
      EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_SET_TAG, 16, in + chunk);
      if (EVP_DecryptFinal_ex(c, plain.data(), &n) != 1) state.SkipWithError("tag");
    }
    benchmark::DoNotOptimize(plain.data());
  }
  EVP_CIPHER_CTX_free(c);
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_RawGcmDecrypt)->Unit(benchmark::kMillisecond);

void BM_VerifyContainer(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    if (!verifyContainer(f.path, testing::TestKey(), "")) state.SkipWithError("verify failed");
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_VerifyContainer)->Unit(benchmark::kMillisecond);

// Reads the whole container in order, `range(0)` bytes per read.
void BM_SequentialRead(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint8_t> buf(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto c = openContainer(f.path, testing::TestKey());
    if (!c) {
      state.SkipWithError("open failed");
      break;
    }
    containerReader r(std::move(*c));
    for (;;) {
      auto got = r.Read(buf);
      if (got.error) state.SkipWithError("read failed");
      if (got.eof || got.error) break;
    }
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kSize);
}
BENCHMARK(BM_SequentialRead)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace radio
