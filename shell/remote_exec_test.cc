#include "shell/remote_exec.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "announce/desk_app.h"
#include "internal/update/offer.h"
#include "playback/audio_fixtures_test.h"
#include "playback/paced_output.h"
#include "shell/app.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using nlohmann::json;

TEST(RemoteValues, Coercions) {
  struct Case {
    json v;
    std::string text;
    bool truth;
    std::optional<double> number;
  } cases[] = {
      {json(), "", false, std::nullopt},
      {json(7), "7", true, 7},
      {json(7.0), "7", true, 7},
      {json(7.5), "7.5", true, 7.5},
      {json(1e21), "1000000000000000000000", true, 1e21},
      {json(0.000001), "0.000001", true, 0.000001},
      {json(0), "0", false, 0},
      {json(true), "true", true, std::nullopt},
      {json(" 1 "), "1", false, std::nullopt},
      {json("1"), "1", true, std::nullopt},
      {json("true"), "true", true, std::nullopt},
      {json("yes"), "yes", false, std::nullopt},
      {json::array({1, 2}), "[1,2]", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.v.dump());
    EXPECT_EQ(anyString(c.v), c.text);
    EXPECT_EQ(asBool(c.v), c.truth);
    EXPECT_EQ(asFloat(c.v), c.number);
  }
  EXPECT_EQ(stringMap(json{{"a", " x "}, {"b", ""}}), (std::map<std::string, std::string>{{"a", "x"}, {"b", ""}}));
  EXPECT_EQ(stringMap(json{{"a", 7}, {"b", 7.5}, {"c", ""}, {"d", nullptr}}),
            (std::map<std::string, std::string>{{"a", "7"}, {"b", "7.5"}}));
  EXPECT_TRUE(stringMap(json::array({"a"})).empty());
}

class RemoteExec : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QVRADIO_NO_AUTOSTART", "1", 1);
    Platform p;
    p.audio = NewNullDevice(SteadyOutputClock());
    auto made = NewAppAt(p, dir / "BrisvaneRadio");
    ASSERT_TRUE(made) << made.error().Text();
    app = *made;
  }
  testing::TempDir dir;
  std::shared_ptr<App> app;
};

TEST_F(RemoteExec, SetChangesVolumeMuteAndOnOff) {
  struct Case {
    json cmd;
    double master;
    bool muted, wanted, paused;
  } cases[] = {
      {{{"volume", 55}}, 0.55, false, false, false},
      {{{"volume", 150}}, 1.0, false, false, false},
      {{{"volume", "30"}}, 1.0, false, false, false},  // not a number: ignored
      {{{"muted", "1"}}, 1.0, true, false, false},
      {{{"muted", "yes"}}, 1.0, false, false, false},
      {{{"muted", true}}, 1.0, true, false, false},
      {{{"muted", nullptr}}, 1.0, false, false, false},
      {{{"wanted", true}}, 1.0, false, true, false},
      {{{"wanted", "false"}}, 1.0, false, true, false},  // not a boolean: ignored
      {{{"paused", true}}, 1.0, false, false, true},
      {{{"wanted", false}, {"paused", false}}, 1.0, false, true, false},
      {{{"wanted", true}, {"paused", true}}, 1.0, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd.dump());
    json cmd = c.cmd;
    cmd["type"] = "remoteSet";
    json res = app->applyRemote(cmd);
    EXPECT_EQ(res["ok"], true);
    EXPECT_EQ(res["state"].size(), 25u);
    EXPECT_DOUBLE_EQ(app->player->Master(), c.master);
    EXPECT_EQ(app->player->Muted(), c.muted);
    EXPECT_EQ(app->player->Wanted(), c.wanted);
    EXPECT_EQ(app->paused.load(), c.paused);
  }
}

