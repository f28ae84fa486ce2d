#include "serverlink/update_link.h"

#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/update/files.h"
#include "internal/update/job.h"
#include "internal/update/selfupdate.h"
#include "internal/update/test_support.h"
#include "serverlink/link_rig_test.h"
#include "serverlink/radio_sync_peer_test.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using testing::FakeServer;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class UpdateLink : public testing::OnFakeServer {
protected:
  testing::TempDir dir;
};

TEST_F(UpdateLink, RedirectsComeBackUnfollowedForThePolicyToJudge) {
  ASSERT_TRUE(fs.AddFile({{"path", "/hop"}, {"redirect", "/prog"}}));
  auto client = relayUpdateClient(net, 10s);
  bool bodySeen = false;
  auto r = client->Get(Context::Background(), fs.FileURL("files", "/hop"), [&](std::string_view) {
    bodySeen = true;
    return true;
  });
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(r->Status, 302);
  // Made absolute, as the policy checks whole URLs.
  EXPECT_EQ(r->Location, fs.FileURL("files", "/prog"));
  EXPECT_FALSE(bodySeen);
}

TEST_F(UpdateLink, ASignedOfferDownloadsThroughThePinnedRelayHopByHop) {
  ASSERT_TRUE(fs.AddFile({{"path", "/prog"}, {"text", "program 2"}}));
  ASSERT_TRUE(fs.AddFile({{"path", "/hop"}, {"redirect", fs.FileURL("relay", "/prog")}}));
  net->setActive(fs.URL("relay"));
  update::URLPolicy policy{.Relay = net->activeOrigin(), .Signed = true};
  std::string dest = dir / "staged";
  auto got = update::Download(Context::Background(), relayUpdateClient(net, 10s), policy,
                              fs.FileURL("files", "/hop"), 1000, dest);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  // The relay's certificate is self-signed: only the pinned route reaches it.
  EXPECT_EQ(readAll(dest), "program 2");
}

// The session's link as offers judge it.
struct linkCase {
  const char* name;
  const char* listener;
  bool override;  // a lab URL given to the session
  bool verified;
  bool relay;
};

class LinkKind : public UpdateLink, public ::testing::WithParamInterface<linkCase> {};

TEST_P(LinkKind, IsVerifiedOnlyForWssCheckedAgainstTheAuthorities) {
  const linkCase& c = GetParam();
  auto sync = std::make_shared<RadioSync>("uid-test-1", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          RadioLog{}, linkOptions{.net = net, .defaultEndpoint = fs.URL(c.listener)});
  if (c.override) RadioSyncTestPeer::Tuning(*sync).wsURL = fs.URL(c.listener);
  EXPECT_FALSE(linkVerified(*sync)) << "no connection yet";
  testing::SessionRig rig(net, "");
  rig.sync = sync;
  RadioSyncTestPeer::Tuning(*sync).backoff = [](int) { return 20ms; };
  rig.start();
  ASSERT_TRUE(eventually([&] { return sync->WSState() == "up"; })) << c.name;
  EXPECT_EQ(linkVerified(*sync), c.verified) << c.name;
  EXPECT_EQ(!linkRelay(*sync).empty(), c.relay) << c.name;
  rig.stop();
  EXPECT_FALSE(linkVerified(*sync)) << "the connection is gone";
}

