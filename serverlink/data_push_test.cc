// Data pushes through the dispatcher into a real database, catalog and
// programme hub, with media fetched over real TLS from the loopback file
// host.


#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "playback/programhub.h"
#include "serverlink/data_payload.h"
#include "serverlink/radio_sync.h"
#include "serverlink/radio_sync_peer_test.h"
#include "serverlink/restore.h"
#include "storage/digest.h"
#include "storage/radio_db_test_util.h"
#include "testing/fake_server.h"
#include "testing/log_capture.h"
#include "testing/result_matchers.h"
#include "testing/test_key.h"

namespace radio {
namespace {


constexpr const char* kUID = "AB12-CD34";

// Records what the session writes; the socket's other side is not needed to
// show what the dispatcher sends.
class recordingConn : public wsConn {
public:
  Result<> WriteText(std::string_view text) override {
    std::lock_guard lock(mu);
    sent.push_back(nlohmann::json::parse(text));
    return {};
  }
  Result<> WritePing(std::string_view, Duration) override { return {}; }
  Result<std::string> ReadMessage() override { return Fail("closed"); }
  void SetReadDeadline(Clock::time_point) override {}
  void SetPongHandler(std::function<Result<>(std::string_view)>) override {}
  void Close() override {}
  const std::string& URL() const override { return url; }

  std::vector<std::string> types() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& m : sent) {
      std::string t = m.value("type", "");
      if (t == "getData") t += ":" + m.value("endpoint", "");
      out.push_back(t);
    }
    return out;
  }

  std::mutex mu;
  std::vector<nlohmann::json> sent;
  std::string url = "wss://localhost/ws";
};

struct Rig {
  testing::FakeServer fake;
  bool started = fake.Start().has_value();
  testing::TempDir dir;
  std::shared_ptr<RadioDB> db;
  std::shared_ptr<Catalog> catalog;
  std::shared_ptr<ProgramHub> hub = NewProgramHub();
  RadioLog trace = *NewRadioLog(dir.Path(), kUID);
  std::shared_ptr<relayNet> net =
      std::make_shared<relayNet>(relayNetOptions{.publicDomain = "localhost", .caFile = fake.CAFile()});
  std::unique_ptr<RadioSync> rs;
  std::shared_ptr<recordingConn> conn = std::make_shared<recordingConn>();
  CancelFunc cancel;
  Context ctx = Context::Background();

  Rig() { open(); }
  ~Rig() { close(); }

  void open() {
    db = dbtest::MustOpen(dir / "state");
    db->SetDeviceUID(kUID);
    catalog = NewCatalog(dir / "media", testing::TestKey(), db);
    rs = std::make_unique<RadioSync>(kUID, catalog, hub, db, nullptr, nullptr, nullptr, trace,
                                     linkOptions{.net = net});
    std::tie(ctx, cancel) = WithCancel(Context::Background());
  }
  void close() {
    cancel();
    rs.reset();
    db->Close();
  }

  Result<> push(const std::string& endpoint, const nlohmann::json& data) {
    nlohmann::json m = {{"type", "data"}, {"endpoint", endpoint}, {"data", data}};
    return rs->handle(ctx, conn, m.dump());
  }
  // A generated file on the host under /media/<id>.mp3, listed with its MD5.
  nlohmann::json media(int id, const std::string& kind = "music", int64_t size = 2000) {
    const std::string path = "/media/" + std::to_string(id) + ".mp3";
    auto added = fake.AddFile({{"path", path}, {"size", size}, {"seed", id}});
    return {{"id", id},
            {"kind", kind},
            {"filename", std::to_string(id) + ".mp3"},
            {"url", fake.FileURL("files", path)},
            {"checksum", added ? (*added)["md5"].get<std::string>() : ""}};
  }
  std::string md5(int id) { return media(id)["checksum"].get<std::string>(); }
  // Paths the file host was asked for, in order.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    for (const auto& rec : fake.Kind("http")) out.push_back(rec.value("path", ""));
    return out;
  }
  void waitDownloads() { RadioSyncTestPeer::WaitDownloads(*rs); }
  size_t hubMedia() {
    auto s = hub->Snapshot();
    return s.media ? s.media->size() : 0;
  }
};

