#include "announce/announcer.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "announce/announce_rig_test.h"
#include "serverlink/remote.h"
#include "storage/digest.h"
#include "testing/result_matchers.h"

namespace radio::announcetest {
namespace {

using ::radio::testing::FailsWith;
using ::radio::testing::FailsWithText;
using ::testing::ElementsAre;

TEST(Announcer, DeskClipGoesOnAirOverDuckedMusicAndIsRecorded) {
  rig r;
  r.panel.chime = toneMP3(0.2, 880);
  r.addButton("b1", "Promoção", toneMP3(0.3), 311);

  ASSERT_OK(r.announcer->PlayDeskApp(Context::Background(), &r.panel, "b1", std::nullopt));

  EXPECT_EQ(r.stages(), (std::vector<stageSeen>{{"Aguardando", "b1", 1.0},
                                                {"Abaixando a música", "b1", 1.0},
                                                {"Ding-dong", "b1", 0.3},
                                                {"No ar", "Promoção", 0.3},
                                                {"", "", 1.0}}));
  EXPECT_FALSE(r.player->Busy());
  EXPECT_EQ(r.announcer->Class(), "");

  EXPECT_THAT(r.eventNames(), ElementsAre("button.click", "button.ok"));
  auto click = r.details("button.click");
  EXPECT_EQ(click["fileId"], 311);
  EXPECT_EQ(click["variantId"], "b1-v1");
  EXPECT_EQ(click["chime"], true);
  EXPECT_DOUBLE_EQ(click["duck"].get<double>(), 0.3);
  EXPECT_EQ(click["radioOn"], true);

  auto rows = r.base.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Kind, "deskapp");
  EXPECT_EQ(rows[0].Source, "DESKAPP");
  EXPECT_EQ(rows[0].Filename, "Promoção");
  EXPECT_EQ(rows[0].MediaID, "311");
  EXPECT_EQ(rows[0].ReplayRef, "b1");
  EXPECT_EQ(rows[0].Outcome, "COMPLETED");

  auto history = r.store->History();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].Category, "deskapp");
  EXPECT_EQ(history[0].Text, "Promoção");
  EXPECT_EQ(history[0].Speech, "b1");
  EXPECT_THAT(r.panel.picks, ElementsAre("b1=b1-v1"));
}

TEST(Announcer, SecondAnnouncementIsRefusedWhileOneIsOnTheAirOrRampingBack) {
  rig r(/*pacedOutput=*/true);
  r.addButton("b1", "Um", toneMP3(0.2));
  r.addButton("b2", "Dois", toneMP3(0.2));
  auto g = std::make_shared<gate>();
  r.panel.buttons["b1"].held = g;

  // During the fade-up ramp (the only clock sleeps once "No ar" is over).
  std::optional<Result<>> duringRamp;
  r.clock->onSleep = [&] {
    if (!duringRamp && g->reached() && r.announcer->Stage() == "No ar") {
      duringRamp = r.announcer->PlayDeskApp(Context::Background(), &r.panel, "b2", std::nullopt);
    }
  };

  Result<> first = Fail("not run");
  std::thread t([&] { first = r.announcer->PlayDeskApp(Context::Background(), &r.panel, "b1", std::nullopt); });
  ASSERT_TRUE(eventually([&] { return g->reached(); }));
  EXPECT_EQ(r.announcer->Stage(), "No ar");
  EXPECT_EQ(r.announcer->Class(), "Spot");

  auto second = r.announcer->PlayDeskApp(Context::Background(), &r.panel, "b2", std::nullopt);
  EXPECT_THAT(second, FailsWith(ErrorCode::Busy));
  EXPECT_THAT(second, FailsWithText("já há um anúncio no ar"));
  EXPECT_THAT(r.announcer->PlayRemoteURL(Context::Background(), &r.panel, {"Anúncio", "http://127.0.0.1:9/a.mp3"}),
              FailsWith(ErrorCode::Busy));

  g->open();
  t.join();
  EXPECT_OK(first);
  ASSERT_TRUE(duringRamp.has_value());
  EXPECT_THAT(*duringRamp, FailsWith(ErrorCode::Busy));
  EXPECT_THAT(r.eventNames(), ElementsAre("button.click", "button.ok"));
  EXPECT_FALSE(r.player->Busy());
}

