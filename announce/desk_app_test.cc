#include "announce/desk_app.h"

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "announce/desk_layout.h"
#include "announce/desk_link.h"
#include "announce/desk_view.h"
#include "internal/base/file.h"
#include "serverlink/relay_net.h"
#include "storage/radio_db_test_util.h"
#include "testing/fake_server.h"
#include "testing/result_matchers.h"
#include "testing/test_key.h"

namespace radio {
namespace {

namespace fs = std::filesystem;
using ::radio::testing::FailsWithText;

constexpr const char* kUID = "DEVICE-1";

// A desk panel over a real database and a loopback file host.
struct Rig {
  explicit Rig(bool withServer = true) {
    if (withServer) {
      started = fake.Start().has_value();
      net = std::make_shared<relayNet>(relayNetOptions{.publicDomain = "localhost", .caFile = fake.CAFile()});
    }
    open();
  }
  void open() {
    deskOptions opts;
    if (net) opts.client = net->client(kDeskFetchTimeout);
    desk = NewDeskApp(deskDir, testing::TestKey(), db, kUID, opts);
    desk->SetNotify([this] { ++fired; });
  }
  // A file on the host; its MD5.
  std::string serve(const std::string& path, const std::string& text) {
    auto added = fake.AddFile({{"path", path}, {"text", text}});
    EXPECT_TRUE(added.has_value());
    return added ? (*added)["md5"].get<std::string>() : "";
  }
  std::string url(const std::string& path) { return fake.FileURL("files", path); }
  void apply(const std::string& push) {
    ASSERT_OK(desk->Apply(Context::Background(), push));
    desk->WaitRuns();
  }
  const DeskAppButton& button(size_t i) {
    view = desk->View();
    return buttonsOf(view).at(i);
  }

  testing::FakeServer fake;
  bool started = false;
  std::shared_ptr<relayNet> net;
  testing::TempDir dir;
  std::string deskDir = dir / "deskapp";
  std::shared_ptr<RadioDB> db = dbtest::MustOpen(dir / "state");
  std::shared_ptr<DeskApp> desk;
  std::atomic<int> fired{0};
  DeskAppUI view;
};

void touch(const std::string& path, const std::string& text = "x") {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
}

TEST(DeskApply, DownloadsClipsAndChimeThenMarksButtonsReady) {
  Rig r;
  ASSERT_TRUE(r.started);
  std::string a = r.serve("/a.mp3", "clip a"), chime = r.serve("/chime.mp3", "ding dong");
  r.apply(R"({"buttons":[{"id":"b1","label":"Caixa","url":")" + r.url("/a.mp3") + R"(","checksum":")" + a +
          R"("},{"id":"b2","url":"ftp://h/x.mp3"},{"id":"b3","url":")" + r.url("/missing.mp3") +
          R"("}],"chime":{"id":"c","url":")" + r.url("/chime.mp3") + R"(","checksum":")" + chime + R"("}})");
  EXPECT_TRUE(r.button(0).Ready);
  EXPECT_FALSE(r.button(0).Failed);
  EXPECT_TRUE(r.button(1).Failed);
  EXPECT_TRUE(r.button(2).Failed);
  EXPECT_TRUE(fileOK(r.deskDir + "/buttons/b1/" + a + ".qvr"));
  EXPECT_EQ(r.desk->Sync(), (std::pair<int64_t, int64_t>{2, 4}));
  EXPECT_OK(r.desk->ClipReady("b1"));
  EXPECT_THAT(r.desk->ClipReady("b2"), FailsWithText("falha no download"));
  dlSnap snap = r.desk->CacheSnap();
  EXPECT_FALSE(snap.Active);
  EXPECT_GE(r.fired.load(), 4) << "after the push, once per button and at the end of the run";

  auto chimeReader = r.desk->OpenChime();
  ASSERT_OK(chimeReader);
  ButtonClip clip = r.desk->OpenButtonClip("b1");
  ASSERT_OK(clip.Reader);
  EXPECT_EQ(clip.Label, "Caixa");
  EXPECT_EQ(clip.Clip.ID, a);
}