TEST(DataPush, InvalidFilesPushIsRefusedWholeWithoutAnyRequest) {
  Rig r;
  ASSERT_TRUE(r.started);
  auto badChecksum = r.media(2);
  badChecksum["checksum"] = "0123456789abcdef0123456789abcde";  // 31 digits
  auto idZero = r.media(3);
  idZero["id"] = 0;
  for (const auto& bad : {badChecksum, idZero}) {
    ASSERT_TRUE(r.push("files", {{"items", {r.media(1), bad}}}));
  }
  // A fallback list is held to the same test.
  ASSERT_TRUE(r.push("files", {{"items", nlohmann::json::array()}, {"files", {r.media(1), idZero}}}));
  r.waitDownloads();
  EXPECT_TRUE(r.requests().empty());
  EXPECT_FALSE(r.db->Server().GetSnapshot("files"));
  EXPECT_EQ(r.hubMedia(), 0u);
  EXPECT_FALSE(r.catalog->Has(1, r.md5(1)));
}

TEST(DataPush, AnObjectPayloadIsStoredAndHashedAsTheBytesSent) {
  Rig r;
  const std::string payload = "{\"playlists\": [ ],\n \"b\":\"\", \"a\":1}";
  const std::string message = R"({"type":"data","endpoint":"playlist","data":)" + payload + "}";
  ASSERT_TRUE(r.rs->handle(r.ctx, r.conn, message));
  auto snap = r.db->Server().GetSnapshot("playlist");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->Payload, payload);
  EXPECT_EQ(snap->Hash, md5Hex(payload));
  EXPECT_EQ(ReadFile(r.trace.Dir() + "/wss-playlist.json").value_or(""), payload);
}

TEST(DataPush, ConfigForAnotherCaseOfTheUIDIsRefused) {
  Rig r;
  ASSERT_TRUE(r.push("config", {{"player", {{"uuid", "ab12-cd34"}, {"lojaId", 4}}}}));
  EXPECT_FALSE(r.db->Server().GetSnapshot("config"));
  EXPECT_EQ(r.db->Server().LoadServerIdentity().StoreID, 0);
  ASSERT_TRUE(r.push("config", {{"player", {{"uuid", kUID}, {"lojaId", 4}}}, {"cadence", "MMC"}}));
  EXPECT_TRUE(r.db->Server().GetSnapshot("config"));
  EXPECT_EQ(r.db->Server().LoadServerIdentity().StoreID, 4);
  EXPECT_EQ(r.hub->Snapshot().cadence.Pattern(), "MMC");
}

TEST(DataPush, FilesAreFetchedOnceEachAndOnlyCacheableKinds) {
  Rig r;
  ASSERT_TRUE(r.started);
  nlohmann::json items = {r.media(1), r.media(2, " MUSIC "), r.media(3, "jingle"), r.media(4, "spot"), r.media(1)};
  // Sent wrapped in a string: handled like the object itself.
  ASSERT_TRUE(r.push("files", nlohmann::json({{"items", items}}).dump()));
  r.waitDownloads();
  auto reqs = r.requests();
  std::sort(reqs.begin(), reqs.end());
  EXPECT_EQ(reqs, (std::vector<std::string>{"/media/1.mp3", "/media/2.mp3", "/media/4.mp3"}));
  EXPECT_TRUE(r.catalog->Has(4, r.md5(4)));
  EXPECT_EQ(r.hubMedia(), 5u);
  auto snap = r.db->Server().GetSnapshot("files");
  ASSERT_TRUE(snap);
  EXPECT_EQ(nlohmann::json::parse(snap->Payload), nlohmann::json({{"items", items}}));
  EXPECT_EQ(nlohmann::json::parse(ReadFile(r.trace.Dir() + "/wss-files.json").value_or("")), nlohmann::json({{"items", items}}));

  dlSnap inv = r.rs->Inventory();
  EXPECT_EQ(inv.Done, 4);
  EXPECT_EQ(inv.Total, 4);

  // The same list again: nothing fetched, the run still ends in cache.done.
  ASSERT_TRUE(r.push("files", {{"items", items}}));
  r.waitDownloads();
  EXPECT_EQ(r.requests().size(), 3u);
  std::string jsonl = ReadFile(r.trace.Dir() + "/session.jsonl").value_or("");
  EXPECT_NE(jsonl.find(R"("alreadyCached":4,"catalog":3,"downloaded":0,"event":"cache.done","failed":0)"),
            std::string::npos)
      << jsonl;
}