TEST(Announcer, DeskClipWaitsForAnEventItemThenTimesOutWithoutDucking) {
  rig r;
  r.addButton("b1", "Um", toneMP3(0.2));
  r.onAir("event");
  auto before = r.clock->Now();

  auto res = r.announcer->PlayDeskApp(Context::Background(), &r.panel, "b1", std::nullopt);

  EXPECT_THAT(res, FailsWithText("tempo esgotado — o anúncio não iniciou"));
  EXPECT_EQ(remoteCode(res.error()), "busy");
  EXPECT_GE(r.clock->Now() - before, kOverlaySlotWait);
  EXPECT_EQ(r.stages(), (std::vector<stageSeen>{{"Aguardando", "b1", 1.0}, {"", "", 1.0}}));
  EXPECT_FALSE(r.player->Busy());
  EXPECT_TRUE(r.events().empty());
  EXPECT_TRUE(r.base.rows().empty());
}

TEST(Announcer, RefusalsBeforeTheAirTakeNothing) {
  rig r;
  r.addButton("b1", "Um", toneMP3(0.2));
  r.panel.buttons["b1"].notReady = Error("botão sem áudio");

  EXPECT_THAT(r.announcer->PlayDeskApp(Context::Background(), nullptr, "b1", std::nullopt),
              FailsWithText("sem deskapp"));
  EXPECT_THAT(r.announcer->PlayDeskApp(Context::Background(), &r.panel, "b1", std::nullopt),
              FailsWithText("botão sem áudio"));
  r.player->Stop();
  r.panel.buttons["b1"].notReady.reset();
  auto off = r.announcer->PlayDeskApp(Context::Background(), &r.panel, "b1", std::nullopt);
  EXPECT_THAT(off, FailsWith(ErrorCode::RadioOff));
  EXPECT_THAT(off, FailsWithText("ligue a rádio"));
  EXPECT_FALSE(r.player->Busy());
  EXPECT_TRUE(r.stages().empty());

  Announcer none(nullptr, nullptr, nullptr);
  EXPECT_THAT(none.PlayDeskApp(Context::Background(), &r.panel, "b1", std::nullopt), FailsWithText("sem player"));
  EXPECT_EQ(none.Stage(), "");
}

TEST(Announcer, ClipThatDoesNotOpenIsClickedAndFailed) {
  rig r;
  r.addButton("b1", "Um", toneMP3(0.2), 5);
  r.panel.buttons["b1"].openFails = Error("clip corrompido");
  EXPECT_THAT(r.announcer->PlayDeskApp(Context::Background(), &r.panel, "b1", false), FailsWithText("clip corrompido"));
  EXPECT_THAT(r.eventNames(), ElementsAre("button.click", "button.fail"));
  EXPECT_EQ(r.details("button.fail")["buttonId"], "b1");
  EXPECT_TRUE(r.base.rows().empty());
  EXPECT_FALSE(r.player->Busy());
  EXPECT_DOUBLE_EQ(r.player->DuckFactor(), 1.0);
}

TEST(Announcer, CancelledClipIsCutAndInterrupted) {
  rig r(/*pacedOutput=*/true);
  r.addButton("b1", "Um", toneMP3(2.0), 8);
  auto g = std::make_shared<gate>();
  r.panel.buttons["b1"].held = g;
  auto [ctx, cancel] = WithCancel(Context::Background());

  Result<> res;
  std::thread t([&, c = ctx] { res = r.announcer->PlayDeskApp(c, &r.panel, "b1", false); });
  ASSERT_TRUE(eventually([&] { return g->reached(); }));
  cancel();
  g->open();
  t.join();

  EXPECT_THAT(res, FailsWith(ErrorCode::Canceled));
  EXPECT_THAT(r.eventNames(), ElementsAre("button.click", "button.cut"));
  auto rows = r.base.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Outcome, "INTERRUPTED");
  EXPECT_EQ(rows[0].InterruptedBy, "INTERRUPTED");
  EXPECT_TRUE(r.store->History().empty());
  EXPECT_FALSE(r.player->Busy());
}

