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
  json finalAck(const std::string& id) {
    json found;
    server.WaitFor([&](const json&) {
      for (const auto& m : server.Messages("remoteAck")) {
        if (m.value("commandId", "") == id && m.value("stage", "") != "accepted") {
          found = m;
          return true;
        }
      }
      return false;
    }, 60s);
    return found;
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

  Platform p;
  p.audio = NewNullDevice(SteadyOutputClock());
  auto made = NewAppAt(p, dir / "BrisvaneRadio");
  ASSERT_TRUE(made) << made.error().Text();
  App& app = **made;
  auto [shellCtx, closeShell] = WithCancel(Context::Background());
  app.startup(shellCtx);
  ASSERT_TRUE(server.WaitFor([&](const json&) { return !server.Messages("register").empty(); }, 60s));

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

}  // namespace
}  // namespace radio