TEST(DataPush, FileWithWrongMD5IsFetchedAgainByTheNextPush) {
  Rig r;
  ASSERT_TRUE(r.started);
  auto wrong = r.media(5);
  const std::string right = wrong["checksum"];
  const std::string other = r.md5(6);
  wrong["checksum"] = other;
  ASSERT_TRUE(r.push("files", {{"items", {wrong}}}));
  r.waitDownloads();
  EXPECT_EQ(r.rs->cacheFailures(), 1);
  ASSERT_TRUE(r.push("files", {{"items", {wrong}}}));
  r.waitDownloads();
  EXPECT_EQ(r.requests().size(), 2u);
  EXPECT_EQ(r.rs->CacheSnap().Fail, 1);
  bool sawEvent = false;
  for (const AppEventRow& e : r.db->Queues().ListAppEvents()) {
    if (e.Event == "download.fail") {
      sawEvent = true;
      EXPECT_EQ(e.Message, "MD5 mismatch: want " + other + " got " + right);
    }
  }
  EXPECT_TRUE(sawEvent);
}

TEST(DataPush, MissingFileReportsTheStatusLine) {
  Rig r;
  ASSERT_TRUE(r.started);
  auto missing = r.media(8);
  missing["url"] = r.fake.FileURL("files", "/gone/8.mp3");
  ASSERT_TRUE(r.push("files", {{"items", {missing}}}));
  r.waitDownloads();
  std::string jsonl = ReadFile(r.trace.Dir() + "/session.jsonl").value_or("");
  EXPECT_NE(jsonl.find(R"("error":"http 404 Not Found","event":"cache.fail","filename":"8.mp3","id":8)"),
            std::string::npos)
      << jsonl;
}

TEST(DataPush, EmptyListKeepsTheLastGoodOne) {
  Rig r;
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(r.push("files", {{"items", {r.media(1)}}}));
  ASSERT_TRUE(r.push("playlist", {{"playlists", {{{"id", 7}}}}}));
  r.waitDownloads();
  ASSERT_TRUE(r.push("files", {{"items", nlohmann::json::array()}}));
  ASSERT_TRUE(r.push("playlist", {{"playlists", nlohmann::json::array()}}));
  EXPECT_EQ(r.hubMedia(), 1u);
  EXPECT_EQ(parseFiles(r.db->Server().GetSnapshot("files")->Payload)->size(), 1u);
  EXPECT_EQ(parsePlaylists(r.db->Server().GetSnapshot("playlist")->Payload)->size(), 1u);
}

TEST(DataPush, UndecodablePlaylistIsAnErrorAndStoresNothing) {
  Rig r;
  auto res = r.push("playlist", {{"playlists", {{{"id", "seven"}}}}});
  EXPECT_FALSE(res);
  EXPECT_FALSE(r.db->Server().GetSnapshot("playlist"));
}

TEST(DataPush, PlaylistStartsTheProgramme) {
  Rig r;
  int started = 0;
  r.rs->SetOnProgram([&] { ++started; });
  ASSERT_TRUE(r.push("playlist", {{"playlists", {{{"id", 7}, {"templates", {{{"id", 1}}, {{"id", 2}}}}}}}}));
  EXPECT_EQ(started, 1);
  std::string jsonl = ReadFile(r.trace.Dir() + "/session.jsonl").value_or("");
  EXPECT_NE(jsonl.find(R"("event":"wss.playlist","ids":["7"],)"), std::string::npos) << jsonl;
  EXPECT_NE(jsonl.find(R"("playlists":1,"templates":2)"), std::string::npos) << jsonl;
}

