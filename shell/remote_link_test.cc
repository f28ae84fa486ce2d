// Remote commands of the server carried out by the running application:
// the session accepts them, the application puts the announcement on the
// air and the server hears how it went.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "announce/desk_app.h"
#include "announce/desk_layout.h"
#include "announce/desk_panel_app.h"
#include "platform/linux/portaudio_output.h"
#include "platform/linux/sound_monitor_test.h"
#include "playback/audio_fixtures_test.h"
#include "playback/paced_output.h"
#include "serverlink/radio_sync.h"
#include "serverlink/relay_net.h"
#include "shell/app.h"
#include "shell/programme_rig_test.h"
#include "storage/digest.h"
#include "storage/keys.h"
#include "testing/eventually.h"
#include "testing/fake_server.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class RemoteLink : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("QVRADIO_NO_AUTOSTART", "1", 1);
    ASSERT_TRUE(server.Start());
    setenv("QVRADIO_WS_URL", server.URL("ws").c_str(), 1);
  }
  void TearDown() override { unsetenv("QVRADIO_WS_URL"); }

  // Serves bytes at a path of a file host: the plain one ("http") or the
  // HTTPS one ("files").
  std::string serve(const std::string& path, const std::vector<uint8_t>& bytes, std::string_view host = "http") {
    const std::string local = files / std::to_string(++served);
    std::ofstream(local, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(server.AddFile({{"path", path}, {"file", local}}));
    return server.FileURL(host, path);
  }
  // The final acknowledgement of a command, once it came.
  json finalAck(const std::string& id) { return server.FinalAck(id); }
  // A radio whose output makes no sound, started against the server and
  // registered with it; the test shuts it down.
  std::shared_ptr<App> startSilent(const Context& shell) {
    Platform p;
    p.audio = NewNullDevice(SteadyOutputClock());
    auto made = NewAppAt(p, dir / "BrisvaneRadio");
    if (!made) {
      ADD_FAILURE() << made.error().Text();
      return nullptr;
    }
    (*made)->startup(shell);
    if (!server.WaitFor([&](const json&) { return !server.Messages("register").empty(); }, 60s)) {
      ADD_FAILURE() << "the radio never registered";
    }
    return *made;
  }
  // The stages the server heard for a command, in the order they came.
  std::vector<std::string> stagesOf(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& m : server.Messages("remoteAck"))
      if (m.value("commandId", "") == id) out.push_back(m.value("stage", ""));
    return out;
  }

  testing::FakeServer server;
  testing::TempDir dir, files;
  int served = 0;
};

TEST_F(RemoteLink, RemoteAudioAndSpokenCallsGoOnTheAirFromServerCommands) {
  const auto voice = audiotest::mp3Bytes(44100, audiotest::toneFrames(44100, {{660, 1.0, 0.4}}));
  const std::string voiceURL = serve("/voz.mp3", voice);
  const std::string overlayURL = serve("/oferta.mp3", audiotest::mp3Bytes(44100, audiotest::toneFrames(44100, {{440, 1.0, 0.4}})));
  ASSERT_TRUE(server.Script({{"replies",
                              {{"synthCall", json::array({{{"type", "synthCallReady"},
                                                           {"requestId", "$requestId"},
                                                           {"url", voiceURL},
                                                           {"checksum", md5Hex(std::string_view(
                                                                            reinterpret_cast<const char*>(voice.data()),
                                                                            voice.size()))}}})},
                               {"rewriteCall", json::array({{{"type", "rewriteCallResult"},
                                                             {"requestId", "$requestId"},
                                                             {"ok", false}}})}}}}));

  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  std::shared_ptr<App> made = startSilent(shellCtx);
  ASSERT_TRUE(made);
  App& app = *made;

  ASSERT_TRUE(server.Send({{"type", "remoteSet"}, {"commandId", "c0"}, {"wanted", true}}));
  EXPECT_EQ(finalAck("c0").value("stage", ""), "played");

  ASSERT_TRUE(server.Send({{"type", "remotePlay"},
                           {"commandId", "c1"},
                           {"play", "overlay"},
                           {"url", overlayURL},
                           {"label", "Oferta do dia"},
                           {"source", "oferta"},
                           {"recordId", "rec-1"}}));
  json overlay = finalAck("c1");
  EXPECT_EQ(overlay.value("stage", ""), "played") << overlay.dump();

  // The shop's desk panel allows the car-park call.
  ASSERT_TRUE(server.Send({{"type", "deskAppUI"}, {"available", true}, {"calls", {"estacionamento"}}}));
  ASSERT_TRUE(server.Send({{"type", "remotePlay"},
                           {"commandId", "c2"},
                           {"play", "call"},
                           {"kind", "estacionamento"},
                           {"values", {{"modelo", "Gol"}, {"cor", "prata"}, {"placa", "abc1d23"}}}}));
  json call = finalAck("c2");
  EXPECT_EQ(call.value("stage", ""), "played") << call.dump();
  EXPECT_EQ(call.value("text", ""),
            "Atenção proprietário do veículo Gol, prata, placa ABC1D23, favor comparecer ao estacionamento.");
  EXPECT_EQ(call.value("audioSha256", ""),
            sha256Hex(std::string_view(reinterpret_cast<const char*>(voice.data()), voice.size())));
  ASSERT_EQ(server.Messages("synthCall").size(), 1u);
  EXPECT_EQ(server.Messages("synthCall")[0].value("voiceId", ""), "m151rjrbWXbBqyq56tly");

  // Each stage reached the server as a player status.
  std::set<std::string> stages;
  for (const auto& m : server.Messages("playerStatus")) stages.insert(m.value("stage", ""));
  EXPECT_TRUE(stages.contains("No ar"));

  auto rows = app.rdb->Queues().ListPlayLogs();
  ASSERT_EQ(rows.size(), 2u);
  std::sort(rows.begin(), rows.end(), [](const PlayLogRow& a, const PlayLogRow& b) { return a.ID < b.ID; });
  EXPECT_EQ(rows[0].Source, "OFERTA");
  EXPECT_EQ(rows[0].ReplayRef, "rec-1");
  EXPECT_EQ(rows[1].Source, "CALL_estacionamento");
  EXPECT_EQ(app.store->History().size(), 2u);

  app.shutdown();
  closeShell();
}