TEST(DeskFetch, Failures) {
  Rig r;
  ASSERT_TRUE(r.started);
  std::string md5 = r.serve("/a.mp3", "clip a");
  ASSERT_TRUE(r.fake.AddFile({{"path", "/gone.mp3"}, {"status", 404}}));
  struct Case {
    const char* name;
    std::string url, checksum, wantText;
  } cases[] = {
      {"other scheme", "ftp://h/a.mp3", "", "url inválida"},
      {"no host", "https:///a.mp3", "", "url inválida"},
      {"not found", r.url("/gone.mp3"), "", "http 404"},
      {"wrong md5", r.url("/a.mp3"), std::string(32, '0'), ""},
  };
  for (const auto& c : cases) {
    std::string path = r.deskDir + "/buttons/t/" + clipFileName(c.checksum);
    auto res = r.desk->fetch(Context::Background(), c.url, path, c.checksum, "t");
    EXPECT_FALSE(res.has_value()) << c.name;
    if (!res && !c.wantText.empty()) {
      EXPECT_THAT(res.error().Text(), ::testing::HasSubstr(c.wantText)) << c.name;
    }
    EXPECT_FALSE(fs::exists(path)) << c.name;
  }
  // A checksum that is no MD5 is not checked.
  std::string path = r.deskDir + "/buttons/t/abc.qvr";
  EXPECT_OK(r.desk->fetch(Context::Background(), r.url("/a.mp3"), path, "abc", "t"));
  EXPECT_TRUE(fileOK(path));
  EXPECT_OK(r.desk->fetch(Context::Background(), r.url("/a.mp3"), path + "2", md5, "t"));
}

TEST(DeskFetch, EightyMebibytesIsTheLimit) {
  Rig r;
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(r.fake.AddFile({{"path", "/exact"}, {"size", kMediaContainerLimit}, {"seed", 1}}));
  ASSERT_TRUE(r.fake.AddFile({{"path", "/over"}, {"size", kMediaContainerLimit + 1}, {"seed", 1}}));
  EXPECT_OK(r.desk->fetch(Context::Background(), r.url("/exact"), r.deskDir + "/buttons/b/e.qvr", "e", "b-e"));
  EXPECT_FALSE(r.desk->fetch(Context::Background(), r.url("/over"), r.deskDir + "/buttons/b/o.qvr", "o", "b-o"));
  EXPECT_FALSE(fs::exists(r.deskDir + "/buttons/b/o.qvr"));
}

TEST(DeskApply, AChangedChecksumRemovesTheButtonFolderAndChangedVariantsDoNot) {
  Rig r(false);
  r.apply(R"({"buttons":[{"id":"b1","checksum":"aaa"},{"id":"b2","checksum":"bbb","variants":[{"checksum":"v1"}]},
      {"id":"gone","checksum":"ccc"},{"id":"gone-empty"}],"chime":{"id":"c","checksum":"ch"}})");
  for (const char* p : {"buttons/b1/aaa.qvr", "buttons/b2/v1.qvr", "buttons/gone/ccc.qvr",
                        "buttons/gone-empty/nocheck.qvr", "chime/c/ch.qvr"}) {
    touch(r.deskDir + "/" + p);
  }
  r.apply(R"({"buttons":[{"id":"b1","checksum":"AAB"},{"id":"b2","checksum":"bbb","variants":[{"checksum":"v2"}]}],
      "chime":{"id":"c","checksum":"ch2"}})");
  EXPECT_FALSE(fs::exists(r.deskDir + "/buttons/b1"));
  EXPECT_TRUE(fs::exists(r.deskDir + "/buttons/b2/v1.qvr"));
  EXPECT_FALSE(fs::exists(r.deskDir + "/buttons/gone"));
  EXPECT_TRUE(fs::exists(r.deskDir + "/buttons/gone-empty")) << "a button without checksum keeps its folder";
  EXPECT_FALSE(fs::exists(r.deskDir + "/chime/c"));
}

TEST(DeskApply, PruningAnIdWithANulNeverReachesTheDeskFolder) {
  Rig r(false);
  const std::string nul("\0", 1);
  r.apply(R"({"buttons":[{"id":"\u0000","checksum":"aaa"},{"id":"keep","checksum":"k"}],
      "chime":{"id":"\u0000","checksum":"c"}})");
  touch(r.deskDir + "/buttons/keep/k.qvr");
  touch(r.deskDir + "/buttons/_/aaa.qvr");
  touch(r.deskDir + "/chime/other/c.qvr");
  touch(r.deskDir + "/keepme");
  r.apply(R"({"buttons":[{"id":"keep","checksum":"k"}]})");
  EXPECT_FALSE(fs::exists(r.deskDir + "/buttons/_")) << "the NUL id's own folder goes";
  EXPECT_TRUE(fs::exists(r.deskDir + "/buttons/keep/k.qvr"));
  EXPECT_TRUE(fs::exists(r.deskDir + "/chime/other/c.qvr"));
  EXPECT_TRUE(fs::exists(r.deskDir + "/keepme"));
}