TEST(DataPush, ConfigRebindingForgetsTheOldStoreAndAsksForTheNewOnesData) {
  Rig r;
  ASSERT_TRUE(r.push("config", {{"player", {{"uuid", kUID}, {"lojaId", 4}, {"redeId", 2}}}}));
  // First binding: the store's data is asked for.
  EXPECT_EQ(r.conn->types(), (std::vector<std::string>{"getData:playlist", "getData:files",
                                                       "getData:desktopBranding", "getDeskAppUI", "heartbeat"}));
  ASSERT_TRUE(r.push("playlist", {{"playlists", {{{"id", 7}}}}}));
  r.conn->sent.clear();
  ASSERT_TRUE(r.push("config", {{"player", {{"uuid", kUID}, {"lojaId", 4}, {"lojaName", "Centro"}, {"redeId", 2}}}}));
  EXPECT_TRUE(r.conn->types().empty());
  EXPECT_EQ(r.db->Server().LoadServerIdentity().StoreName, "Centro");

  ASSERT_TRUE(r.push("config", {{"player", {{"uuid", kUID}, {"lojaId", 5}, {"redeId", 2}}}}));
  EXPECT_FALSE(r.db->Server().GetSnapshot("playlist"));
  EXPECT_FALSE(r.db->Server().GetSnapshot("config"));  // cleared after it was stored
  EXPECT_EQ(r.db->Server().LoadServerIdentity().StoreID, 5);
  EXPECT_EQ(r.conn->types().size(), 4u);
}

// A database that refuses the identity reset must still lose the old
// store's snapshots, or the next start plays the old store's programme.
TEST(DataPush, ForgettingTheBindingClearsSnapshotsWhenTheIdentityResetFails) {
  Rig r;
  ASSERT_TRUE(r.push("config", {{"player", {{"uuid", kUID}, {"lojaId", 4}, {"redeId", 2}}}}));
  ASSERT_TRUE(r.push("playlist", {{"playlists", {{{"id", 7}}}}}));
  ASSERT_TRUE(r.db->Server().GetSnapshot("playlist"));
  for (const char* op : {"INSERT", "UPDATE"}) {
    ASSERT_OK(RadioDBTestPeer::Exec(*r.db, fmt::format("CREATE TEMP TRIGGER refuse_{0} BEFORE {0} ON server_identity "
                                                       "BEGIN SELECT RAISE(ABORT, 'identity refused'); END",
                                                       op)));
  }
  testing::LogCapture log;
  ASSERT_TRUE(r.rs->handle(r.ctx, r.conn, R"({"type":"registered","playerId":0,"storeId":0})"));
  EXPECT_FALSE(r.db->Server().GetSnapshot("playlist"));
  EXPECT_FALSE(r.db->Server().GetSnapshot("config"));
  EXPECT_EQ(log.Count("store identity reset failed"), 1);

  // The next start restores nothing of the old store.
  auto hub = NewProgramHub();
  EXPECT_FALSE(hydrateProgram(r.db.get(), hub.get(), nullptr, kUID));
}

