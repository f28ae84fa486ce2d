#include "serverlink/server_push.h"

#include <gtest/gtest.h>

#include "serverlink/push_signer_test_util.h"

namespace radio {
namespace {

using testing::PushSigner;

constexpr std::string_view kUID = "2F6D1C1E-0000-4000-8000-00000000CAFE";

std::string withServer(std::string_view serverJSON) {
  return std::string(R"({"other":1,"policy":{"x":true,"server":)") + std::string(serverJSON) + "}}";
}

TEST(ParseServerPush, ReadsAValidPush) {
  auto r = parseServerPush(withServer(
      R"({"url":"wss://relay.example:8443","seq":42,"keyId":"0123456789abcdef","sig":"AAAA","extra":[1]})"));
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->present);
  EXPECT_EQ(r->push, (serverPush{"wss://relay.example:8443", 42, "0123456789abcdef", "AAAA"}));
}

TEST(ParseServerPush, NoPushIsNoError) {
  for (std::string payload : {"", "not json", "[1,2]", "{}", R"({"policy":null})", R"({"policy":{}})",
                              R"({"policy":{"server":null}})", R"({"policy":7})"}) {
    auto r = parseServerPush(payload);
    ASSERT_TRUE(r.has_value()) << payload;
    EXPECT_FALSE(r->present) << payload;
  }
}

TEST(ParseServerPush, MalformedPushesAreRefusedWithFields) {
  const std::string good = R"("url":"wss://a.example","keyId":"0123456789abcdef","sig":"AAAA")";
  struct Case {
    const char* name;
    std::string server;
  } cases[] = {
      {"not an object", R"("wss://a.example")"},
      {"seq as a string", "{" + good + R"(,"seq":"7"})"},
      {"seq zero", "{" + good + R"(,"seq":0})"},
      {"seq negative", "{" + good + R"(,"seq":-3})"},
      {"seq fraction", "{" + good + R"(,"seq":7.0})"},
      {"seq exponent", "{" + good + R"(,"seq":7e2})"},
      {"seq 2^53", "{" + good + R"(,"seq":9007199254740992})"},
      {"seq missing", "{" + good + "}"},
      {"keyId upper case", R"({"url":"wss://a.example","keyId":"0123456789ABCDEF","sig":"AAAA","seq":1})"},
      {"keyId short", R"({"url":"wss://a.example","keyId":"0123","sig":"AAAA","seq":1})"},
      {"url missing", R"({"keyId":"0123456789abcdef","sig":"AAAA","seq":1})"},
      {"url a number", R"({"url":5,"keyId":"0123456789abcdef","sig":"AAAA","seq":1})"},
      {"sig null", R"({"url":"wss://a.example","keyId":"0123456789abcdef","sig":null,"seq":1})"},
  };
  for (const auto& c : cases) {
    auto r = parseServerPush(withServer(c.server));
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().Text(), "fields") << c.name;
  }
  auto top = parseServerPush(withServer("{" + good + R"(,"seq":9007199254740991})"));
  ASSERT_TRUE(top.has_value());
  EXPECT_EQ(top->push.Seq, 9007199254740991);
}

TEST(VerifyServerPush, AcceptsOnlyTheSignedPushForThisDevice) {
  PushSigner signer;
  pushKeys keys = signer.Keys();
  serverPush p = signer.Push(kUID, "wss://relay.example:8443", 12);
  EXPECT_TRUE(verifyServerPush(keys, kUID, p).has_value());

  // Through the payload as the server sends it.
  auto parsed = parseServerPush(PushSigner::Payload(p));
  ASSERT_TRUE(parsed.has_value() && parsed->present);
  EXPECT_TRUE(verifyServerPush(keys, kUID, parsed->push).has_value());

  serverPush otherURL = p;
  otherURL.URL = "wss://relay.example:8444";
  serverPush otherSeq = p;
  otherSeq.Seq = 13;
  serverPush badB64 = p;
  badB64.Sig = "not*base64";
  serverPush unpadded = p;
  while (!unpadded.Sig.empty() && unpadded.Sig.back() == '=') unpadded.Sig.pop_back();
  if (unpadded.Sig == p.Sig) unpadded.Sig.pop_back();
  for (const auto& [name, push, uid] : {std::tuple{"url changed by one character", otherURL, kUID},
                                        std::tuple{"seq changed", otherSeq, kUID},
                                        std::tuple{"signed for another device", p, std::string_view("OTHER-UID")},
                                        std::tuple{"not base64", badB64, kUID},
                                        std::tuple{"base64 without padding", unpadded, kUID}}) {
    auto r = verifyServerPush(keys, uid, push);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error().Text(), "signature") << name;
  }

  serverPush unknown = p;
  unknown.KeyID = "ffffffffffffffff";
  auto r = verifyServerPush(keys, kUID, unknown);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "keyId");
}

TEST(PushKeys, KeyIDIsTheHashOfTheDERAndBadKeysAreNamed) {
  PushSigner a, b;
  auto keys = parsePushKeys({a.PEM(), b.PEM()});
  ASSERT_TRUE(keys.has_value());
  EXPECT_EQ(keys->size(), 2u);
  EXPECT_TRUE(keys->contains(a.KeyID()));
  EXPECT_TRUE(keys->contains(b.KeyID()));
  EXPECT_EQ(a.KeyID().size(), 16u);

  auto none = parsePushKeys({"no armour here"});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "panel push key: no PEM block");

  // An Ed25519 key is a valid PEM public key of the wrong kind.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"),
                                                          EVP_PKEY_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PUBKEY(bio.get(), ed.get());
  char* data = nullptr;
  long n = BIO_get_mem_data(bio.get(), &data);
  for (std::string pem : {std::string(data, static_cast<size_t>(n)),
                          std::string("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n")}) {
    auto wrong = parsePushKeys({pem});
    ASSERT_FALSE(wrong.has_value());
    EXPECT_EQ(wrong.error().Text(), "panel push key: not ECDSA");
  }
}

TEST(PushKeys, BuiltInKeysLoad) {
  EXPECT_EQ(panelPushKeys().size(), 2u);
  EXPECT_EQ(pushLabel().size(), 18u);
  EXPECT_EQ(pushLabel().back(), '|');
}

}  // namespace
}  // namespace radio
