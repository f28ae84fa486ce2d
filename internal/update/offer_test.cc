#include "internal/update/offer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "internal/update/test_support.h"
#include "testing/tempdir.h"

namespace update {
namespace {

using nlohmann::json;
using radio::testing::TempDir;

const std::string kHash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

json baseOffer() {
  return json{{"type", "appUpdateDeskApp"},
              {"version", "1.3.0"},
              {"releaseSequence", 12},
              {"os", "linux"},
              {"arch", kArch},
              {"packageKind", PackageKind},
              {"artifactUrl", "https://releases.brisvane-radio.net/r/12/BrisvaneRadio"},
              {"artifactSize", 1000},
              {"artifactSha256", kHash},
              {"channel", "default"}};
}

class OfferTest : public ::testing::Test {
protected:
  void SetUp() override {
    a_ = test::MakeKey(dir_.Path(), "a");
    b_ = test::MakeKey(dir_.Path(), "b");
  }
  // The offer as the server sends it, signed over its own fields.
  std::string signedMessage(json o, const test::SigningKey& key, json sigExtra = json::object()) {
    json sig{{"v", 1}, {"sig", test::Sign(dir_.Path(), key, o.dump())}};
    sig.update(sigExtra);
    o["signature"] = sig;
    return o.dump();
  }
  Runtime runtime(std::string relay = "relay.example:8443") {
    Runtime rt = DefaultRuntime("1.2.0", 11);
    rt.Channel = "default";
    rt.Relay = relay;
    rt.Keys = {a_.pub, b_.pub};
    return rt;
  }
  RejectReason judge(const std::string& message, const Runtime& rt) {
    auto o = ParseOffer(message);
    EXPECT_TRUE(o) << message;
    if (!o) return "<parse>";
    return Accept(OfferPolicy(rt, *o), *o, rt);
  }

  TempDir dir_;
  test::SigningKey a_, b_;
};

TEST_F(OfferTest, SignedOffersThroughARelay) {
  json devel = baseOffer();
  devel["channel"] = "devel";
  json exeUpper = baseOffer();
  exeUpper["packageKind"] = "BIN";
  json older = baseOffer();
  older["releaseSequence"] = 10;
  json equal = baseOffer();
  equal["releaseSequence"] = 11;
  json sameVersion = baseOffer();
  sameVersion["version"] = "1.2.0";
  json downgrade = baseOffer();
  downgrade["version"] = "1.1.9";
  json noVersion = baseOffer();
  noVersion.erase("version");
  json badVersion = baseOffer();
  badVersion["version"] = "v1.3";
  json shortHash = baseOffer();
  shortHash["artifactSha256"] = kHash.substr(1);
  json upperHash = baseOffer();
  upperHash["artifactSha256"] = "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824";
  json otherOS = baseOffer();
  otherOS["os"] = "windows";
  json plainHTTP = baseOffer();
  plainHTTP["artifactUrl"] = "http://releases.brisvane-radio.net/x";
  json unavailable = baseOffer();
  unavailable["available"] = false;

  struct Case {
    std::string name;
    std::string message;
    std::string reason;
  } cases[] = {
      {"accepted", signedMessage(baseOffer(), a_), ""},
      {"second key", signedMessage(baseOffer(), b_), ""},
      {"package kind in capitals", signedMessage(exeUpper, a_), ""},
      {"upper-case hash", signedMessage(upperHash, a_), ""},
      {"devel channel", signedMessage(devel, a_), "bad-signature"},
      {"unknown key", signedMessage(baseOffer(), test::MakeKey(dir_.Path(), "x")), "bad-signature"},
      {"unsigned", baseOffer().dump(), "bad-signature"},
      {"version 2 signature", signedMessage(baseOffer(), a_, {{"v", 2}}), "bad-signature"},
      {"kid of no key", signedMessage(baseOffer(), a_, {{"kid", "0123456789abcdef"}}), "bad-signature"},
      {"kid of the signing key", signedMessage(baseOffer(), a_, {{"kid", OfferKID(a_.pub)}}), ""},
      {"kid of the other key", signedMessage(baseOffer(), a_, {{"kid", OfferKID(b_.pub)}}), "bad-signature"},
      {"short signature", signedMessage(baseOffer(), a_, {{"sig", std::string(84, 'A')}}), "bad-signature"},
      {"unavailable stays unavailable", unavailable.dump(), "unavailable"},
      {"older sequence", signedMessage(older, a_), "old-sequence"},
      {"equal sequence", signedMessage(equal, a_), "old-sequence"},
      {"same version", signedMessage(sameVersion, a_), "same-version"},
      {"older version", signedMessage(downgrade, a_), "version-sequence-clash"},
      {"no version", signedMessage(noVersion, a_), "no-artifact"},
      {"unparsable version", signedMessage(badVersion, a_), "no-artifact"},
      {"63-character hash", signedMessage(shortHash, a_), "bad-hash"},
      {"other os", signedMessage(otherOS, a_), "wrong-target"},
      {"plain http", signedMessage(plainHTTP, a_), "bad-url"},
  };
  for (const auto& c : cases) EXPECT_EQ(judge(c.message, runtime()), c.reason) << c.name;

  auto o = ParseOffer(signedMessage(exeUpper, a_));
  ASSERT_TRUE(o);
  EXPECT_TRUE(VerifyOffer({a_.pub}, *o));
  o->Version = "1.3.1";
  EXPECT_FALSE(VerifyOffer({a_.pub}, *o)) << "a changed field breaks the signature";
}

TEST_F(OfferTest, UnsignedOffersNeedAVerifiedDirectLink) {
  Runtime verified = runtime("");
  verified.VerifiedLink = true;
  Runtime plain = runtime("");
  EXPECT_EQ(judge(baseOffer().dump(), verified), "");
  EXPECT_EQ(judge(baseOffer().dump(), plain), "bad-signature");
  EXPECT_EQ(judge(signedMessage(baseOffer(), a_), plain), "");
  // A relay never counts as a verified link.
  Runtime relay = runtime();
  relay.VerifiedLink = true;
  EXPECT_EQ(judge(baseOffer().dump(), relay), "bad-signature");
}

TEST(ParseOffer, LenientNumbersDataAndAvailability) {
  auto o = ParseOffer(R"({"releaseSequence":" 12 ","artifactSize":12.5,"version":" 1.0.0 ","os":" Linux ",
                         "artifactSha256":" AB ","piper":"x","signature":[1]})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->ReleaseSequence, 12);
  EXPECT_EQ(o->ArtifactSize, 0);
  EXPECT_EQ(o->Version, "1.0.0");
  EXPECT_EQ(o->OS, "linux");
  EXPECT_EQ(o->ArtifactSHA256, "ab");
  EXPECT_EQ(o->ReleaseID, "12");
  EXPECT_TRUE(o->Available);
  EXPECT_FALSE(o->Signature);
  EXPECT_EQ(o->Piper.URL, "");