// A message the dispatcher cannot read is dropped with one line saying what
// was wrong with it, never in silence.
TEST(Dispatcher, MalformedMessagesAreEachLoggedOnce) {
  Rig r;
  struct Case {
    std::string message, line;
  } cases[] = {
      {R"({"type":5})", "drop malformed message: type is number, not text"},
      {R"({"type":["registered"]})", "drop malformed message: type is array, not text"},
      {R"({"type":"registered","playerId":"3","storeId":4})", "drop malformed registered: field playerId"},
      {R"({"type":"registered","playerId":3,"storeId":4,"relayCached":"no"})", "drop malformed registered: field relayCached"},
      {R"({"type":"playback_logs_ack","logIds":"1,2"})", "drop malformed playback_logs_ack: field logIds"},
      {R"({"type":"logAck","logIds":[1,"2"]})", "drop malformed logAck: field logIds"},
      {R"({"type":"desktopapp_logs_ack","logIds":{}})", "drop malformed desktopapp_logs_ack: field logIds"},
      {std::string(R"({"type":"data","endpoint":"config","data":{"player":{"uuid":")") + kUID +
           R"(","lojaId":"4"}}})",
       "drop malformed config: field player: field lojaId"},
      {std::string(R"({"type":"data","endpoint":"config","data":{"player":{"uuid":")") + kUID +
           R"(","lojaId":4,"redeId":true}}})",
       "drop malformed config: field player: field redeId"},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    EXPECT_TRUE(r.rs->handle(r.ctx, r.conn, c.message)) << c.message;
    EXPECT_EQ(log.Count(c.line), 1) << c.message;
    EXPECT_EQ(log.Count("drop malformed"), 1) << c.message;
  }
  EXPECT_EQ(r.db->Server().LoadServerIdentity().StoreID, 0);
}

TEST(Dispatcher, RegistrationOfAKnownPlayerStoresTheStoreAndAsksForEverything) {
  Rig r;
  ASSERT_TRUE(r.rs->handle(r.ctx, r.conn, R"({"type":"registered","playerId":3,"storeId":4,"storeName":"Centro"})"));
  EXPECT_TRUE(RadioSyncTestPeer::Registered(*r.rs));
  EXPECT_EQ(r.db->Server().LoadServerIdentity(), (ServerIdentity{4, "Centro", 0, ""}));
  EXPECT_EQ(r.conn->types(), (std::vector<std::string>{"heartbeat", "getData:config", "getData:playlist",
                                                       "getData:files", "getData:desktopBranding",
                                                       "getAppUpdateDeskApp", "getDeskAppUI"}));
  for (const auto& m : r.conn->sent) EXPECT_EQ(m["uuid"], kUID);
  EXPECT_NE(ReadFile(r.trace.Dir() + "/wss-registered.json").value_or("").find("\"storeId\":4"), std::string::npos);
}

TEST(Dispatcher, RegistrationOfAnUnknownPlayerForgetsTheBinding) {
  Rig r;
  ASSERT_TRUE(r.push("config", {{"player", {{"uuid", kUID}, {"lojaId", 4}}}}));
  ASSERT_TRUE(r.push("playlist", {{"playlists", {{{"id", 7}}}}}));
  r.conn->sent.clear();
  ASSERT_TRUE(r.rs->handle(r.ctx, r.conn, R"({"type":"registered","playerId":0,"storeId":4})"));
  EXPECT_EQ(r.db->Server().LoadServerIdentity().StoreID, 0);
  EXPECT_FALSE(r.db->Server().GetSnapshot("config"));
  EXPECT_FALSE(r.hub->Snapshot().playlists && !r.hub->Snapshot().playlists->empty());
  // No heartbeat: the store is forgotten.
  EXPECT_EQ(r.conn->types().size(), 6u);
}

TEST(Dispatcher, UndecodableRegistrationStillCountsAsRegistered) {
  Rig r;
  ASSERT_TRUE(r.rs->handle(r.ctx, r.conn, R"({"type":"registered","playerId":"x"})"));
  EXPECT_TRUE(RadioSyncTestPeer::Registered(*r.rs));
  EXPECT_TRUE(r.conn->types().empty());
  EXPECT_FALSE(r.rs->handle(r.ctx, r.conn, "not json"));
  EXPECT_FALSE(r.rs->handle(r.ctx, r.conn, "[1]"));
}