TEST(DeskApply, EveryButtonFolderStaysInsideTheButtonsFolder) {
  Rig r(false);
  for (std::string id : {std::string(""), std::string(" "), std::string("."), std::string(".."),
                         std::string("../.."), std::string("/"), std::string("\\..\\"), std::string("\0", 1),
                         std::string("a\0/..", 5), std::string("\n"), std::string("\t..\t")}) {
    EXPECT_TRUE(directlyInside(r.desk->buttonDir(id), r.deskDir + "/buttons")) << '"' << id << '"';
    EXPECT_TRUE(directlyInside(r.desk->chimeDir(id), r.deskDir + "/chime")) << '"' << id << '"';
    EXPECT_TRUE(directlyInside(r.desk->clipPath(id, DeskAppClip{.Checksum = id}), r.desk->buttonDir(id)));
  }
}

TEST(DeskApply, AWrongTypedPushKeepsTheModelAndTheSnapshot) {
  Rig r(false);
  r.apply(R"({"buttons":[{"id":"b1"}],"deskRequests":true})");
  auto before = r.db->Server().GetSnapshot("deskAppUI");
  ASSERT_TRUE(before.has_value());
  int fired = r.fired;
  EXPECT_FALSE(r.desk->Apply(Context::Background(), R"({"buttons":"b1"})").has_value());
  EXPECT_EQ(r.fired, fired);
  EXPECT_EQ(r.button(0).ID, "b1");
  EXPECT_TRUE(r.desk->DeskRequests());
  EXPECT_EQ(r.db->Server().GetSnapshot("deskAppUI")->Payload, before->Payload);
}

TEST(DeskRestore, TheSnapshotComesBackWithDeskRequestsOff) {
  Rig r(false);
  r.apply(R"({"buttons":[{"id":"b1","checksum":"aaa"}],"deskRequests":true,
      "hidTriggers":[{"vid":"46d","pid":"c31c","key":"A","buttonId":"b1"}]})");
  touch(r.deskDir + "/buttons/b1/aaa.qvr");
  r.desk.reset();
  r.open();
  EXPECT_FALSE(r.desk->DeskRequests());
  EXPECT_TRUE(r.button(0).Ready);
  EXPECT_EQ(r.desk->HidTriggers().size(), 1u);

  // A snapshot stored for another device is not this shop's panel.
  ASSERT_OK(r.db->Server().PutSnapshot("deskAppUI", "", R"({"buttons":[{"id":"x"}]})", "OTHER"));
  r.desk.reset();
  r.open();
  EXPECT_FALSE(r.desk->View().Available);
}

TEST(DeskClips, RotationAndDamagedFiles) {
  Rig r(false);
  r.apply(R"({"buttons":[{"id":"b","variants":[{"id":"A","checksum":"ca"},{"id":"B","checksum":"cb"},
      {"id":"C","checksum":"cc"}]},{"id":"one","checksum":"o"}]})");
  // Real containers so that they verify.
  fs::create_directories(r.deskDir + "/buttons/b");
  fs::create_directories(r.deskDir + "/buttons/one");
  for (const char* name : {"ca", "cb", "cc"}) {
    const std::string audio = std::string("audio ") + name;
    BytesReader body(audio);
    ASSERT_OK(writeContainer(r.deskDir + "/buttons/b/" + name + ".qvr", body, testing::TestKey(), "",
                             identityFromFile(0, name, name, ""), kMediaContainerLimit));
  }
  BytesReader body("one");
  ASSERT_OK(writeContainer(r.deskDir + "/buttons/one/o.qvr", body, testing::TestKey(), "",
                           identityFromFile(0, "o", "o", ""), kMediaContainerLimit));
  EXPECT_EQ(r.desk->OpenButtonClip("b").Clip.ID, "A") << "nothing played yet";
  struct Case {
    std::string last, want;
  } cases[] = {{"A", "B"}, {"B", "C"}, {"C", "A"}, {"gone", "A"}};
  for (const auto& c : cases) {
    r.desk->RememberClipPick("b", c.last);
    ButtonClip got = r.desk->OpenButtonClip("b");
    ASSERT_OK(got.Reader);
    EXPECT_EQ(got.Clip.ID, c.want) << "after " << c.last;
  }
  r.desk->RememberClipPick("one", "whatever");
  EXPECT_EQ(r.desk->OpenButtonClip("one").Clip.ID, "o");

  // A damaged file is removed when opened; the button keeps its other clips.
  touch(r.deskDir + "/buttons/b/cb.qvr", "garbage that is no container");
  r.desk->RememberClipPick("b", "A");
  ButtonClip bad = r.desk->OpenButtonClip("b");
  EXPECT_FALSE(bad.Reader.has_value());
  EXPECT_EQ(bad.Clip.ID, "B");
  EXPECT_FALSE(fs::exists(r.deskDir + "/buttons/b/cb.qvr"));
  EXPECT_TRUE(r.button(0).Ready);

  touch(r.deskDir + "/buttons/one/o.qvr", "garbage");
  EXPECT_FALSE(r.desk->OpenButtonClip("one").Reader.has_value());
  EXPECT_FALSE(r.button(1).Ready);
  EXPECT_TRUE(r.button(1).Failed);
  EXPECT_THAT(r.desk->ClipReady("one"), FailsWithText("falha no download"));
}