// As the shop hears it: the radio plays the server's programme out of the
// default output (the test sound server's null sink, whose monitor is
// recorded); the server pushes a desk panel whose button clip sits on its
// HTTPS file host, then asks for that button by remote command.
TEST_F(RemoteLink, DeskClipFromAServerCommandGoesOnTheAirOverDuckedMusic) {
  ASSERT_EQ(std::system("pactl info >/dev/null 2>&1"), 0)
      << "no sound server reachable: run the tests through scripts/test";
  using soundtest::kRate;
  constexpr double kMusicHz = 440, kClipHz = 1320;
  // As the real server does: every play-log batch acknowledged whole.
  ASSERT_TRUE(server.Script(
      {{"replies", {{"playback_logs", json::array({{{"type", "playback_logs_ack"}, {"logIds", "$logIds"}}})}}}}));

  Platform p;
  p.audio = NewPortAudioDevice();
  auto made = NewAppAt(p, dir / "BrisvaneRadio");
  ASSERT_TRUE(made) << made.error().Text();
  App& app = **made;
  // The panel's downloads trust the test CA that signs the file host;
  // everything else about the panel is the application's own.
  auto net = std::make_shared<relayNet>(relayNetOptions{.publicDomain = "localhost", .caFile = server.CAFile()});
  app.deskApp = NewDeskApp(app.statePath + "/deskapp", exeMasterKey(), app.rdb, app.uid,
                           deskOptions{.client = net->client(kDeskFetchTimeout)});
  app.desk = NewDeskPanel(app.deskApp);
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  app.startup(shellCtx);
  ASSERT_TRUE(server.WaitFor([&](const json&) { return !server.Messages("register").empty(); }, 60s));

  // The panel: one button with its own duck level, its clip fetched over
  // HTTPS and checked against its MD5.
  const auto clip = audiotest::mp3Bytes(kRate, audiotest::toneFrames(kRate, {{kClipHz, 1.5, 0.5}}));
  const std::string clipMD5 = md5Hex(std::string_view(reinterpret_cast<const char*>(clip.data()), clip.size()));
  ASSERT_TRUE(server.Send({{"type", "deskAppUI"},
                           {"available", true},
                           {"buttons", json::array({{{"id", "b1"},
                                                     {"label", "Caixa 3"},
                                                     {"url", serve("/desk/caixa3.mp3", clip, "files")},
                                                     {"checksum", clipMD5},
                                                     {"duckLevel", 20}}})}}));
  ASSERT_TRUE(eventually([&] { return app.deskApp->ClipReady("b1").has_value(); }))
      << app.deskApp->ClipReady("b1").error().Text();
  EXPECT_TRUE(fileOK(app.statePath + "/deskapp/buttons/b1/" + clipMD5 + ".qvr"));

  // Then the music: items of thirty seconds of one tone, so that the
  // announcement falls inside the first.
  soundtest::recorder rec(dir / "monitor.raw");
  ASSERT_TRUE(rec.started()) << "parec did not start";
  const auto music = audiotest::mp3Bytes(kRate, audiotest::toneFrames(kRate, {{kMusicHz, 30, 0.5}}));
  programmetest::serveProgramme(server, app.uid, files / "media",
                                {{101, "music", music}, {102, "music", music}, {103, "music", music},
                                 {201, "spot", music}});
  // Three seconds of it first, so that the music measured before the
  // announcement is well past the start of the output.
  size_t musicFrom = 0;
  ASSERT_TRUE(eventually(
      [&] {
        auto at = soundtest::heardFor(rec.frames(), kMusicHz, 3);
        musicFrom = at.value_or(0);
        return at.has_value();
      },
      180s))
      << "the programme was never heard";

  ASSERT_TRUE(server.Send({{"type", "remotePlay"}, {"commandId", "d1"}, {"play", "deskapp"}, {"buttonId", "b1"}}));
  const json ack = finalAck("d1");
  EXPECT_EQ(ack.value("stage", ""), "played") << ack.dump();
  EXPECT_EQ(stagesOf("d1"), (std::vector<std::string>{"accepted", "played"}));
  const size_t after = rec.frames().size();
  ASSERT_TRUE(eventually([&] { return rec.frames().size() > after + 2 * kRate; }));

  // The clip's play-log row reaches the server.
  json row;
  ASSERT_TRUE(server.WaitFor([&](const json&) {
    for (const auto& batch : server.Messages("playback_logs")) {
      for (const auto& r : batch.value("logs", json::array())) {
        if (r.value("source", "") == "DESKAPP") {
          row = r;
          return true;
        }
      }
    }
    return false;
  }, 90s)) << "no play-log row of the clip reached the server";
  EXPECT_EQ(row.value("fileType", ""), "deskapp") << row.dump();
  EXPECT_EQ(row.value("fileName", ""), "Caixa 3") << row.dump();
  EXPECT_TRUE(row.value("completed", false)) << row.dump();

  std::set<std::string> stages;
  for (const auto& m : server.Messages("playerStatus")) stages.insert(m.value("stage", ""));
  EXPECT_TRUE(stages.contains("No ar"));
  const auto history = app.store->History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Category, "deskapp");
  EXPECT_EQ(history[0].Text, "Caixa 3");

  app.shutdown();
  closeShell();
  rec.stop();

  // Under the clip, the music at the button's own duck level.
  soundtest::expectDuckedTo(soundtest::musicAroundAnnouncement(rec.frames(), musicFrom, kMusicHz, kClipHz), 0.2);
}