TEST(Dispatcher, AcknowledgementsAndErrors) {
  Rig r;
  using peer = RadioSyncTestPeer;
  peer::SetPendingBatches(*r.rs, {1, 2}, {3});
  ASSERT_TRUE(r.rs->handle(r.ctx, r.conn, R"({"type":"logAck","logIds":[]})"));
  EXPECT_TRUE(peer::PendingLogIDs(*r.rs).empty());
  EXPECT_GT(peer::LogBackoffUntil(*r.rs), peer::SteadyNow(*r.rs) + std::chrono::seconds(25));
  ASSERT_TRUE(r.rs->handle(r.ctx, r.conn, R"({"type":"desktopapp_logs_ack","logIds":[3]})"));
  EXPECT_TRUE(peer::PendingEventIDs(*r.rs).empty());
  peer::SetPendingBatches(*r.rs, {9}, {});
  ASSERT_TRUE(r.rs->handle(r.ctx, r.conn, R"({"type":"error","message":"no"})"));
  EXPECT_TRUE(peer::PendingLogIDs(*r.rs).empty());
  EXPECT_NE(ReadFile(r.trace.Dir() + "/session.jsonl").value_or("").find("wss.server_error"), std::string::npos);
}

TEST(Dispatcher, ServerContactIsSavedAtMostOnceAMinuteUnlessTimeGoesBack) {
  testing::TempDir dir;
  auto db = dbtest::MustOpen(dir.Path());
  int64_t device = 1'700'000'000'000, elapsed = 0;
  auto clock = std::make_shared<TrustedClock>([&] { return device; }, [&] { return elapsed; });
  auto hub = std::make_shared<ProgramHub>(clock);
  RadioSync rs(kUID, nullptr, hub, db, nullptr, nullptr, nullptr, RadioLog{});
  auto ctx = Context::Background();

  ASSERT_TRUE(rs.handle(ctx, nullptr, R"({"type":"welcome","serverTime":0,"timestamp":1800000000000})"));
  EXPECT_EQ(db->Server().LoadLastContact(), 1'800'000'000'000);
  elapsed += 30'000;
  ASSERT_TRUE(rs.handle(ctx, nullptr, R"({"type":"whatever"})"));
  EXPECT_EQ(db->Server().LoadLastContact(), 1'800'000'000'000);
  elapsed += 30'000;
  ASSERT_TRUE(rs.handle(ctx, nullptr, R"({"type":"pong","timestamp":1800000060000})"));
  EXPECT_EQ(db->Server().LoadLastContact(), 1'800'000'060'000);
  // The server's time went back: written at once.
  ASSERT_TRUE(rs.handle(ctx, nullptr, R"({"type":"pong","timestamp":1799999000000})"));
  EXPECT_EQ(db->Server().LoadLastContact(), 1'799'999'000'000);
  // An "error" is not contact.
  elapsed += 120'000;
  ASSERT_TRUE(rs.handle(ctx, nullptr, R"({"type":"error"})"));
  EXPECT_EQ(db->Server().LoadLastContact(), 1'799'999'000'000);
}

TEST(Restore, TheNextStartPlaysWhatTheServerSent) {
  Rig r;
  ASSERT_TRUE(r.started);
  ASSERT_TRUE(r.push("config", {{"player", {{"uuid", kUID}, {"lojaId", 4}, {"timezone", "America/Manaus"}}},
                                {"cadence", "MMC"}}));
  ASSERT_TRUE(r.push("playlist", {{"playlists", {{{"id", 7}}}}}));
  ASSERT_TRUE(r.push("files", {{"items", {r.media(1), r.media(2)}}}));
  r.waitDownloads();
  r.close();

  // A new process: a new database handle, hub and session.
  r.hub = NewProgramHub();
  r.db = dbtest::MustOpen(r.dir / "state");
  r.db->SetDeviceUID(kUID);
  EXPECT_TRUE(hydrateProgram(r.db.get(), r.hub.get(), nullptr, kUID));
  EXPECT_EQ(r.hub->Snapshot().cadence.Pattern(), "MMC");
  EXPECT_EQ(r.hub->CurrentZone().Name(), "America/Manaus");
  EXPECT_EQ(r.hubMedia(), 2u);
  r.catalog = NewCatalog(r.dir / "media", testing::TestKey(), r.db);
  r.rs = std::make_unique<RadioSync>(kUID, r.catalog, r.hub, r.db, nullptr, nullptr, nullptr, r.trace,
                                     linkOptions{.net = r.net});
  r.rs->hydrateFiles(kUID);
  dlSnap inv = r.rs->Inventory();
  EXPECT_EQ(inv.Total, 2);
  EXPECT_EQ(inv.Done, 2);
  // An empty list is now ignored: the restored list is the last good one.
  ASSERT_TRUE(r.push("files", {{"items", nlohmann::json::array()}}));
  EXPECT_EQ(r.hubMedia(), 2u);
}