TEST(DeskClips, RefusalsBeforeAnyFileIsOpened) {
  Rig r(false);
  r.apply(R"({"buttons":[{"id":"off","enabled":false,"checksum":"x"},{"id":"empty"},{"id":"wait","url":"ftp://x"}],
      "chime":{"url":"https://h/c.mp3"}})");
  EXPECT_THAT(r.desk->OpenButtonClip("nope").Reader, FailsWithText("botão desconhecido"));
  EXPECT_THAT(r.desk->OpenButtonClip("off").Reader, FailsWithText("botão desligado"));
  EXPECT_THAT(r.desk->OpenButtonClip("empty").Reader, FailsWithText("botão sem áudio"));
  EXPECT_THAT(r.desk->OpenChime(), FailsWithText("sem ding-dong"));
  touch(r.deskDir + "/buttons/off/x.qvr");
  EXPECT_THAT(r.desk->ClipReady("off"), FailsWithText("botão desligado"));
  EXPECT_THAT(r.desk->ClipReady("nope"), FailsWithText("botão desconhecido"));
}

TEST(DeskView, SwitchedOffButtonsAndCalls) {
  Rig r(false);
  r.apply(R"({"buttons":[{"id":"b1","url":"https://h/1"},{"id":"b2","enabled":false}],"buttonsEnabled":false,
      "chime":{"id":"c","url":"https://h/c"},"calls":["interno","livre"],"callsEnabled":false,
      "hidTriggers":[{"vid":"1","pid":"2","key":"A","buttonId":"b1"}]})");
  DeskAppUI v = r.desk->View();
  EXPECT_TRUE(buttonsOf(v).empty());
  EXPECT_TRUE(v.HidTriggers.empty());
  EXPECT_FALSE(toJSON(v).contains("hidTriggers"));
  EXPECT_FALSE(v.Modules.Alertas);
  EXPECT_FALSE(v.Modules.Colaborador);
  EXPECT_FALSE(v.AvisoPlayOnce);
  EXPECT_TRUE(v.Calls->empty());
  EXPECT_EQ(r.desk->Sync(), (std::pair<int64_t, int64_t>{0, 1})) << "only the chime counts";
  EXPECT_FALSE(r.desk->AllowsCall("interno"));
  EXPECT_EQ(r.desk->HidTriggers().size(), 1u) << "the model keeps its triggers";

  r.apply(R"({"buttons":[{"id":"b1"},{"id":"b2","enabled":false}],"calls":["interno","estacionamento"]})");
  v = r.desk->View();
  ASSERT_EQ(buttonsOf(v).size(), 1u);
  EXPECT_EQ(buttonsOf(v)[0].ID, "b1");
  EXPECT_EQ(v.Modules, (DeskModules{.Alertas = true, .Colaborador = true, .Veiculo = true}));
}

TEST(DeskView, ModulesAndNoticesPlayedOnce) {
  struct Case {
    const char* push;
    DeskModules modules;
    bool once;
  } cases[] = {
      {R"({"available":true,"calls":["livre"]})", {}, true},
      {R"({"available":true,"calls":["livre"],"callsEnabled":false})", {}, false},
      {R"({"available":false,"calls":["interno"],"avisosEnabled":true,"ofertaEnabled":true})",
       {.Oferta = true, .Avisos = true}, true},
      {R"({"available":true,"calls":["Interno"," estacionamento"]})", {}, false},
  };
  for (const auto& c : cases) {
    Rig r(false);
    r.apply(c.push);
    DeskAppUI v = r.desk->View();
    EXPECT_EQ(v.Modules, c.modules) << c.push;
    EXPECT_EQ(v.AvisoPlayOnce, c.once) << c.push;
  }
}

