#pragma once

// RadioSync: the radio's one WebSocket session with its server. It dials,
// registers, keeps the link alive, hands every inbound message to the
// dispatcher (`handle`, on the reader task) and gives every sender of the
// server link its send path. Created once at start-up; lives until exit.
//
// Fields are open to the server link's own files (dispatcher, data pushes,
// downloads, reports, selector hooks) and to tests; other folders use the
// capitalised methods only.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "serverlink/background_tasks.h"
#include "serverlink/conn_stats.h"
#include "serverlink/desk_requests.h"
#include "serverlink/download_progress.h"
#include "serverlink/media_download.h"
#include "serverlink/endpoint.h"
#include "protocol/mediafile.h"
#include "serverlink/relay_net.h"
#include "serverlink/server_calls.h"
#include "serverlink/server_push.h"
#include "serverlink/ws_conn.h"
#include "storage/radiolog.h"

namespace update {
class SelfUpdate;
}

namespace radio {

class Catalog;
class ProgramHub;
class RadioDB;
class Player;
class serverSelector;
class deskCallTable;
class deskOwnTable;
struct synthWaiter;
struct rewriteWaiter;

// What the session needs of the network branding (kept by the shell).
class brandingLink {
public:
  virtual ~brandingLink() = default;
  // A "desktopBranding" payload accepted by the data push.
  virtual void Apply(const Context& ctx, std::string_view payload) = 0;
};

// What the session needs of the desk panel (kept by the announcements).
class deskLink {
public:
  virtual ~deskLink() = default;
  // A "deskAppUI" message as received.
  virtual void Apply(const Context& ctx, std::string_view message) = 0;
  // Switches desk requests off until the next desk-panel message.
  virtual void ClearDeskRequests() = 0;
  // Whether the last desk-panel message enabled desk requests.
  virtual bool DeskRequests() { return false; }
  // The panel's keys of a "playerStatus": "buttons" (the enabled ones,
  // each {id, label, ready, group, imageUrl, imageChecksum}), "calls",
  // "callForms", "lists" and "voice".
  virtual nlohmann::json StatusKeys() { return nlohmann::json::object(); }
};

// A queue of one empty signal: a send never blocks, and at most one signal
// is ever pending.
class wakeSlot {
public:
  // Puts a signal unless one is pending.
  void signal();
  // Takes the pending signal, if any.
  bool take();
  // Waits for a signal (taken), the context's end or `until`; true when a
  // signal was taken.
  bool wait(const Context& ctx, Context::Clock::time_point until);

private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;
};

// The client kind sent at registration, in the heartbeat and the status.
std::string_view clientKind();
// "shelfwave-poc/" and the program's version.
std::string appIdent();

// Construction settings beyond the Part's references; the program passes
// none and gets the built-in ones.
struct linkOptions {
  // The relay transport; null gives sharedRelayNet().
  std::shared_ptr<relayNet> net;
  // The program folder (server.url, devel_device.mark); "" for none.
  std::string programDir;
  // The built-in default endpoint; "" gives the build setting.
  std::string defaultEndpoint;
  // Keys that sign server pushes; empty gives the built-in ones.
  pushKeys keys;
};

class RadioSync {
public:
  // ---- fields, in the order of the record ----
  std::string uid;
  std::shared_ptr<Catalog> catalog;
  std::shared_ptr<ProgramHub> hub;
  std::shared_ptr<RadioDB> rdb;
  std::shared_ptr<brandingLink> branding;
  // Receives every update offer ("appUpdateDeskApp").
  std::shared_ptr<update::SelfUpdate> upd;
  std::shared_ptr<deskLink> desk;
  // Override: a fixed server URL (source "env", state "active").
  std::string wsURL;
  std::shared_ptr<serverSelector> server;
  // Override: time source of the selector calls and of the times the
  // session sends or shows; empty = wall clock.
  std::function<Time()> clock;
  // Test seam: the clock every interval and deadline of the session goes
  // by (heartbeat period, play-log pause and resend, link ages and graces,
  // uptime), so a wall clock set back or forward changes none of them;
  // empty = the steady clock.
  std::function<Context::Clock::time_point()> steadyClock;
  // Override: reconnect delay; empty = nextReconnectDelay.
  std::function<Duration(int attempt)> backoff;
  std::string connURL;  // connMu
  wakeSlot switchNow;
  std::atomic<bool> registeredOK{false};
  std::atomic<std::shared_ptr<wsConn>> switching;
  std::function<void()> switchRead;
  RadioLog trace;
  std::atomic<int64_t> contactSavedAt{0};
  std::mutex writeMu;
  std::atomic<bool> logFlushing{false};
  std::atomic<bool> statusSending{false};
  std::atomic<bool> statusDirty{false};
  std::vector<int64_t> pendingLogIDs;  // writeMu
  // When the batch of pendingLogIDs went out: unacknowledged for a minute,
  // it goes again.
  Context::Clock::time_point pendingLogSentAt;  // writeMu
  Context::Clock::time_point logBackoffUntil;   // writeMu; steady, zero = no pause
  std::mutex connMu;
  std::shared_ptr<wsConn> conn;            // connMu
  std::optional<CancelFunc> dialCancel;    // connMu
  std::mutex pendingMu;
  std::map<std::string, std::shared_ptr<synthWaiter>> pendingSynth;      // pendingMu
  std::map<std::string, std::shared_ptr<rewriteWaiter>> pendingRewrite;  // pendingMu
  std::function<nlohmann::json()> statusFn;
  std::function<void()> onProgram;
  std::function<nlohmann::json(const nlohmann::json&)> remoteFn;
  std::shared_ptr<deskCallTable> deskCalls;
  Duration deskTimeout{0};  // override, default 10 s
  Duration deskUIWait{0};   // override, default 5 s
  std::atomic<bool> deskUISeen{false};
  Duration pingEvery{0};     // override, default 10 s
  Duration pongGrace{0};     // override, default 15 s
  Duration suspectGrace{0};  // override, default 5 s
  std::function<void(const nlohmann::json&)> onDeskChanged;
  std::function<void(const nlohmann::json&)> onDeskFailed;
  std::shared_ptr<deskOwnTable> deskOwn;
  std::vector<int64_t> pendingEventIDs;  // writeMu
  std::shared_ptr<Player> player;
  Time startedAt;
  Context::Clock::time_point startedSteady;  // the uptime's base
  std::mutex hbMu;
  std::optional<Context::Clock::time_point> lastHeartbeat;  // hbMu; steady
  std::mutex filesMu;
  mediaList lastFiles;  // filesMu; replaced whole, never changed in place
  // A debug-log upload runs; taken on the reader, given back by the upload.
  std::atomic<bool> debugLogsBusy{false};
  Duration refreshEvery{0};  // override, default 10 min
  connStats stats;