std::string deepJSON(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += R"({"a":[)";
  s += "1";
  for (int i = 0; i < depth; ++i) s += "]}";
  return s;
}

// Every message type, with a member nested 10,000 levels deep, is refused
// at its envelope; a push whose payload is a text holding such a document
// is refused as unusable; nothing is stored and nothing walks it.
TEST(DeepJSON, EveryEntryPointRefusesDepthTenThousand) {
  Rig r;
  testing::LogCapture log;
  const std::string deep = deepJSON(5'000);  // two levels per step
  for (const char* type :
       {"welcome", "pong", "registered", "data", "dataResponse", "playback_logs_ack", "logAck",
        "desktopapp_logs_ack", "command", "refresh", "deskAppUI", "remoteSet", "remotePlay", "remoteStatus",
        "deskChanged", "deskResponse", "synthCallReady", "synthCallError", "rewriteCallResult",
        "appUpdateDeskApp", "error"}) {
    const std::string msg = std::string(R"({"type":")") + type + R"(","endpoint":"config","data":)" + deep + "}";
    auto res = r.rs->handle(r.ctx, r.conn, msg);
    ASSERT_FALSE(res) << type;
    EXPECT_NE(res.error().Text().find("nested deeper"), std::string::npos) << type << ": " << res.error().Text();
  }
  const std::string wrappedDeep = nlohmann::json(deep).dump();
  for (const char* endpoint : {"config", "playlist", "files", "desktopBranding"}) {
    const std::string msg =
        std::string(R"({"type":"data","endpoint":")") + endpoint + R"(","data":)" + wrappedDeep + "}";
    EXPECT_TRUE(r.rs->handle(r.ctx, r.conn, msg)) << endpoint;
    EXPECT_FALSE(r.db->Server().GetSnapshot(endpoint)) << endpoint;
  }
  EXPECT_EQ(log.Count("ignore unusable"), 4);
  EXPECT_TRUE(r.conn->types().empty());

  // The decoders of stored and pushed payloads refuse it too.
  EXPECT_FALSE(parseFiles(deep));
  EXPECT_FALSE(parsePlaylists(deep));
  EXPECT_FALSE(parseConfig(deep));
  EXPECT_FALSE(parseServerIdentity(deep));
  EXPECT_FALSE(usableDataPayload("desktopBranding", kUID, deep));
  EXPECT_EQ(payloadDeviceUID(deep), "");
  EXPECT_FALSE(snapshotBelongsTo("", deep, kUID));
}

// Snapshots read back at start: a deep one (written by an older program or
// a damaged disk) is skipped like any that does not decode.
TEST(DeepJSON, StoredSnapshotsNestedTooDeepAreSkippedAtStart) {
  Rig r;
  const std::string deep = R"({"player":{"uuid":")" + std::string(kUID) + R"("},"playlists":[)" + deepJSON(5'000) +
                           R"(],"items":[)" + deepJSON(5'000) + "]}";
  for (const char* endpoint : {"config", "playlist", "files", "desktopBranding"}) {
    ASSERT_TRUE(r.db->Server().PutSnapshot(endpoint, "h", deep, kUID));
  }
  testing::LogCapture log;
  int brandingCalls = 0;
  EXPECT_FALSE(hydrateProgram(r.db.get(), r.hub.get(), [&](std::string_view) { ++brandingCalls; }, kUID));
  EXPECT_FALSE(storedFiles(r.db.get(), kUID));
  EXPECT_EQ(r.hubMedia(), 0u);
  EXPECT_EQ(brandingCalls, 0);
  EXPECT_EQ(log.Count("skip stored"), 5);  // the files snapshot is read twice
}

}  // namespace
}  // namespace radio