TEST(Announcer, ChimeFollowsTheCommandThenTheButtonThenTheSettings) {
  struct Case {
    std::optional<bool> command, button, settings;
    bool want;
  } cases[] = {
      {false, true, true, false},
      {true, false, false, true},
      {std::nullopt, false, true, false},
      {std::nullopt, true, false, true},
      {std::nullopt, std::nullopt, false, false},
      {std::nullopt, std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case " << (&c - cases));
    rig r;
    r.panel.chime = toneMP3(0.1, 880);
    r.addButton("b1", "Um", toneMP3(0.1));
    r.panel.buttons["b1"].info.Chime = c.button;
    Config patch;
    patch.ChimeEnabled = c.settings;
    if (c.settings) r.store->Patch(patch);
    ASSERT_OK(r.announcer->PlayDeskApp(Context::Background(), &r.panel, "b1", c.command));
    auto names = r.stageNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "Ding-dong"), c.want ? 1 : 0);
    EXPECT_EQ(r.details("button.click")["chime"], c.want);
  }
}

TEST(Announcer, BrokenChimeFailsADeskClipWithNothingRecorded) {
  rig r;
  r.panel.chime = std::vector<uint8_t>(4000, 0x11);  // not audio
  r.addButton("b1", "Um", toneMP3(0.1));
  auto res = r.announcer->PlayDeskApp(Context::Background(), &r.panel, "b1", true);
  EXPECT_FALSE(res);
  EXPECT_TRUE(r.events().empty());
  EXPECT_TRUE(r.base.rows().empty());
  EXPECT_FALSE(r.player->Busy());
}

// ---- remote audio and calls, over the fake server ----

struct serverRig : rig {
  testing::FakeServer fake;
  bool started = fake.Start().has_value();
  serverRig() { useServer(fake); }
  testing::TempDir files;
  int served = 0;
  std::string serveBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string local = files / std::to_string(++served);
    std::ofstream(local, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    auto added = fake.AddFile({{"path", path}, {"file", local}});
    EXPECT_TRUE(added);
    return fake.FileURL("files", path);
  }
};

// The server's voice, scripted: the audio comes from the fake file host.
struct fixedSynth : synthRemote {
  Result<synthAudio> SynthCall(const Context&, std::string_view, std::string_view, std::string_view) override {
    return answer;
  }
  synthAudio answer;
};

TEST(RemoteAudio, PlaysOverDuckedMusicAndIsRecorded) {
  serverRig r;
  ASSERT_TRUE(r.started);
  r.panel.chime = toneMP3(0.1, 880);
  const std::string url = r.serveBytes("/a/oferta.mp3", toneMP3(0.3));

  ASSERT_OK(r.announcer->PlayRemoteURL(Context::Background(), &r.panel,
                                       {"Oferta do dia", url, "OFERTA", "rec-9", std::nullopt}));

  EXPECT_EQ(r.stages(), (std::vector<stageSeen>{{"Baixando anúncio", "Oferta do dia", 1.0},
                                                {"Abaixando a música", "Oferta do dia", 1.0},
                                                {"No ar", "Oferta do dia", 0.3},
                                                {"", "", 1.0}}));
  EXPECT_EQ(r.panel.chimeOpens, 1);  // played, with no stage of its own
  auto rows = r.base.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Kind, "deskapp");
  EXPECT_EQ(rows[0].Source, "OFERTA");
  EXPECT_EQ(rows[0].Filename, "Oferta do dia");
  EXPECT_EQ(rows[0].MediaID, "0");
  EXPECT_EQ(rows[0].ReplayRef, "rec-9");
  EXPECT_TRUE(r.events().empty());
  ASSERT_EQ(r.store->History().size(), 1u);
  EXPECT_EQ(r.store->History()[0].Speech, url);
}

