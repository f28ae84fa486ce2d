#include "storage/wrap.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "internal/base/file.h"
#include "storage/keys.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {
namespace {

std::vector<uint8_t> hex(std::string_view h) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

// Decrypts a blob by the layout alone, without the code under test.
std::string openByLayout(const std::string& blob, const Key& key) {
  const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
  size_t n = blob.size() - 36;
  std::string out(n, '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr), 1);
  EXPECT_EQ(EVP_DecryptInit_ex(ctx, nullptr, nullptr, key.data(), b + 8), 1);
  EXPECT_EQ(EVP_DecryptUpdate(ctx, nullptr, &len, b, 8), 1);  // the magic is the associated data
  EXPECT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, b + 20, static_cast<int>(n)), 1);
  std::vector<unsigned char> tag(b + 20 + n, b + 36 + n);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data()), 1);
  int ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &len);
  EVP_CIPHER_CTX_free(ctx);
  EXPECT_EQ(ok, 1);
  return out;
}

TEST(Hkdf, MatchesPublishedVectors) {
  // RFC 5869 test case 1 (with salt) and 3 (no salt, no info).
  auto ikm = hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  auto salt = hex("000102030405060708090a0b0c");
  auto info = hex("f0f1f2f3f4f5f6f7f8f9");
  auto okm = hkdfSHA256(ikm, salt, std::string_view(reinterpret_cast<const char*>(info.data()), info.size()), 42);
  ASSERT_TRUE(okm);
  EXPECT_EQ(*okm, hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
  auto okm3 = hkdfSHA256(ikm, {}, "", 42);
  ASSERT_TRUE(okm3);
  EXPECT_EQ(*okm3, hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
}

TEST(ProgramKey, SameOnEveryCallAndNotTrivial) {
  // Compared without printing: the key must never reach test output.
  Key a = exeMasterKey(), b = exeMasterKey();
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a == Key{});
}

TEST(Wrap, BlobLayoutIsMagicNonceCiphertextTag) {
  Key key = testing::TestKey(7);
  for (std::string content : {std::string(), std::string("x"), std::string(1000, 'a')}) {
    auto blob = wrapBytes(content, key);
    ASSERT_TRUE(blob);
    ASSERT_EQ(blob->size(), content.size() + 36);
    EXPECT_EQ(blob->substr(0, 8), "QVRWRAP1");
    EXPECT_EQ(openByLayout(*blob, key), content);
    auto back = unwrapBytes(*blob, key);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, content);
  }
}

TEST(Wrap, FreshNonceEveryTime) {
  Key key = testing::TestKey(1);
  auto a = wrapBytes("same", key), b = wrapBytes("same", key);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->substr(8, 12), b->substr(8, 12));
  EXPECT_EQ(*unwrapBytes(*a, key), "same");
  EXPECT_EQ(*unwrapBytes(*b, key), "same");
}

TEST(Wrap, RejectsShortForeignAndChangedBlobs) {
  Key key = testing::TestKey(3);
  struct Case {
    std::string blob;
    std::string want;
  };
  std::vector<Case> cases = {
      {"QVRWRAP1" + std::string(27, '\0'), "blob demasiado curto"},
      {"", "blob demasiado curto"},
      {"QVRWRAP2" + std::string(28, '\0'), "magic QVRWRAP inválida"},
  };
  for (const auto& c : cases) {
    auto r = unwrapBytes(c.blob, key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), c.want);
  }

  auto blob = wrapBytes("payload", key);
  ASSERT_TRUE(blob);
  EXPECT_FALSE(unwrapBytes(*blob, testing::TestKey(4))) << "another key must not open it";
  EXPECT_FALSE(unwrapBytes(blob->substr(0, blob->size() - 1), key)) << "a cut blob must not open";
  for (size_t i = 0; i < blob->size(); ++i) {
    std::string changed = *blob;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    EXPECT_FALSE(unwrapBytes(changed, key)) << "byte " << i;
  }
}

TEST(WrapFile, RoundTripsThroughFilesWithPrivateMode) {
  testing::TempDir dir;
  Key key = testing::TestKey(9);
  std::string plain = std::string("SQLite format 3") + std::string(5000, '\x01');
  ASSERT_TRUE(WriteFileAtomic(dir / "plain", plain, 0644));
  ASSERT_TRUE(wrapFile(dir / "plain", dir / "sealed", key));
  auto sealed = ReadFile(dir / "sealed");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), plain.size() + 36);
  EXPECT_EQ(sealed->find("SQLite format 3"), std::string::npos);
  struct stat st;
  ASSERT_EQ(::stat((dir / "sealed").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(::stat((dir / "sealed.partial").c_str(), &st), 0) << "no sibling left behind";

  ASSERT_TRUE(unwrapFile(dir / "sealed", dir / "back", key));
  EXPECT_EQ(*ReadFile(dir / "back"), plain);

  // A blob that does not open leaves the destination as it was.
  ASSERT_TRUE(WriteFileAtomic(dir / "bad", "QVRWRAP1" + std::string(40, 'z'), 0600));
  EXPECT_FALSE(unwrapFile(dir / "bad", dir / "back", key));
  EXPECT_EQ(*ReadFile(dir / "back"), plain);
}

TEST(WrapFile, WrappedStringReplacesTheFileWhole) {
  testing::TempDir dir;
  Key key = testing::TestKey(5);
  ASSERT_TRUE(writeWrappedString(dir / "f", "first text that is long\n", key));
  ASSERT_TRUE(writeWrappedString(dir / "f", "ABC1234\n", key));
  auto blob = ReadFile(dir / "f");
  ASSERT_TRUE(blob);
  EXPECT_EQ(blob->size(), 8u + 36u);
  EXPECT_EQ(*unwrapBytes(*blob, key), "ABC1234\n");
}

}  // namespace
}  // namespace radio