  // ---- test seams beyond the record (zero = the default) ----
  Duration pollEvery{0};    // default 30 s
  Duration readTimeout{0};  // default 45 s
  // The relay transport every dial goes through.
  std::shared_ptr<relayNet> net;
  linkOptions options;

  // Media download runs with their progress (cacheDL), run lock (dlJob)
  // and last failure count (lastCacheFail). Declared after everything it
  // uses, so it is destroyed (its worker joined) first.
  std::unique_ptr<mediaDownloader> media;

  // The flush task started by NotifyPlayLog; joined before the next one
  // starts and at destruction.
  std::mutex flushTaskMu;
  std::thread flushTask;  // flushTaskMu

  // Remote plays, the status sender, desk-request sends, debug-log
  // uploads and the connection closers of server switches; joined first at
  // destruction.
  backgroundTasks tasks;
  // Set at destruction: a closer stops waiting for a log batch.
  std::atomic<bool> stopping{false};

  // ---- construction and hooks ----
  RadioSync(std::string uid, std::shared_ptr<Catalog> catalog, std::shared_ptr<ProgramHub> hub,
            std::shared_ptr<RadioDB> rdb, std::shared_ptr<brandingLink> branding,
            std::shared_ptr<update::SelfUpdate> upd, std::shared_ptr<deskLink> desk, RadioLog trace,
            linkOptions options = {});
  ~RadioSync();
  RadioSync(const RadioSync&) = delete;
  RadioSync& operator=(const RadioSync&) = delete;

  void SetStatusFn(std::function<nlohmann::json()> fn);
  void SetOnProgram(std::function<void()> fn);
  void SetPlayer(std::shared_ptr<Player> p);
  void SetRemoteFn(std::function<nlohmann::json(const nlohmann::json&)> fn);
  // The player's play-log hook: one flush on the current connection, run
  // on its own task; a notice while one runs is dropped (the rows wait for
  // the next flush).
  void NotifyPlayLog();
  // Tells the server a value learnt in a call form.
  void SendListLearn(std::string_view list, std::string_view value);