TEST(RemoteAudio, BadURLsAndAnswersFail) {
  serverRig r;
  ASSERT_TRUE(r.started);
  struct Case {
    std::string url;
    ErrorCode code;
    std::string text;
    bool held;  // whether the announcement got as far as claiming the player
  } cases[] = {
      {"", ErrorCode::Invalid, "url vazia", false},
      {"ftp://127.0.0.1/a.mp3", ErrorCode::Invalid, "url inválida", false},
      {"file:///etc/passwd", ErrorCode::Invalid, "url inválida", false},
      {"http:///a.mp3", ErrorCode::Invalid, "url inválida", false},
      {r.fake.FileURL("files", "/nowhere.mp3"), ErrorCode::None, "download anúncio: HTTP 404", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    r.seen.clear();
    auto res = r.announcer->PlayRemoteURL(Context::Background(), &r.panel, {"Anúncio", c.url, "REMOTE", "", false});
    EXPECT_THAT(res, FailsWithText(c.text));
    if (c.code != ErrorCode::None) {
      EXPECT_THAT(res, FailsWith(c.code));
    }
    EXPECT_EQ(!r.stages().empty(), c.held);
    EXPECT_FALSE(r.player->Busy());
    EXPECT_DOUBLE_EQ(r.player->DuckFactor(), 1.0);
  }
  EXPECT_TRUE(r.base.rows().empty());
  EXPECT_TRUE(r.store->History().empty());
}

// A body over 12 MiB plays cut, answers success (the server relies on it)
// and says so in the event queue and the trace.
TEST(RemoteAudio, OverlongBodyPlaysCutAndSaysSo) {
  serverRig r;
  ASSERT_TRUE(r.started);
  // 320 kb/s frames without a leading info frame, repeated past 13 MiB.
  testing::TempDir tmp;
  audiotest::writeWav(tmp / "in.wav", 44100, 2, audiotest::toneFrames(44100, {{440, 20, 0.3}}));
  ASSERT_EQ(std::system(("lame --quiet -t -b 320 '" + (tmp / "in.wav") + "' '" + (tmp / "one.mp3") + "'").c_str()), 0);
  const auto one = audiotest::readAll(tmp / "one.mp3");
  std::vector<uint8_t> body;
  while (body.size() < 13u * 1024 * 1024) body.insert(body.end(), one.begin(), one.end());
  const std::string url = r.serveBytes("/big.mp3", body);

  ASSERT_OK(r.announcer->PlayRemoteURL(Context::Background(), &r.panel, {"Longo", url, "REMOTE", "", false}));

  EXPECT_THAT(r.eventNames(), ElementsAre("overlay.truncated"));
  EXPECT_EQ(r.details("overlay.truncated")["playedBytes"], kRemoteAudioLimit);
  EXPECT_EQ(r.base.events("announce.remote_cut").size(), 1u);
  ASSERT_EQ(r.base.rows().size(), 1u);
  EXPECT_EQ(r.base.rows()[0].Outcome, "COMPLETED");
}

TEST(Announcer, DuckLevelsStayWithinTheMusicsOwnLevel) {
  serverRig r;
  ASSERT_TRUE(r.started);
  r.player->SetMaster(1.0);
  const std::string clipURL = r.serveBytes("/d.mp3", toneMP3(0.1));
  auto synth = std::make_shared<fixedSynth>();
  synth->answer = {clipURL, ""};
  r.tts->SetRemote(synth);
  r.panel.voice = "voz-1";
  r.addButton("b1", "Um", toneMP3(0.1));

  enum path { desk, remote, call };
  struct Case {
    const char* name;
    path via;
    std::optional<int> button;
    int settings;
    const char* onAir;  // kind of the item on the air
    std::optional<int> spot;
    double want;
  } cases[] = {
      {"button 150", desk, 150, 30, "music", std::nullopt, 1.0},
      {"button -20", desk, -20, 30, "music", std::nullopt, 0.0},
      {"settings 150, desk", desk, std::nullopt, 150, "music", std::nullopt, 1.0},
      {"settings 150, remote", remote, std::nullopt, 150, "music", std::nullopt, 1.0},
      {"settings 150, call", call, std::nullopt, 150, "music", std::nullopt, 1.0},
      {"settings 45, call", call, std::nullopt, 45, "music", std::nullopt, 0.45},
      {"commercial without spot level", desk, 80, 30, "spot", std::nullopt, 0.0},
      {"commercial with spot level 30", remote, std::nullopt, 60, "Comercial", 30, 0.3},
      {"commercial with spot level 130", call, std::nullopt, 60, "audioads", 130, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.seen.clear();
    r.panel.buttons["b1"].info.DuckLevel = c.button;
    r.store->SetDuckLevel(c.settings);
    if (c.spot) {  // once given, a spot level stays: those cases come last
      Config patch;
      patch.SpotDuckLevel = c.spot;
      r.store->Patch(patch);
    }
    r.onAir(c.onAir);
    Result<> res;
    switch (c.via) {
      case desk:
        res = r.announcer->PlayDeskApp(Context::Background(), &r.panel, "b1", false);
        break;
      case remote:
        res = r.announcer->PlayRemoteURL(Context::Background(), &r.panel, {"A", clipURL, "REMOTE", "", false});
        break;
      case call: {
        ASSERT_OK(r.announcer->hold("Analisando pedido...", "Analisando pedido..."));
        auto spoken = r.announcer->speakLocked(Context::Background(), &r.panel, "interno",
                                               std::string("chamada ") + c.name, false, c.name, "", true);
        r.announcer->unhold();
        res = spoken ? Result<>{} : Result<>(Fail(spoken.error()));
        break;
      }
    }
    ASSERT_OK(res);
    EXPECT_NEAR(r.duckOnAir(), c.want, 1e-9);
    EXPECT_DOUBLE_EQ(r.player->DuckFactor(), 1.0);
  }
}

TEST(SpokenCall, SpeaksTheServersAudioAndRecordsIt) {
  serverRig r;
  ASSERT_TRUE(r.started);
  const auto audio = toneMP3(0.2);
  auto synth = std::make_shared<fixedSynth>();
  synth->answer = {r.serveBytes("/v.mp3", audio), md5Hex(std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size()))};
  r.tts->SetRemote(synth);
  r.panel.voice = "voz-1";
  r.panel.chime = toneMP3(0.1, 880);

  ASSERT_OK(r.announcer->hold("Analisando pedido...", "Analisando pedido..."));
  r.announcer->setItem("call", "CALL_interno");
  auto sum = r.announcer->speakLocked(Context::Background(), &r.panel, "interno", "Atenção Ana", std::nullopt,
                                      "Atenção Ana.", "{\"kind\":\"interno\"}", true);
  r.announcer->unhold();
  ASSERT_OK(sum);
  EXPECT_EQ(*sum, sha256Hex(std::string_view(reinterpret_cast<const char*>(audio.data()), audio.size())));

  EXPECT_THAT(r.stageNames(), ElementsAre("Analisando pedido...", "Gerando chamada...", "Abaixando a música",
                                          "Ding-dong", "No ar", ""));
  EXPECT_THAT(r.eventNames(), ElementsAre("call.synth_ok", "call.ok"));
  auto ok = r.details("call.synth_ok");
  EXPECT_EQ(ok["hash"], hashOf("Atenção Ana.", "voz-1", ""));
  EXPECT_EQ(ok["host"], "localhost");
  auto rows = r.base.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Kind, "call");
  EXPECT_EQ(rows[0].Source, "CALL_interno");
  EXPECT_EQ(rows[0].Filename, "Atenção Ana");
  EXPECT_EQ(rows[0].ReplayRef, "{\"kind\":\"interno\"}");
  ASSERT_EQ(r.store->History().size(), 1u);
  EXPECT_EQ(r.store->History()[0].Speech, "Atenção Ana.");
}

