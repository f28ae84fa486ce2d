#include "serverlink/selector.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "serverlink/push_signer_test_util.h"
#include "storage/radio_db_test_util.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using radio::testing::PushSigner;
using radio::testing::TempDir;

constexpr std::string_view kUID = "2F6D1C1E-0000-4000-8000-00000000CAFE";
const std::string kRelay = "wss://relay.example:8443";              // outside the public domain: a relay
const std::string kPlain = "wss://ws2.brisvane-radio.net:443";      // inside it: never a relay
const std::string kDirect = "wss://ws.brisvane-radio.net:443";
const std::string kTyped = "wss://typed.example:9443";

// One program folder, one state folder with a real database, one signing
// key and a clock the test moves by hand.
struct Rig {
  TempDir root, state;
  std::shared_ptr<RadioDB> db = dbtest::MustOpen(state.Path());
  PushSigner signer;
  Time now = Time::FromUnix(1'800'000'000);
  std::unique_ptr<serverSelector> sel;

  Rig() {
    ::unsetenv("QVRADIO_WS_URL");
    start();
  }
  ~Rig() { ::unsetenv("QVRADIO_WS_URL"); }
  void start() { sel = std::make_unique<serverSelector>(options(), now); }
  serverSelector::Options options() { return {std::string(kUID), root.Path(), db, signer.Keys(), kDirect}; }
  void at(Duration d) { now = now.Add(d); }
  Result<bool> offer(const std::string& url, int64_t seq) {
    return sel->offerPush(PushSigner::Payload(signer.Push(kUID, url, seq)), now);
  }
  std::string file() { return ReadFile(state / "server-push.json").value_or(""); }

  // The modes, each reached the way the radio reaches it.
  void confirmed(const std::string& url = kRelay, int64_t seq = 1) {
    ASSERT_TRUE(offer(url, seq).value());
    at(minutes(1));
    ASSERT_TRUE(sel->confirm(url, now));
  }
  void directTrial() {
    confirmed();
    sel->dialStarted(kRelay, now);
    at(minutes(30));
    ASSERT_TRUE(sel->startDirectTrial(now));
  }
  void fallback() {
    directTrial();
    at(minutes(1));
    ASSERT_TRUE(sel->registered(kDirect, true, now));
  }
  void relayTry() {
    fallback();
    at(minutes(30));
    ASSERT_TRUE(sel->startRelayTry(now));
  }
  void pushTrial() { ASSERT_TRUE(offer(kPlain, 5).value()); }
  void deviceTrial() { ASSERT_EQ(sel->setDeviceURL(kTyped, now).result, "testing"); }
};

endpointReport ep(std::string url, std::string source, int64_t seq, std::string state) {
  return {std::move(url), std::move(source), seq, std::move(state)};
}

TEST(SelectorModes, CurrentShowsEachMode) {
  const std::string def(defaultEndpoint());
  struct Case {
    const char* mode;
    std::function<void(Rig&)> reach;
    endpointReport want;
  } cases[] = {
      {"static default", [](Rig&) {}, ep(def, "default", 0, "active")},
      {"static device", [](Rig& r) { std::ofstream(r.root / "server.url") << kTyped << "\n"; },
       ep(kTyped, "device", 0, "active")},
      {"static reverted", [](Rig& r) { r.deviceTrial(); r.at(minutes(5)); r.sel->expireDevice(r.now); },
       ep(def, "default", 0, "reverted")},
      {"lab", [](Rig& r) { r.confirmed(); ::setenv("QVRADIO_WS_URL", "ws://lab:1", 1); },
       ep("ws://lab:1", "env", 0, "active")},
      {"push trial", [](Rig& r) { r.pushTrial(); }, ep(kPlain, "panel", 5, "probation")},
      {"device trial", [](Rig& r) { r.deviceTrial(); }, ep(kTyped, "device", 0, "probation")},
      {"confirmed", [](Rig& r) { r.confirmed(); }, ep(kRelay, "panel", 1, "active")},
      {"confirmed after a failed trial",
       [](Rig& r) { r.confirmed(); ASSERT_TRUE(r.offer(kPlain, 2).value()); r.at(minutes(5)); r.sel->expire(r.now); },
       ep(kRelay, "panel", 1, "reverted")},
      {"direct trial", [](Rig& r) { r.directTrial(); }, ep(kDirect, "panel", 1, "fallback")},
      {"fallback", [](Rig& r) { r.fallback(); }, ep(kDirect, "panel", 1, "fallback")},
      {"relay try", [](Rig& r) { r.relayTry(); }, ep(kRelay, "panel", 1, "fallback")},
  };
  for (const auto& c : cases) {
    Rig r;
    c.reach(r);
    EXPECT_EQ(r.sel->current(), c.want) << c.mode;
  }
}

TEST(SelectorTransitions, FollowTheTable) {
  const std::string def(defaultEndpoint());
  struct Case {
    const char* name;
    std::function<void(Rig&)> from;
    std::function<bool(Rig&)> op;
    bool answer;
    endpointReport to;
    bool saved;  // server-push.json rewritten
  } cases[] = {
      {"static: push accepted", [](Rig&) {}, [](Rig& r) { return r.offer(kPlain, 3).value(); }, true,
       ep(kPlain, "panel", 3, "probation"), true},
      {"fallback: push accepted", [](Rig& r) { r.fallback(); }, [](Rig& r) { return r.offer(kPlain, 3).value(); },
       true, ep(kPlain, "panel", 3, "probation"), true},
      {"push trial: confirmed on its URL within 5 min", [](Rig& r) { r.pushTrial(); },
       [](Rig& r) { r.at(minutes(4)); return r.sel->confirm(kPlain, r.now); }, true, ep(kPlain, "panel", 5, "active"),
       true},
      {"push trial: registration after 5 min does not confirm", [](Rig& r) { r.pushTrial(); },
       [](Rig& r) { r.at(minutes(5)); return r.sel->confirm(kPlain, r.now); }, false,
       ep(kPlain, "panel", 5, "probation"), false},
      {"push trial: other URL does not confirm", [](Rig& r) { r.pushTrial(); },
       [](Rig& r) { return r.sel->confirm(kDirect, r.now); }, false, ep(kPlain, "panel", 5, "probation"), false},
      {"push trial: not expired before 5 min", [](Rig& r) { r.pushTrial(); },
       [](Rig& r) { r.at(minutes(4)); return r.sel->expire(r.now); }, false, ep(kPlain, "panel", 5, "probation"),
       false},
      {"push trial: expired back to static", [](Rig& r) { r.pushTrial(); },
       [](Rig& r) { r.at(minutes(5)); return r.sel->expire(r.now); }, true, ep(def, "default", 0, "reverted"), true},
      {"push trial: expired back to confirmed", [](Rig& r) { r.confirmed(); r.pushTrial(); },
       [](Rig& r) { r.at(minutes(5)); return r.sel->expire(r.now); }, true, ep(kRelay, "panel", 1, "reverted"), true},
      {"push trial: expired back to fallback", [](Rig& r) { r.fallback(); r.pushTrial(); },
       [](Rig& r) { r.at(minutes(5)); return r.sel->expire(r.now); }, true, ep(kDirect, "panel", 1, "fallback"), true},
      {"static: device URL tried", [](Rig&) {},
       [](Rig& r) { return r.sel->setDeviceURL(kTyped, r.now).changed; }, true, ep(kTyped, "device", 0, "probation"),
       false},
      {"device trial: confirmed", [](Rig& r) { r.deviceTrial(); },
       [](Rig& r) { r.at(minutes(4)); return r.sel->confirmDevice(kTyped, r.now).value(); }, true,
       ep(kTyped, "device", 0, "active"), false},
      {"device trial: expired", [](Rig& r) { r.deviceTrial(); },
       [](Rig& r) { r.at(minutes(5)); return r.sel->expireDevice(r.now); }, true, ep(def, "default", 0, "reverted"),
       false},
      {"device trial: dropped", [](Rig& r) { r.deviceTrial(); }, [](Rig& r) { return r.sel->dropDevice(kTyped); },
       true, ep(def, "default", 0, "reverted"), false},
      {"device trial: blank input", [](Rig& r) { r.deviceTrial(); },
       [](Rig& r) { return r.sel->setDeviceURL("  ", r.now).changed; }, true, ep(def, "default", 0, "active"), false},
      {"confirmed relay: 30 min failing starts a direct trial",
       [](Rig& r) { r.confirmed(); r.sel->dialStarted(kRelay, r.now); },
       [](Rig& r) { r.at(minutes(30)); return r.sel->startDirectTrial(r.now); }, true,
       ep(kDirect, "panel", 1, "fallback"), false},
      {"confirmed relay: 29 min failing is not dead", [](Rig& r) { r.confirmed(); r.sel->dialStarted(kRelay, r.now); },
       [](Rig& r) { r.at(minutes(29)); return r.sel->startDirectTrial(r.now); }, false,
       ep(kRelay, "panel", 1, "active"), false},
      {"confirmed plain server: never watched", [](Rig& r) { r.confirmed(kPlain); r.sel->dialStarted(kPlain, r.now); },
       [](Rig& r) { r.at(hours(2)); return r.sel->startDirectTrial(r.now); }, false,
       ep(kPlain, "panel", 1, "active"), false},
      {"direct trial: real registration commits the fallback", [](Rig& r) { r.directTrial(); },
       [](Rig& r) { r.at(minutes(4)); return r.sel->registered(kDirect, true, r.now); }, true,
       ep(kDirect, "panel", 1, "fallback"), true},
      {"direct trial: relay-cached registration does not", [](Rig& r) { r.directTrial(); },
       [](Rig& r) { return r.sel->registered(kDirect, false, r.now); }, false, ep(kDirect, "panel", 1, "fallback"),
       false},
      {"direct trial: ends after 5 min", [](Rig& r) { r.directTrial(); },
       [](Rig& r) { r.at(minutes(5)); return r.sel->endDirectTrial(r.now); }, true, ep(kRelay, "panel", 1, "active"),
       false},
      {"fallback: relay try after 30 min", [](Rig& r) { r.fallback(); },
       [](Rig& r) { r.at(minutes(30)); return r.sel->startRelayTry(r.now); }, true, ep(kRelay, "panel", 1, "fallback"),
       false},
      {"relay try: any registration on the relay ends the fallback", [](Rig& r) { r.relayTry(); },
       [](Rig& r) { r.at(minutes(4)); return r.sel->registered(kRelay, false, r.now); }, true,
       ep(kRelay, "panel", 1, "active"), true},
      {"relay try: ends after 5 min", [](Rig& r) { r.relayTry(); },
       [](Rig& r) { r.at(minutes(5)); return r.sel->endRelayTry(r.now); }, true, ep(kDirect, "panel", 1, "fallback"),
       false},
  };
  for (const auto& c : cases) {
    Rig r;
    c.from(r);
    std::string before = r.file();
    EXPECT_EQ(c.op(r), c.answer) << c.name;
    EXPECT_EQ(r.sel->current(), c.to) << c.name;
    EXPECT_EQ(r.file() != before, c.saved) << c.name;
  }
}

TEST(SelectorPush, RefusalsAndRepeats) {
  Rig r;
  r.confirmed(kRelay, 10);
  std::string stored = r.file();
  // The confirmed push arriving again with every configuration changes nothing.
  EXPECT_EQ(r.offer(kRelay, 10).value(), false);
  EXPECT_EQ(r.file(), stored);

  auto refused = [&](const std::string& url, int64_t seq) {
    auto res = r.offer(url, seq);
    return res ? std::string("accepted") : res.error().Text();
  };
  EXPECT_EQ(refused("wss://bad/path", 9), "seq");  // a lower seq is refused before its URL is looked at
  EXPECT_EQ(refused("wss://bad/path", 11), "url");
  ::setenv("QVRADIO_WS_URL", "ws://lab:1", 1);
  EXPECT_EQ(refused(kPlain, 11), "lab override");
  ::unsetenv("QVRADIO_WS_URL");
  EXPECT_EQ(r.sel->offerPush(R"({"policy":{"server":{"url":"wss://a","seq":"11","keyId":"0123456789abcdef","sig":"A"}}})", r.now)
                .error()
                .Text(),
            "fields");
  serverPush forged = r.signer.Push(kUID, kPlain, 11);
  forged.URL = "wss://ws3.brisvane-radio.net:443";
  EXPECT_EQ(r.sel->offerPush(PushSigner::Payload(forged), r.now).error().Text(), "signature");
  EXPECT_EQ(r.file(), stored);
  EXPECT_EQ(r.sel->current(), ep(kRelay, "panel", 10, "active"));
}

TEST(SelectorPush, NewerPushDuringATrialReplacesItAndRestartsProbation) {
  Rig r;
  ASSERT_TRUE(r.offer(kPlain, 1).value());
  r.at(minutes(4));
  ASSERT_TRUE(r.offer(kRelay, 2).value());
  EXPECT_EQ(r.sel->probationLeft(r.now), minutes(5));
  r.at(minutes(4));
  EXPECT_FALSE(r.sel->expire(r.now));
  EXPECT_TRUE(r.sel->confirm(kRelay, r.now));
}

TEST(SelectorPush, RevertedPushIsRetriedAfterSixHoursUnlessInFallback) {
  Rig r;
  ASSERT_TRUE(r.offer(kPlain, 7).value());
  r.at(minutes(5));
  ASSERT_TRUE(r.sel->expire(r.now));
  r.at(hours(6) - minutes(1));
  EXPECT_EQ(r.offer(kPlain, 7).value(), false);
  r.at(minutes(1));
  EXPECT_EQ(r.offer(kPlain, 7).value(), true);
  EXPECT_EQ(r.sel->current(), ep(kPlain, "panel", 7, "probation"));

  Rig f;
  f.fallback();
  ASSERT_TRUE(f.offer(kPlain, 7).value());
  f.at(minutes(5));
  ASSERT_TRUE(f.sel->expire(f.now));
  f.at(hours(7));
  EXPECT_EQ(f.offer(kPlain, 7).value(), false);
}

TEST(SelectorPush, PushRevertedDuringADirectTrialLeavesTheRelayDead) {
  Rig r;
  r.directTrial();
  ASSERT_TRUE(r.offer(kPlain, 2).value());
  EXPECT_FALSE(r.sel->directTrialLeft(r.now).has_value());
  r.at(minutes(5));
  ASSERT_TRUE(r.sel->expire(r.now));
  EXPECT_EQ(r.sel->deadLeft(r.now), Duration::zero());
  EXPECT_TRUE(r.sel->startDirectTrial(r.now));
}

TEST(SelectorDevice, Answers) {
  auto answer = [](Rig& r, std::string_view input) {
    auto a = r.sel->setDeviceURL(input, r.now);
    return a.result + (a.changed ? "+" : "");
  };
  {
    Rig r;
    r.pushTrial();
    EXPECT_EQ(answer(r, kTyped), "locked");
    EXPECT_EQ(answer(r, ""), "locked");
  }
  {
    Rig r;
    r.confirmed();
    std::ofstream(r.root / "server.url") << kTyped << "\n";
    EXPECT_EQ(answer(r, kTyped), "locked");
    EXPECT_EQ(answer(r, " \n"), "cleared");  // removes the file; the confirmed push stays in force
    EXPECT_FALSE(std::filesystem::exists(r.root / "server.url"));
  }
  {
    Rig r;
    for (const char* bad : {"wss://typed.example/path", "wss://typed.example?q=1", "wss://u:p@typed.example",
                            "ws://typed.example", "not a url"})
      EXPECT_EQ(answer(r, bad), "invalid") << bad;
    // Only the first line counts.
    EXPECT_EQ(answer(r, kTyped + "\nanything"), "testing+");
    std::ofstream(r.root / "server.url") << kTyped << "\n";
    EXPECT_EQ(answer(r, kTyped), "testing+");  // the URL already saved starts a trial too
    EXPECT_EQ(answer(r, ""), "cleared+");
  }
  {
    Rig r;
    std::filesystem::create_directory(r.root / "server.url");
    EXPECT_EQ(answer(r, kTyped), "error");
  }
  {
    Rig r;
    std::ofstream(r.root / "server.url") << "wss://old.example\n";
    ::chmod((r.root / "server.url").c_str(), 0444);
    EXPECT_EQ(answer(r, kTyped), "error");
    EXPECT_EQ(r.sel->current().URL, "wss://old.example");
  }
}

TEST(SelectorDevice, FailedSaveKeepsTheTrialUntilItExpires) {
  Rig r;
  r.deviceTrial();
  std::filesystem::create_directory(r.root / "server.url.tmp");
  std::ofstream(r.root / "server.url.tmp/x") << "";
  EXPECT_FALSE(r.sel->confirmDevice(kTyped, r.now).has_value());
  EXPECT_EQ(r.sel->current(), ep(kTyped, "device", 0, "probation"));
  r.at(minutes(5));
  EXPECT_TRUE(r.sel->expireDevice(r.now));
  EXPECT_EQ(r.sel->current().Source, "default");
}

TEST(SelectorDevice, StaticModeFollowsHandEdits) {
  Rig r;
  std::ofstream(r.root / "server.url") << "wss://one.example\n";
  EXPECT_EQ(r.sel->current().URL, "wss://one.example");
  std::ofstream(r.root / "server.url") << "wss://two.example\n";
  EXPECT_EQ(r.sel->current().URL, "wss://two.example");
}

TEST(SelectorRelayWatch, DeadRelayLeadsToADirectTrialFallbackAndBack) {
  Rig r;
  r.confirmed();
  EXPECT_FALSE(r.sel->deadLeft(r.now).has_value());
  r.sel->dialStarted(kRelay, r.now);
  r.at(minutes(10));
  r.sel->dialStarted(kRelay, r.now);  // later dials leave the clock alone
  EXPECT_EQ(r.sel->deadLeft(r.now), minutes(20));
  r.at(minutes(20));
  ASSERT_TRUE(r.sel->startDirectTrial(r.now));
  EXPECT_EQ(r.sel->directTrialLeft(r.now), minutes(5));
  r.at(minutes(2));
  ASSERT_TRUE(r.sel->registered(kDirect, true, r.now));
  EXPECT_EQ(r.sel->relayRetryLeft(r.now), minutes(30));
  EXPECT_EQ(r.sel->stored().FallbackGen, 1);

  // A restart in fallback waits the full 30 minutes before the first relay try.
  r.at(minutes(20));
  r.start();
  EXPECT_EQ(r.sel->current(), ep(kDirect, "panel", 1, "fallback"));
  EXPECT_EQ(r.sel->relayRetryLeft(r.now), minutes(30));

  r.at(minutes(30));
  ASSERT_TRUE(r.sel->startRelayTry(r.now));
  r.at(minutes(5));
  ASSERT_TRUE(r.sel->endRelayTry(r.now));
  EXPECT_EQ(r.sel->relayRetryLeft(r.now), minutes(30));
  r.at(minutes(30));
  ASSERT_TRUE(r.sel->startRelayTry(r.now));
  ASSERT_TRUE(r.sel->registered(kRelay, true, r.now));
  EXPECT_EQ(r.sel->current(), ep(kRelay, "panel", 1, "active"));
  EXPECT_EQ(r.sel->stored().FallbackGen, 2);
  EXPECT_EQ(r.sel->stored().FallbackSeq, 0);
}

TEST(SelectorClock, BackwardsJumpEndsATrialInsteadOfStretchingIt) {
  Rig r;
  r.pushTrial();
  r.at(-hours(24));
  EXPECT_EQ(r.sel->probationLeft(r.now), Duration::zero());
  EXPECT_FALSE(r.sel->confirm(kPlain, r.now));
  EXPECT_TRUE(r.sel->expire(r.now));

  Rig d;
  d.directTrial();
  d.at(-minutes(10));
  EXPECT_TRUE(d.sel->endDirectTrial(d.now));
}

// ---- persistence ----

TEST(SelectorStore, RanksTheTwoCopiesAndRewritesTheOther) {
  // Two states of the same radio: an older one (seq 1 confirmed) and a newer
  // one (seq 2 confirmed), taken from the file after each step.
  Rig r;
  r.confirmed(kRelay, 1);
  std::string older = r.file();
  r.confirmed(kPlain, 2);
  std::string newer = r.file();
  ASSERT_NE(older, newer);

  struct Case {
    const char* name;
    std::optional<std::string> db, file;
    int64_t wantSeq;
  } cases[] = {
      {"database newer", newer, older, 2},
      {"file newer", older, newer, 2},
      {"file corrupt", newer, std::string("{not json"), 2},
      {"file of another device", older, std::string(R"({"uid":"OTHER","lastSeq":99})"), 1},
      {"database missing", std::nullopt, newer, 2},
  };
  for (const auto& c : cases) {
    if (c.db) ASSERT_TRUE(r.db->Server().SaveServerPush(*c.db).has_value());
    else ASSERT_TRUE(r.db->Server().SaveServerPush("").has_value());
    ASSERT_TRUE(writeFileAtomic(r.state / "server-push.json", *c.file).has_value());
    r.start();
    EXPECT_EQ(r.sel->current().Seq, c.wantSeq) << c.name;
    std::string want = c.wantSeq == 2 ? newer : older;
    EXPECT_EQ(r.file(), want) << c.name;
    EXPECT_EQ(r.db->Server().LoadServerPush().value_or(""), want) << c.name;
  }
}

TEST(SelectorStore, EqualRankTakesTheDatabaseCopy) {
  Rig r;
  r.confirmed(kRelay, 1);
  std::string db = r.file();
  // Same rank, different bytes: a later revert time of no push.
  auto st = decodeServerState(db).value();
  st.RevertedAt = r.now.Add(hours(1));
  std::string file = encodeServerState(st);
  ASSERT_TRUE(writeFileAtomic(r.state / "server-push.json", file).has_value());
  r.start();
  EXPECT_EQ(r.file(), db);
}

TEST(SelectorStore, NothingStoredOrNothingAcceptedStartsEmpty) {
  Rig r;
  serverState zero;
  zero.UID = std::string(kUID);
  zero.FallbackGen = 4;
  ASSERT_TRUE(r.db->Server().SaveServerPush(encodeServerState(zero)).has_value());
  r.start();
  EXPECT_EQ(r.sel->stored().LastSeq, 0);
  EXPECT_FALSE(std::filesystem::exists(r.state / "server-push.json"));
}

TEST(SelectorStore, CleaningDropsPushesThatNoLongerVerifyButKeepsLastSeq) {
  Rig r;
  r.confirmed(kRelay, 3);
  r.signer = PushSigner();  // the old key left the key set
  r.start();
  EXPECT_EQ(r.sel->current().Source, "default");
  EXPECT_EQ(r.sel->stored().LastSeq, 3);
  EXPECT_EQ(r.offer(kPlain, 2).error().Text(), "seq");
}

TEST(SelectorStore, StoredTrialGoesOnWithItsStartAndAFutureStartIsClamped) {
  Rig r;
  r.pushTrial();
  r.at(minutes(3));
  r.start();
  EXPECT_EQ(r.sel->probationLeft(r.now), minutes(2));

  auto st = decodeServerState(r.file()).value();
  st.TrialSince = r.now.Add(hours(3));
  ASSERT_TRUE(r.db->Server().SaveServerPush(encodeServerState(st)).has_value());
  ASSERT_TRUE(writeFileAtomic(r.state / "server-push.json", encodeServerState(st)).has_value());
  r.start();
  EXPECT_EQ(r.sel->probationLeft(r.now), minutes(5));
}

TEST(SelectorStore, StoredTextHasTheFieldsInOrder) {
  Rig r;
  r.confirmed(kRelay, 1);
  ASSERT_TRUE(r.offer(kPlain, 2).value());
  std::string text = r.file();
  size_t a = text.find("\"uid\""), b = text.find("\"lastSeq\""), c = text.find("\"confirmed\""),
         d = text.find("\"trial\""), e = text.find("\"trialSince\"");
  EXPECT_TRUE(a < b && b < c && c < d && d < e) << text;
  EXPECT_EQ(text.find("revertedSeq"), std::string::npos) << text;
  EXPECT_EQ(decodeServerState(text).value(), r.sel->stored());
}

}  // namespace
}  // namespace radio