  auto fraction = ParseOffer(R"({"releaseSequence":12.5,"version":"1.0.0","artifactUrl":"https://x"})");
  ASSERT_TRUE(fraction);
  EXPECT_EQ(fraction->ReleaseSequence, 0);
  Runtime rt = DefaultRuntime("0.9.0", 0);
  rt.VerifiedLink = true;
  EXPECT_EQ(Accept(OfferPolicy(rt, *fraction), *fraction, rt), "no-artifact");

  auto wrapped = ParseOffer(R"({"type":"appUpdateDeskApp","data":{"version":"2.0.0","releaseSequence":"7",
                              "piper":{"url":" https://p ","sha256":"CD","size":"3"}}})");
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->Version, "2.0.0");
  EXPECT_EQ(wrapped->ReleaseSequence, 7);
  EXPECT_EQ(wrapped->Piper.URL, "https://p");
  EXPECT_EQ(wrapped->Piper.SHA256, "cd");
  EXPECT_EQ(wrapped->Piper.Size, 3);

  auto outer = ParseOffer(R"({"version":"1.0.0","data":{"version":"2.0.0"}})");
  ASSERT_TRUE(outer);
  EXPECT_EQ(outer->Version, "1.0.0");

  auto empty = ParseOffer("{}");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->Available);
  EXPECT_EQ(Accept(OfferPolicy(rt, *empty), *empty, rt), "unavailable");

  for (auto bad : {"[1]", "{", R"({"available":"yes"})", R"({"version":3})"}) EXPECT_FALSE(ParseOffer(bad)) << bad;
}

TEST(URLPolicy, HostsPortsAndTheRelayException) {
  URLPolicy signedRelay{"relay.example:8443", true};
  URLPolicy unsignedRelay{"relay.example:8443", false};
  URLPolicy signed443{"relay.example:443", true};
  struct Case {
    URLPolicy policy;
    std::string url;
    std::string error;
  } cases[] = {
      {{}, "https://releases.brisvane-radio.net/a", ""},
      {{}, "https://RELEASES.brisvane-radio.net:443/a", ""},
      {{}, "http://releases.brisvane-radio.net/a", "só https"},
      {{}, "https://releases.brisvane-radio.net:8443/a", "porta 8443 recusada"},
      {{}, "https://127.0.0.1:8443/a", ""},
      {{}, "https://localhost:1234/a", ""},
      {{}, "https://evil.example/a", "host fora da lista"},
      {{}, "not a url", "url inválida"},
      {{}, "https:///nohost", "url inválida"},
      {signedRelay, "https://Relay.Example.:8443/a", ""},
      {signedRelay, "https://relay.example/a", "host fora da lista"},
      {unsignedRelay, "https://relay.example:8443/a", "host fora da lista"},
      {signedRelay, "http://relay.example:8443/a", "só https"},
      {signed443, "https://relay.example/a", ""},
      {signed443, "https://relay.example:8443/a", "host fora da lista"},
  };
  for (const auto& c : cases) {
    auto r = c.policy.Validate(c.url);
    EXPECT_EQ(r ? "" : r.error().Text(), c.error) << c.url << " relay=" << c.policy.Relay;
  }
}

TEST(CompareSemver, Order) {
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {{"1.2", "1.2.0", 0},   {"1.2.3-beta", "1.2.3", 0}, {"v1.2.3", "0.2.3", 0},
               {"1.10.0", "1.9.9", 1}, {"1.2.3", "1.2.4", -1},     {" 2.0.0 ", "1.99.99", 1}};
  for (const auto& c : cases) EXPECT_EQ(CompareSemver(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

TEST(OfferKeys, BuiltInKeysDecode) {
  EXPECT_EQ(OfferKeys().size(), 2u);
  EXPECT_EQ(DecodeKeys({"not base64", "AAAA", std::string(43, 'A') + "="}).size(), 1u);
}

}  // namespace
}  // namespace update