  // ---- loop and connection ----
  // The reconnect loop; returns when ctx ends.
  void Run(const Context& ctx);
  // One connection from dial to disconnect; always an error.
  Error session(const Context& ctx);
  void keepalive(const Context& ctx, std::shared_ptr<wsConn> c);
  // The pong handler installed on every connection.
  Result<> onPong(wsConn& c, std::string_view data);

  // ---- dispatcher (dispatcher.cc) ----
  Result<> handle(const Context& ctx, const std::shared_ptr<wsConn>& c, std::string_view message);

  // The server contact of one message: anchors the trusted clock and saves
  // the last contact at most once a minute.
  void serverContact(std::string_view type, const nlohmann::json& msg);
  Result<> handleRegistered(const std::shared_ptr<wsConn>& c, std::string_view message, const nlohmann::json& msg);

  // ---- data pushes (data_push.cc) ----
  Result<> handleData(const Context& ctx, const std::shared_ptr<wsConn>& c, std::string_view message,
                      const nlohmann::json& msg);
  // `parsed` is `payload` decoded (a files list can run to megabytes: it is
  // decoded once per push).
  bool storeSnapshot(std::string_view endpoint, const nlohmann::json& msg, std::string_view payload,
                     const nlohmann::json& parsed);
  // True when an empty list must be ignored because a good one is known.
  bool keepLastGood(std::string_view endpoint, size_t count);
  void rememberFiles(const std::vector<ServerMediaFile>& list);
  // The last accepted media list (never null).
  mediaList currentFiles();
  void applyConfig(std::string_view payload);
  void forgetBoundCache(std::string_view reason);
  void rememberIdentity(int64_t storeID, std::string_view storeName, int64_t networkID,
                        std::string_view networkName);
  // Restores lastFiles from this device's stored media list (at start-up).
  void hydrateFiles(std::string_view deviceUID);

  // ---- media download (media_sync.cc) ----
  void downloadAll(const Context& ctx, mediaList list);
  void indexCachedFiles(const std::vector<ServerMediaFile>& list);
  dlSnap Inventory();
  dlSnap CacheSnap();
  // Failures of the last finished download run.
  int64_t cacheFailures();
  std::unique_ptr<mediaDownloader> makeDownloader();

  // ---- send path ----
  // The envelope every sent message starts from: "type", "hardwareUUID" and
  // "uuid".
  nlohmann::json envelope(std::string_view type) const;
  // Writes one JSON text message under writeMu; "sem ligação" without a
  // connection.
  Result<> send(const std::shared_ptr<wsConn>& c, const nlohmann::json& msg);
  std::shared_ptr<wsConn> currentConn();
  void setConn(std::shared_ptr<wsConn> c);
  nlohmann::json registerPayload() const;
  Result<> getData(const std::shared_ptr<wsConn>& c, std::string_view endpoint);
  Result<> getDeskAppUI(const std::shared_ptr<wsConn>& c);

  // ---- reads for other parts ----
  endpointReport endpoint();
  std::string socketURL();
  Time now() const;
  Context::Clock::time_point steadyNow() const;
  // Both clocks read once, for the link statistics.
  linkTime linkNow() const { return {now(), steadyNow()}; }
  std::string WSState();
  Duration pingPeriod() const;
  Duration refreshInterval() const;
  Duration pollPeriod() const;
  Duration readDeadline() const;

  // ---- server switch hooks (switch_hooks.cc) ----
  // Each makes one selector call at now(), reports a transition in the
  // process log and the trace, and where the endpoint changed moves the
  // session (switchServer). All do nothing without a selector.
  // After each stored configuration payload.
  void applyServerPush(std::string_view payload);
  // After a real registration: confirms the push or device URL on trial.
  void confirmServer();
  // Reverts a push or device trial whose probation is over.
  bool revertServer();
  // The server does not know this player: drops a device trial on it.
  bool rejectDeviceServer();
  // The page's server dialog: "locked", "invalid", "error", "testing",
  // "cleared".
  std::string setDeviceURL(std::string_view input);
  bool startDirectTrial();
  bool endDirectTrial();
  bool startRelayTry();
  bool endRelayTry();
  // Every registration reply not followed by a dropped device trial.
  void serverRegistered(bool real);
  // Wakes the session loop and abandons the connection (after an
  // unacknowledged log batch had up to 3 s) or cancels the dial.
  void switchServer();
  // A socket write runs, or a log batch awaits its acknowledgement.
  bool logBatchInFlight();
  void closeAfterBatch(const std::shared_ptr<wsConn>& c);