INSTANTIATE_TEST_SUITE_P(Links, LinkKind,
                         ::testing::Values(linkCase{"wss", "wss", false, true, false},
                                           linkCase{"lab_wss", "wss", true, false, false},
                                           linkCase{"relay", "relay", false, false, true},
                                           linkCase{"plain_ws", "ws", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An offer pushed by the server reaches the controller on the reader task
// and its program is fetched through the session's transport.
class OfferOverTheSession : public UpdateLink {
protected:
  void SetUp() override {
    UpdateLink::SetUp();
    key = update::test::MakeKey(keys.Path(), "k");
    auto added = fs.AddFile({{"path", "/prog"}, {"text", program}});
    ASSERT_TRUE(added);
    ASSERT_TRUE(WriteFileAtomic(keys / "p", program, 0644));
    sha = update::FileSHA256(keys / "p")->first;
  }

  // The updater's offer task may still run after the job is ready: it
  // traces into `events` and asks the session about the link, so it ends
  // before they go.
  void TearDown() override {
    if (upd) upd->WaitIdle();
  }

  void startSession(const std::string& listener) {
    rig = std::make_unique<testing::SessionRig>(net, "");
    upd = update::NewSelfUpdate(root.Path(), root / "state", "1.0.0", hooks(), relayUpdateClient(net, 60s));
    upd->SetOfferKeys({key.pub});
    rig->sync = std::make_shared<RadioSync>("uid-test-1", nullptr, nullptr, nullptr, nullptr, upd, nullptr,
                                            RadioLog{}, linkOptions{.net = net, .defaultEndpoint = fs.URL(listener)});
    RadioSyncTestPeer::Tuning(*rig->sync).backoff = [](int) { return 20ms; };
    rig->start();
    ASSERT_TRUE(eventually([&] { return rig->sync->WSState() == "up"; }));
  }

  update::SelfUpdateHooks hooks() {
    update::SelfUpdateHooks h;
    h.Trace = [this](std::string_view name, const json& fields) {
      std::lock_guard lock(mu);
      events.push_back(std::string(name) + " " + update::GoMap(fields));
    };
    h.Relay = [this] { return linkRelay(*rig->sync); };
    h.VerifiedLink = [this] { return linkVerified(*rig->sync); };
    return h;
  }

  json offer(bool sign) {
    json o{{"version", "2.0.0"},
           {"releaseSequence", 7},
           {"os", update::kOS},
           {"arch", update::kArch},
           {"packageKind", update::PackageKind},
           {"artifactUrl", fs.FileURL("files", "/prog")},
           {"artifactSize", static_cast<int64_t>(program.size())},
           {"artifactSha256", sha},
           {"channel", "default"}};
    if (sign) o["signature"] = json{{"v", 1}, {"sig", update::test::Sign(keys.Path(), key, o.dump())}};
    o["type"] = "appUpdateDeskApp";
    return o;
  }

  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return events;
  }

  testing::TempDir root, keys;
  update::test::SigningKey key;
  std::string program = "#!/bin/sh\n# program 2.0.0\n";
  std::string sha;
  // Declared before the session and the updater, whose tasks trace into them.
  std::mutex mu;
  std::vector<std::string> events;
  std::unique_ptr<testing::SessionRig> rig;
  std::shared_ptr<update::SelfUpdate> upd;
};

TEST_F(OfferOverTheSession, SignedOfferIsStagedFromTheServersFileHost) {
  startSession("relay");
  ASSERT_TRUE(fs.Send(offer(true)));
  std::string staged = update::StagingDir(root / "state") + "/7-BrisvaneRadio";
  ASSERT_TRUE(eventually([&] { return upd->Ready(); })) << ::testing::PrintToString(seen());
  EXPECT_EQ(readAll(staged), program);
  EXPECT_THAT(seen(), Contains("update.offer map[available:true reason: sequence:7 version:2.0.0]"));
  rig->stop();
}

TEST_F(OfferOverTheSession, UnsignedOfferIsTakenOnlyOverAVerifiedLink) {
  for (const char* listener : {"ws", "relay"}) {
    startSession(listener);
    ASSERT_TRUE(fs.Send(offer(false)));
    ASSERT_TRUE(eventually([&] { return !seen().empty(); })) << listener;
    upd->WaitIdle();
    EXPECT_THAT(seen(), Contains(HasSubstr("reason:bad-signature"))) << listener;
    EXPECT_FALSE(upd->Ready()) << listener;
    rig->stop();
    rig.reset();
    upd.reset();
    std::lock_guard lock(mu);
    events.clear();
  }
  startSession("wss");
  ASSERT_TRUE(fs.Send(offer(false)));
  EXPECT_TRUE(eventually([&] { return upd->Ready(); })) << ::testing::PrintToString(seen());
  rig->stop();
}

}  // namespace
}  // namespace radio