TEST(SpokenCall, FailuresAreLoggedAsTheCallsEnd) {
  serverRig r;
  ASSERT_TRUE(r.started);
  // No voice anywhere.
  ASSERT_OK(r.announcer->hold("Analisando pedido...", ""));
  EXPECT_THAT(r.announcer->speakLocked(Context::Background(), &r.panel, "interno", "A", std::nullopt, "a", "", true),
              FailsWithText("sem voz no servidor"));
  r.announcer->unhold();
  EXPECT_THAT(r.eventNames(), ElementsAre("call.fail"));
  EXPECT_EQ(r.details("call.fail")["durationMs"], 0);

  // The settings' voice for the kind, but no synthesis service.
  Config patch;
  patch.Voices = std::map<std::string, std::string>{{"interno", "voz-cfg"}};
  r.store->Patch(patch);
  ASSERT_OK(r.announcer->hold("Analisando pedido...", ""));
  auto res = r.announcer->speakLocked(Context::Background(), &r.panel, "interno", "B", std::nullopt, "b", "", true);
  r.announcer->unhold();
  EXPECT_THAT(res, FailsWith(ErrorCode::Unavailable));
  EXPECT_THAT(res, FailsWithText("voz do servidor: sem ligação WSS para gerar voz"));
  EXPECT_THAT(r.eventNames(), ElementsAre("call.fail", "call.synth_fail", "call.fail"));
  EXPECT_EQ(r.details("call.synth_fail")["voiceId"], "voz-cfg");
  EXPECT_TRUE(r.base.rows().empty());
  EXPECT_FALSE(r.player->Busy());
}

}  // namespace
}  // namespace radio::announcetest
