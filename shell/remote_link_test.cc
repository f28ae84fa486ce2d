// Remote commands of the server carried out by the running application:
// the session accepts them, the application puts the announcement on the
// air and the server hears how it went.

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "playback/audio_fixtures_test.h"
#include "playback/paced_output.h"
#include "shell/app.h"
#include "storage/digest.h"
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

  // Serves bytes at a path of the plain file host.
  std::string serve(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string local = files / std::to_string(++served);
    std::ofstream(local, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(server.AddFile({{"path", path}, {"file", local}}));
    return server.FileURL("http", path);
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

}  // namespace
}  // namespace radio