  // ---- the session loop's and keepalive's selector calls ----
  // The selector's due transitions before a pass (revert, end of a direct
  // trial, end or start of a relay try); true when one of the last three
  // reported a transition.
  bool applyDueTransitions();
  // Whether a direct trial and a relay try are running now.
  std::pair<bool, bool> trialsRunning();
  // After a session: starts a direct trial or else a relay try; true when
  // either started (the next pass begins at once).
  bool startTrialAfterSession();
  // The back-off lowered to the selector's running time-left values.
  Duration lowerWait(Duration d);
  // Tells the selector a dial begins; returns the dial's bound (probation,
  // direct-trial or relay-try time left), none without one.
  std::optional<Duration> dialStarted(const std::string& url);
  // The keepalive's one-shot selector timers: armed when a keepalive
  // starts; `next` gives the earliest pending one; `fire` runs every due
  // one and switches server when one reports a transition.
  struct selectorTimers;
  std::shared_ptr<selectorTimers> armSelectorTimers();
  std::optional<Context::Clock::time_point> nextSelectorTimer(selectorTimers* t);
  void fireSelectorTimers(selectorTimers* t, Context::Clock::time_point now);

  // ---- server calls (server_calls.cc) ----
  Duration synthTimeout{0};    // override, default 50 s
  Duration rewriteTimeout{0};  // override, default 15 s
  // Asks the server to speak `speech`; blocks until the reply, 50 s, the
  // end of ctx or the link dropping ("WSS desligado").
  Result<synthAudio> SynthCall(const Context& ctx, std::string_view speech, std::string_view voiceId,
                               std::string_view modelId);
  // Asks the server to tidy a typed call; blocks up to 15 s. Any failure
  // gives the trimmed draft back with ok false.
  rewriteAnswer RewriteCall(const Context& ctx, std::string_view kind, std::string_view draft,
                            const std::optional<callValues>& values);
  void deliverSynth(const std::string& id, synthResult r);
  void deliverRewrite(const std::string& id, rewriteResult r);

  // ---- remote commands and player status (remote.cc) ----
  // Asks for one more "playerStatus" soon; a burst of notices while one is
  // being sent gives exactly one more.
  void NotifyPlayerStatus();
  void playerStatusLoop();
  void runRemote(const std::shared_ptr<wsConn>& c, const nlohmann::json& msg, const std::string& commandId,
                 const std::string& requestId, std::string_view stage);

  // ---- desk requests (desk_requests.cc) ----
  // Sends one desk request and waits up to 10 s for its answer.
  deskReply DeskRequest(const Context& ctx, std::string_view op, const std::optional<nlohmann::json>& data);
  bool DeskReady();
  // "" when desk requests can go, else "bloq.pc.semwss" or
  // "bloq.pc.semservico".
  std::string DeskBlock();
  bool linkDown();
  std::string deskRequestID();
  void SetOnDeskChanged(std::function<void(const nlohmann::json&)> fn);
  void SetOnDeskFailed(std::function<void(const nlohmann::json&)> fn);
  // A remote command ended with its final acknowledgement.
  void deskEnded(const std::string& commandId, const nlohmann::json& ack);

  // ---- hooks of later parts, no-ops until they land (link_hooks.cc) ----
  void flushPlayLogs(const std::shared_ptr<wsConn>& c);
  void flushDeskApp(const std::shared_ptr<wsConn>& c);
  void maybeHeartbeat(const std::shared_ptr<wsConn>& c, bool force);
  void sendPlayerStatus(const std::shared_ptr<wsConn>& c);
  Result<> getAppUpdateDeskApp(const std::shared_ptr<wsConn>& c);
  void requestCatalogRefresh(const std::shared_ptr<wsConn>& c);
  void failPendingSynth(const Error& err);
  void failPendingRewrite(const Error& err);
  void failDeskCalls();
  // Inbound messages owned by later parts of the link.
  void sendDebugLogs(const std::shared_ptr<wsConn>& c, const std::string& requestId,
                     const std::vector<std::string>& files);
  void handleRemote(const std::shared_ptr<wsConn>& c, std::string_view message, std::string_view type);
  void handleDeskChanged(std::string_view message);
  void handleDeskResponse(std::string_view message);
  void handleSynthReply(std::string_view message);
  void handleRewriteReply(std::string_view message);
  void handleOffer(const Context& ctx, std::string_view message);
};

// True when the database is present and knows no store id yet.
bool unregisteredNeedsConfigPoll(const std::shared_ptr<RadioDB>& rdb);

// 5 s doubled per attempt up to 60 s, times a random factor in [0.8, 1.2).
Duration nextReconnectDelay(int attempt);

}  // namespace radio