// The demo server as the shop's staff meet it: the desk requests of the
// page, answered by the fake server's desk demo, and what those answers
// start heard through to the end.
TEST_F(RemoteLink, DemoServerAnswersThePagesDeskRequestsAndPlaysWhatTheyAsk) {
  ASSERT_TRUE(server.Script({{"deskDemo", json::object()}}));
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  std::shared_ptr<App> made = startSilent(shellCtx);
  ASSERT_TRUE(made);
  App& app = *made;

  // The shop's panel: one alert whose clip sits on the plain file host, the
  // car-park call, and desk requests allowed.
  const auto clip = audiotest::mp3Bytes(44100, audiotest::toneFrames(44100, {{880, 1.0, 0.4}}));
  const std::string clipURL = serve("/desk/clip.mp3", clip);
  ASSERT_TRUE(server.Send({{"type", "deskAppUI"},
                           {"available", true},
                           {"deskRequests", true},
                           {"avisosEnabled", true},
                           {"calls", {"estacionamento"}},
                           {"buttons", json::array({{{"id", "limpeza"},
                                                     {"label", "Limpeza"},
                                                     {"url", clipURL},
                                                     {"checksum", md5Hex(std::string_view(
                                                                      reinterpret_cast<const char*>(clip.data()),
                                                                      clip.size()))}}})}}));
  ASSERT_TRUE(eventually([&] { return app.sync->DeskReady() && app.deskApp->ClipReady("limpeza").has_value(); }, 60s));

  // The radio's own switch, as the page's play button asks for it.
  json on = app.DeskRequest("radio.set", {{"paused", false}});
  ASSERT_EQ(on.value("ok", false), true) << on.dump();
  EXPECT_EQ(finalAck(on.value("commandId", "")).value("stage", ""), "played");
  ASSERT_TRUE(eventually([&] { return app.player->Wanted(); }));

  // "Tocar só agora": the notice's text spoken by the server's voice, over
  // the music.
  json once = app.DeskRequest("aviso.create", {{"text", "Atenção, clientes: o caixa cinco está aberto."},
                                               {"mode", "play_once"}});
  ASSERT_EQ(once.value("ok", false), true) << once.dump();
  const std::string onceID = once.value("commandId", "");
  ASSERT_FALSE(onceID.empty()) << once.dump();
  json heard = finalAck(onceID);
  EXPECT_EQ(heard.value("stage", ""), "played") << heard.dump();

  // "Publicar hoje": an active record, on the air at once, in the day's list
  // beside the one played once.
  json quote = app.DeskRequest("aviso.quote", {{"perHour", 2}});
  ASSERT_EQ(quote.value("ok", false), true) << quote.dump();
  EXPECT_EQ(quote["data"].value("realEnd", ""), "23:59");
  json published = app.DeskRequest("aviso.create", {{"text", "Hoje tem degustação de queijos na padaria."},
                                                    {"perHour", 2},
                                                    {"mode", "publish_today"}});
  ASSERT_EQ(published.value("ok", false), true) << published.dump();
  EXPECT_EQ(published["data"]["item"].value("status", ""), "active");
  std::map<std::string, json> byText;
  // Its first play starts once its voice is made.
  ASSERT_TRUE(eventually([&] {
    json list = app.DeskRequest("aviso.list", {{"day", "today"}});
    byText.clear();
    for (const auto& r : list.value("data", json::object()).value("items", json::array()))
      byText[r["content"].value("text", "")] = r;
    return !byText["Hoje tem degustação de queijos na padaria."].value("lastCommandId", "").empty();
  }, 30s)) << "the published notice was never put on the air";
  EXPECT_EQ(byText["Atenção, clientes: o caixa cinco está aberto."].value("status", ""), "ended");
  const json& active = byText["Hoje tem degustação de queijos na padaria."];
  EXPECT_EQ(active.value("status", ""), "active");
  EXPECT_EQ(active.value("perHour", 0), 2);
  EXPECT_EQ(finalAck(active.value("lastCommandId", "")).value("stage", ""), "played");

  // An alert button and a spoken call, each played through.
  json alert = app.DeskRequest("alerta.play", {{"buttonId", "limpeza"}, {"source", "screen"}});
  ASSERT_EQ(alert.value("ok", false), true) << alert.dump();
  EXPECT_EQ(finalAck(alert.value("commandId", "")).value("stage", ""), "played");
  json call = app.DeskRequest(
      "chamada.create", {{"kind", "estacionamento"}, {"values", {{"modelo", "Gol"}, {"cor", "prata"}, {"placa", "abc1d23"}}}});
  ASSERT_EQ(call.value("ok", false), true) << call.dump();
  json called = finalAck(call.value("commandId", ""));
  EXPECT_EQ(called.value("stage", ""), "played") << called.dump();
  EXPECT_EQ(called.value("text", ""),
            "Atenção proprietário do veículo Gol, prata, placa ABC1D23, favor comparecer ao estacionamento.");

  // The delivery of a command as the register shows it, and a refusal the
  // page can word.
  json status = app.DeskRequest("command.status", {{"commandId", alert.value("commandId", "")}});
  ASSERT_EQ(status.value("ok", false), true) << status.dump();
  EXPECT_EQ(status["data"]["targets"][0].value("status", ""), "played") << status.dump();
  EXPECT_EQ(status["data"]["targets"][0].value("uid", ""), app.uid);
  json missing = app.DeskRequest("aviso.publish", {{"recordId", "nenhum"}});
  EXPECT_EQ(missing.value("ok", true), false);
  EXPECT_EQ(missing.value("code", ""), "not_found");

  // What went on the air reached the shop's history, each from its source.
  std::set<std::string> sources;
  for (const auto& row : app.rdb->Queues().ListPlayLogs()) sources.insert(row.Source);
  EXPECT_TRUE(sources.contains("AVISO"));
  EXPECT_TRUE(sources.contains("DESKAPP"));
  EXPECT_TRUE(sources.contains("CALL_estacionamento"));

  app.shutdown();
  closeShell();
}

}  // namespace
}  // namespace radio