TEST_F(RemoteExec, RefusalsCarryTheirCodes) {
  app->player->Play();
  // A panel that allows the built-in calls and has no buttons.
  ASSERT_TRUE(app->deskApp->Apply(Context::Background(), R"({"available":true})").has_value());
  struct Case {
    json cmd;
    std::string code, error;
  } cases[] = {
      {{{"type", "remotePlay"}, {"play", "call"}, {"kind", " livre "}}, "invalid", "chamada livre recusada"},
      {{{"type", "remotePlay"}, {"play", "call"}, {"kind", "  "}}, "invalid", "tipo de chamada vazio"},
      {{{"type", "remotePlay"}, {"play", "call"}, {"kind", "interno"}, {"values", {{"funcionario", "Ana"}}}},
       "invalid",
       "preencha os campos"},
      {{{"type", "remotePlay"}, {"play", "video"}}, "invalid", "play desconhecido: video"},
      {{{"type", "remotePlay"}, {"kind", "deskapp"}, {"buttonId", "b1"}}, "unavailable", "botão desconhecido"},
      {{{"type", "remotePlay"}, {"play", "overlay"}, {"url", "file:///etc/passwd"}}, "invalid",
       "url inválida: file:///etc/passwd"},
      {{{"type", "remotePlay"}, {"play", "overlay"}}, "invalid", "url vazia"},
      {{{"type", "remoteFly"}}, "invalid", "tipo desconhecido"},
      {{{"type", 3}}, "invalid", "tipo desconhecido"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd.dump());
    json res = app->applyRemote(c.cmd);
    EXPECT_EQ(res["ok"], false);
    EXPECT_EQ(res["code"], c.code);
    EXPECT_EQ(res["error"], c.error);
  }
  app->player->Stop();
  json off = app->applyRemote({{"type", "remotePlay"}, {"play", "overlay"}, {"url", "http://127.0.0.1:1/a.mp3"}});
  EXPECT_EQ(off["code"], "radio_off");
  EXPECT_FALSE(app->player->Busy());
}

TEST_F(RemoteExec, StatusHasItsTwentyFiveKeys) {
  ASSERT_TRUE(app->rdb->Server().SaveServerIdentity({12, "Loja Centro", 3, "Rede Sul"}));
  json res = app->applyRemote({{"type", "remoteStatus"}});
  ASSERT_EQ(res["ok"], true);
  const json& s = res["state"];
  EXPECT_EQ(s.size(), 25u);
  EXPECT_EQ(s["os"], update::kOS);
  EXPECT_EQ(s["arch"], update::kArch);
  EXPECT_EQ(s["os"], "linux");
  EXPECT_EQ(s["installPath"], dir.Path());
  EXPECT_TRUE(s["startedAt"].get<std::string>().ends_with("Z")) << s["startedAt"];
  EXPECT_EQ(s["startedAt"].get<std::string>().size(), 20u);
  EXPECT_EQ(s["stage"], "");
  EXPECT_EQ(s["busy"], false);
  EXPECT_EQ(s["volume"], 85);
  EXPECT_EQ(s["cacheFailed"], 0);
  EXPECT_EQ(s["storeId"], 12);
  EXPECT_EQ(s["networkName"], "Rede Sul");
}

TEST_F(RemoteExec, OverlayFromACommandPlaysWithItsSourceAndRecord) {
  testing::FakeServer fake;
  ASSERT_TRUE(fake.Start());
  testing::TempDir files;
  auto mp3 = audiotest::mp3Bytes(44100, audiotest::toneFrames(44100, {{440, 0.2, 0.4}}));
  std::ofstream(files / "o.mp3", std::ios::binary)
      .write(reinterpret_cast<const char*>(mp3.data()), static_cast<std::streamsize>(mp3.size()));
  ASSERT_TRUE(fake.AddFile({{"path", "/o.mp3"}, {"file", files / "o.mp3"}}));
  app->player->Play();

  struct Case {
    std::string source, wantSource, wantRecord;
  } cases[] = {{"oferta", "OFERTA", "rec 7"}, {"ALERTA", "ALERTA", ""}};
  for (const Case& c : cases) {
    json res = app->applyRemote({{"type", "remotePlay"},
                                 {"play", "overlay"},
                                 {"url", fake.FileURL("http", "/o.mp3")},
                                 {"source", c.source},
                                 {"recordId", "  rec 7 "},
                                 {"chime", false}});
    ASSERT_EQ(res, json({{"ok", true}})) << res.dump();
  }
  auto rows = app->rdb->Queues().ListPlayLogs();
  ASSERT_EQ(rows.size(), 2u);
  std::sort(rows.begin(), rows.end(), [](const PlayLogRow& a, const PlayLogRow& b) { return a.ID < b.ID; });
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Source, cases[i].wantSource);
    EXPECT_EQ(rows[i].ReplayRef, cases[i].wantRecord);
    EXPECT_EQ(rows[i].Filename, "Anúncio");
  }
}

}  // namespace
}  // namespace radio