TEST(DeskView, ListsMergeLearnedValuesAndFormsAreCompleted) {
  Rig r(false);
  ASSERT_OK(r.db->Learned().LearnList("setor", "Frios"));
  ASSERT_OK(r.db->Learned().LearnList("cor", "azul"));
  r.apply(R"({"available":true,"lists":{"setor":["Padaria","frios "]},
      "callForms":{"aniversario":{"template":"Parabéns {nome}"}}})");
  ASSERT_OK(r.db->Learned().LearnList("setor", "Açougue"));
  ASSERT_OK(r.db->Learned().LearnList("setor", " padaria"));
  DeskAppUI v = r.desk->View();
  EXPECT_EQ(v.Lists->at("setor"), (std::vector<std::string>{"Padaria", "frios ", "açougue"}));
  EXPECT_EQ(v.Lists->at("cor"), std::vector<std::string>{"azul"});
  EXPECT_FALSE(v.ServerLists.contains("cor"));
  EXPECT_EQ(r.desk->ServerLists(), v.ServerLists);
  ASSERT_TRUE(v.CallForms.has_value());
  for (const char* kind : {"aniversario", "interno", "estacionamento", "livre"}) {
    EXPECT_TRUE(v.CallForms->contains(kind)) << kind;
  }
  EXPECT_EQ(v.CallForms->at("interno"), defaultCallForm("interno"));
}

TEST(DeskView, CallsAndDeskRequests) {
  Rig r(false);
  r.apply(R"({"available":true,"calls":["interno"],"deskRequests":true})");
  EXPECT_TRUE(r.desk->AllowsCall(" interno "));
  EXPECT_FALSE(r.desk->AllowsCall("INTERNO"));
  EXPECT_FALSE(r.desk->AllowsCall("estacionamento"));
  EXPECT_TRUE(r.desk->DeskRequests());
  int fired = r.fired;
  r.desk->ClearDeskRequests();
  EXPECT_FALSE(r.desk->DeskRequests());
  EXPECT_EQ(r.fired, fired + 1);
  r.desk->ClearDeskRequests();
  EXPECT_EQ(r.fired, fired + 1) << "no change, no notice";
}

TEST(DeskView, ReadinessWhileDownloading) {
  Rig r(false);
  // Applied without a run finishing: nothing on disk, nothing failed yet.
  r.apply(R"({"buttons":[{"id":"b","checksum":"abc"}]})");
  EXPECT_THAT(r.desk->ClipReady("b"), FailsWithText("arquivo baixando"));
  // A clip with a checksum and no URL is downloaded by no run, yet plays
  // when its file is there.
  touch(r.deskDir + "/buttons/b/abc.qvr");
  EXPECT_OK(r.desk->ClipReady("b"));
  EXPECT_EQ(r.desk->Sync(), (std::pair<int64_t, int64_t>{0, 0}));
}

}  // namespace
}  // namespace radio

namespace radio {
namespace {

TEST(DeskLinkStatus, EnabledButtonsAndTheCallKeysOfTheView) {
  auto ui = parseDeskAppUI(R"({"buttons":[{"id":"b1","label":"Caixa","group":"g","imageUrl":"https://i/x.png",
      "imageChecksum":"AB","url":"https://h/1"},{"id":"b2","enabled":false}],"voice":{"voiceId":"v","name":"Ana"},
      "lists":{"setor":["Padaria"]}})");
  ASSERT_OK(ui);
  nlohmann::json keys = deskStatusKeys(visibleDeskApp(*ui));
  EXPECT_EQ(keys["buttons"], nlohmann::json::parse(R"([{"id":"b1","label":"Caixa","ready":false,"group":"g",
      "imageUrl":"https://i/x.png","imageChecksum":"ab"}])"));
  EXPECT_EQ(keys["calls"], nlohmann::json::parse(R"(["interno","estacionamento","livre"])"));
  EXPECT_EQ(keys["voice"], nlohmann::json::parse(R"({"voiceId":"v","name":"Ana"})"));
  EXPECT_EQ(keys["lists"], nlohmann::json::parse(R"({"setor":["Padaria"]})"));
  EXPECT_TRUE(keys["callForms"].is_null());
  EXPECT_EQ(deskStatusKeys(DeskAppUI{})["buttons"], nlohmann::json::array());
}

}  // namespace
}  // namespace radio
