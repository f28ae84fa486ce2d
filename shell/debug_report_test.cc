#include "shell/debug_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/cadence.h"
#include "shell/app.h"
#include "storage/app_paths.h"
#include "storage/digest.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class DebugReportTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QVRADIO_NO_AUTOSTART", "1", 1);
    setenv("QVRADIO_WS_URL", "wss://suporte:s3gredo@lab.example:8443/", 1);
    auto made = NewAppAt(Platform{}, dir / "BrisvaneRadio");
    ASSERT_TRUE(made.has_value()) << made.error().Text();
    app = *made;
    app->hosts.ipEchoURL = "https://127.0.0.1:1/";  // nothing listens: no address
  }
  void TearDown() override { unsetenv("QVRADIO_WS_URL"); }

  testing::TempDir dir;
  std::shared_ptr<App> app;
};

TEST_F(DebugReportTest, KeysAndValuesOfAFreshInstall) {
  app->player->SetMaster(0.857);
  json r = app->DebugReport();
  EXPECT_EQ(r["appVersion"], std::string(appVersion));
  EXPECT_EQ(r["os"], "linux");
  EXPECT_FALSE(r["arch"].get<std::string>().empty());
  EXPECT_EQ(r["publicIP"], "");
  EXPECT_EQ(r["deviceUid"], app->uid);
  EXPECT_EQ(r["installPath"], dir.Path());
  EXPECT_THAT(r["startedAt"].get<std::string>(), ::testing::MatchesRegex("[0-9-]+T[0-9:]+Z"));
  EXPECT_EQ(r["unregistered"], true);
  EXPECT_EQ(r["debugDir"], app->trace.Dir());
  EXPECT_EQ(r["cacheByKind"], (json{{"total", 0}}));
  EXPECT_EQ(r["volume"], 85);
  EXPECT_EQ(r["playing"], false);
  EXPECT_EQ(r["storeId"], 0);
  EXPECT_EQ(r["networkName"], "");
  EXPECT_TRUE(r.contains("updatePhase"));
  EXPECT_EQ(r["deskappReady"], 0);

  json base = debugReportBase("wss://x/", "1.2.3.4");
  EXPECT_EQ(base.size(), 7u);
  EXPECT_EQ(base["unregistered"], true);
  EXPECT_EQ(base["cacheByKind"], json::object());
}

TEST_F(DebugReportTest, ServerURLsLoseTheirCredentials) {
  json before = app->DebugReport();
  EXPECT_EQ(before["wsURL"], "wss://lab.example:8443/");
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  app->startup(shellCtx);
  json during = app->DebugReport();
  EXPECT_THAT(during.dump(), Not(HasSubstr("s3gredo")));
  EXPECT_THAT(during["wsURL"].get<std::string>(), HasSubstr("lab.example"));
  app->shutdown();
  closeShell();
}

TEST_F(DebugReportTest, CacheCountsByScheduledKind) {
  std::vector<ServerMediaFile> scheduled;
  for (int id = 1; id <= 10; ++id) {
    std::string bytes = "media " + std::to_string(id);
    BytesReader in(bytes);
    std::string md5 = md5Hex(bytes);
    ASSERT_TRUE(app->catalog->Publish(id, "music", std::to_string(id) + ".mp3", md5,
                                      identityFromFile(id, md5, "", ""), in, md5));
    if (id <= 8) {
      scheduled.push_back({.Kind = id <= 6 ? "music" : "", .ID = id, .Filename = std::to_string(id) + ".mp3",
                           .URL = "https://files.example/" + std::to_string(id), .Checksum = md5});
    }
  }
  app->hub->SetFiles(scheduled);
  auto counts = app->cacheByKind();
  EXPECT_EQ(counts, (std::map<std::string, int64_t>{{"total", 10}, {"music", 8}, {"outros", 2}}));
}

TEST_F(DebugReportTest, ProgrammeLines) {
  app->hub->SetCadence("MMCCCMM");
  Zone utc = Zone::UTC();
  app->hub->SetWindow({.Enabled = true, .Start = Time::Date(1, 1, 1, 7, 0, 0, 0, utc), .End = Time::Date(1, 1, 1, 22, 0, 0, 0, utc)});
  core::PlaylistSchedule active{.ID = "", .Active = true};
  active.Templates.push_back({.ID = "music", .Kind = "music", .Tags = {"pop", "rock"}});
  core::PlaylistSchedule idle{.ID = "12", .Active = false};
  idle.Templates.push_back({.ID = "t1", .Kind = "spot"});
  idle.Templates.push_back({.Kind = "music"});
  app->hub->SetPlaylists({active, idle});
  auto p = app->programDebug();
  EXPECT_EQ(p.cadence, "MMCCCMM");
  EXPECT_EQ(p.commercialWindow, "07:00-22:00");
  EXPECT_THAT(p.playlists, ElementsAre("(sem id) ativa music[pop,rock]", "12 inativa t1/spot, music"));

  app->hub->SetWindow({.Enabled = false});
  EXPECT_EQ(app->programDebug().commercialWindow, "desligada");
}

TEST(LookupPublicIP, AcceptsOnlyABareAddress) {
  testing::FakeServer fake;
  ASSERT_TRUE(fake.Start());
  struct Case {
    json file;
    std::string want;
  } cases[] = {
      {{{"path", "/ip"}, {"text", " 203.0.113.7\n"}}, "203.0.113.7"},
      {{{"path", "/html"}, {"text", "<html>203.0.113.7</html>"}}, ""},
      {{{"path", "/blank"}, {"text", "  \n"}}, ""},
      {{{"path", "/two"}, {"text", "203.0.113.7 198.51.100.1"}}, ""},
      {{{"path", "/err"}, {"text", "203.0.113.7"}, {"status", 500}}, ""},
      {{{"path", "/long"}, {"text", std::string(100, '1')}}, std::string(64, '1')},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fake.AddFile(c.file));
    std::string path = c.file["path"];
    EXPECT_EQ(lookupPublicIP(fake.FileURL("files", path), fake.CAFile()), c.want) << path;
  }
  EXPECT_EQ(lookupPublicIP("https://127.0.0.1:1/"), "");
}

}  // namespace
}  // namespace radio
