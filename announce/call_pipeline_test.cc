#include "announce/call_pipeline.h"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "announce/announce_rig_test.h"
#include "storage/digest.h"
#include "testing/result_matchers.h"

namespace radio::announcetest {
namespace {

using ::radio::testing::FailsWith;
using ::radio::testing::FailsWithText;
using ::testing::ElementsAre;

// The server's voice over the fake file host, and its rewrite as scripted.
struct callRig : rig {
  testing::FakeServer fake;
  bool started = fake.Start().has_value();
  testing::TempDir files;
  std::vector<uint8_t> audio = toneMP3(0.2);
  std::vector<std::string> rewriteAsked;
  rewriteAnswer answer;
  std::vector<std::string> sent;
  callServices s;

  struct synth : synthRemote {
    Result<synthAudio> SynthCall(const Context&, std::string_view, std::string_view, std::string_view) override {
      if (fail) return Fail(*fail);
      return answer;
    }
    synthAudio answer;
    std::optional<Error> fail;
  };
  std::shared_ptr<synth> voice = std::make_shared<synth>();

  callRig() {
    useServer(fake);
    std::ofstream(files / "v.mp3", std::ios::binary)
        .write(reinterpret_cast<const char*>(audio.data()), static_cast<std::streamsize>(audio.size()));
    EXPECT_TRUE(fake.AddFile({{"path", "/v.mp3"}, {"file", files / "v.mp3"}}));
    voice->answer = {fake.FileURL("files", "/v.mp3"), ""};
    tts->SetRemote(voice);
    panel.voice = "voz-1";
    panel.server = {{"setor", {"Padaria", "Açougue"}}};
    panel.merged = panel.server;
    panel.buildCall = [this](std::string_view kind, const callValueMap& v) {
      std::string key = callPickKey(kind, v);
      int prev = panel.callPicks.contains(key) ? panel.callPicks[key] : -1;
      return buildCallResult(kind, v, prev, resolveCallForm(kind, nullptr));
    };
    s.player = player;
    s.store = store;
    s.announcer = announcer;
    s.rdb = base.db;
    s.desk = &panel;
    s.installPath = base.dir.Path();
    s.rewrite = [this](const Context&, std::string_view kind, std::string_view draft, const callValues& v) {
      rewriteAsked.push_back(std::string(kind) + ":" + std::string(draft) + ":" + v.at("kind"));
      return answer;
    };
    s.sendLearn = [this](std::string_view list, std::string_view value) {
      sent.push_back(std::string(list) + "=" + std::string(value));
    };
  }
  nlohmann::json submit() { return details("call.submit"); }
};

const callValueMap kAna{{"genero", "Feminino"}, {"funcionario", " Ana "}, {"setor", "Padaria"}};

TEST(AnnounceCall, OfflineCallIsSpokenAsDrafted) {
  callRig r;
  ASSERT_TRUE(r.started);
  r.s.rewrite = nullptr;  // no session

  auto got = announceCall(r.s, "interno", kAna, std::nullopt);
  ASSERT_OK(got);
  EXPECT_EQ(got->text, "Atenção funcionária Ana, favor comparecer à padaria.");
  EXPECT_EQ(got->audioSHA256,
            sha256Hex(std::string_view(reinterpret_cast<const char*>(r.audio.data()), r.audio.size())));
  EXPECT_THAT(r.stageNames(), ElementsAre("Analisando pedido...", "Gerando chamada...", "Abaixando a música",
                                          "No ar", ""));
  EXPECT_THAT(r.eventNames(), ElementsAre("call.submit", "call.synth_ok", "call.ok"));
  auto submit = r.submit();
  EXPECT_EQ(submit["rewritten"], false);
  EXPECT_EQ(submit["draft"], "Atenção funcionária Ana, favor comparecer ao setor de Padaria.");
  EXPECT_EQ(submit["values"]["funcionario"], " Ana ");
  EXPECT_EQ(submit["voiceId"], "voz-1");
  EXPECT_EQ(submit["typed"], nlohmann::json::array());
  auto rows = r.base.rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ReplayRef, callReplayRef("interno", kAna));
  EXPECT_EQ(r.panel.callPicks["interno:f"], 0);
  EXPECT_FALSE(r.player->Busy());
}

TEST(AnnounceCall, ServerRewriteIsJudgedBeforeItIsSpoken) {
  struct Case {
    std::string name;
    rewriteAnswer answer;
    std::string wantText;  // "" for a refusal
    std::string wantEvent;
  } cases[] = {
      {"accepted", {"Ana, à padaria por favor.", "Ana, à padaria por favor.", true, false}, "Ana, à padaria por favor.",
       "call.submit"},
      {"unavailable", {"x", "x", false, false}, "Atenção funcionária Ana, favor comparecer à padaria.", "call.submit"},
      {"blocked", {"", "", false, true}, "", "call.blocked"},
      {"gender changed", {"Funcionário Ana", "Atenção funcionário Ana", true, false}, "", "call.rewrite_fail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    callRig r;
    ASSERT_TRUE(r.started);
    r.answer = c.answer;
    auto got = announceCall(r.s, "interno", kAna, false);
    ASSERT_EQ(r.rewriteAsked.size(), 1u);
    EXPECT_EQ(r.rewriteAsked[0], "interno:Atenção funcionária Ana, favor comparecer ao setor de Padaria.:interno");
    if (c.wantText.empty()) {
      EXPECT_THAT(got, FailsWith(ErrorCode::Invalid));
      EXPECT_THAT(got, FailsWithText("texto recusado"));
      EXPECT_THAT(r.eventNames(), ElementsAre(c.wantEvent));
      EXPECT_TRUE(r.base.rows().empty());
    } else {
      ASSERT_OK(got);
      EXPECT_EQ(got->text, c.wantText);
      EXPECT_EQ(r.submit()["rewritten"], c.answer.OK);
    }
    EXPECT_FALSE(r.player->Busy());
    EXPECT_EQ(r.announcer->Stage(), "");
  }
}

TEST(AnnounceCall, OfflineMarkerSkipsTheRewrite) {
  callRig r;
  ASSERT_TRUE(r.started);
  std::ofstream(r.base.dir / "tts_offline.marker") << "";
  ASSERT_OK(announceCall(r.s, "interno", kAna, std::nullopt));
  EXPECT_TRUE(r.rewriteAsked.empty());
  EXPECT_EQ(r.submit()["rewritten"], false);
  EXPECT_EQ(r.submit()["offline"], true);
}

TEST(AnnounceCall, RefusedBeforeTheAir) {
  callRig r;
  ASSERT_TRUE(r.started);
  r.panel.refusedCalls = {"estacionamento"};
  EXPECT_THAT(announceCall(r.s, "estacionamento", {}, std::nullopt), FailsWithText("chamada desligada"));
  auto empty = announceCall(r.s, "interno", {{"genero", "outro"}, {"funcionario", "Ana"}, {"setor", "x"}}, std::nullopt);
  EXPECT_THAT(empty, FailsWith(ErrorCode::Invalid));
  EXPECT_THAT(empty, FailsWithText("preencha os campos"));
  ASSERT_TRUE(r.player->TryBusy());
  EXPECT_THAT(announceCall(r.s, "interno", kAna, std::nullopt), FailsWith(ErrorCode::Busy));
  r.player->SetBusy(false);
  EXPECT_TRUE(r.events().empty());
  EXPECT_TRUE(r.rewriteAsked.empty());
}

TEST(AnnounceCall, TypedSectorIsLearnedOnceAndToldToTheServerEachTime) {
  callRig r;
  ASSERT_TRUE(r.started);
  callValueMap v{{"genero", "m"}, {"funcionario", "Rui"}, {"setor", "Hortifruti"}};
  ASSERT_OK(announceCall(r.s, "interno", v, std::nullopt));
  EXPECT_EQ(r.submit()["typed"], nlohmann::json::array({"setor"}));
  v["setor"] = "hortifruti";
  ASSERT_OK(announceCall(r.s, "interno", v, std::nullopt));

  auto names = r.eventNames();
  EXPECT_EQ(std::count(names.begin(), names.end(), "list.learn"), 1);
  EXPECT_THAT(r.sent, ElementsAre("setor=hortifruti", "setor=hortifruti"));
  EXPECT_EQ(r.panel.fired, 1);
  EXPECT_THAT(r.base.db->Learned().LearnedLists()["setor"], ElementsAre("hortifruti"));
}

TEST(AnnounceCall, FailedSpeakingNeitherRotatesNorLearns) {
  callRig r;
  ASSERT_TRUE(r.started);
  r.voice->fail = Error("falha a gerar voz");
  callValueMap v{{"genero", "m"}, {"funcionario", "Rui"}, {"setor", "Hortifruti"}};
  auto got = announceCall(r.s, "interno", v, std::nullopt);
  EXPECT_THAT(got, FailsWith(ErrorCode::Unavailable));
  EXPECT_TRUE(r.panel.callPicks.empty());
  EXPECT_TRUE(r.sent.empty());
  EXPECT_TRUE(r.base.db->Learned().LearnedLists().empty());
  EXPECT_FALSE(r.player->Busy());
}

}  // namespace
}  // namespace radio::announcetest
