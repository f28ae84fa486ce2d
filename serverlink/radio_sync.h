#pragma once

// RadioSync: the radio's one WebSocket session with its server, and the
// face the rest of the program sees of it. It dials, registers, keeps the
// link alive and hands every inbound message to its owner (`handle`, on the
// reader task). Created once at start-up; lives until exit. Its parts, each
// with its own state and lock:
//   linkConnection  the published connection, the send path, its statistics
//   serverCalls     speech synthesis and call rewriting asked of the server
//   deskRequests    desk requests, their gate, the commands this radio caused
// The rest (the session loop, the dispatcher, the data pushes, the reports,
// the selector hooks and the remote commands) is still the session's own.
//
// Threads: wiring (the constructor and the Set* calls) happens before Run;
// Run is the session loop, one at a time, with its reader and keepalive;
// every other public method is safe from any task. Lock order: a part's
// lock is never held while another part's is taken, except the write lock
// of the connection, taken before the database's; no lock is held across a
// socket write but the write lock.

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
#include "serverlink/link_connection.h"
#include "serverlink/link_wiring.h"
#include "serverlink/relay_net.h"
#include "serverlink/server_calls.h"
#include "serverlink/server_push.h"
#include "serverlink/ws_conn.h"
#include "storage/radiolog.h"

namespace radio {

class serverSelector;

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

class RadioSync {
public:
  RadioSync(std::string uid, std::shared_ptr<Catalog> catalog, std::shared_ptr<ProgramHub> hub,
            std::shared_ptr<RadioDB> rdb, std::shared_ptr<brandingLink> branding,
            std::shared_ptr<update::SelfUpdate> upd, std::shared_ptr<deskLink> desk, RadioLog trace,
            linkOptions options = {});
  ~RadioSync();
  RadioSync(const RadioSync&) = delete;
  RadioSync& operator=(const RadioSync&) = delete;

  // ---- wiring, before Run ----
  void SetStatusFn(std::function<nlohmann::json()> fn);
  void SetOnProgram(std::function<void()> fn);
  void SetPlayer(std::shared_ptr<Player> p);
  void SetRemoteFn(std::function<nlohmann::json(const nlohmann::json&)> fn);
  void SetOnDeskChanged(std::function<void(const nlohmann::json&)> fn);
  void SetOnDeskFailed(std::function<void(const nlohmann::json&)> fn);
  // Restores the media list from this device's stored one (at start-up).
  void hydrateFiles(std::string_view deviceUID);

  // ---- the session ----
  // The reconnect loop; returns when ctx ends.
  void Run(const Context& ctx);
  // One inbound message, as the reader hands it over.
  Result<> handle(const Context& ctx, const std::shared_ptr<wsConn>& c, std::string_view message);

  // ---- what the program asks of the link ----
  // The player's play-log hook: one flush on the current connection, run
  // on its own task; a notice while one runs is dropped (the rows wait for
  // the next flush).
  void NotifyPlayLog();
  // Asks for one more "playerStatus" soon; a burst of notices while one is
  // being sent gives exactly one more.
  void NotifyPlayerStatus();
  // Tells the server a value learnt in a call form.
  void SendListLearn(std::string_view list, std::string_view value);
  // Asks the server to speak `speech`; blocks until the reply, 50 s, the
  // end of ctx or the link dropping ("WSS desligado").
  Result<synthAudio> SynthCall(const Context& ctx, std::string_view speech, std::string_view voiceId,
                               std::string_view modelId);
  // Asks the server to tidy a typed call; blocks up to 15 s. Any failure
  // gives the trimmed draft back with ok false.
  rewriteAnswer RewriteCall(const Context& ctx, std::string_view kind, std::string_view draft,
                            const std::optional<callValues>& values);
  // Sends one desk request and waits up to 10 s for its answer.
  deskReply DeskRequest(const Context& ctx, std::string_view op, const std::optional<nlohmann::json>& data);
  bool DeskReady();
  // "" when desk requests can go, else "bloq.pc.semwss" or
  // "bloq.pc.semservico".
  std::string DeskBlock();
  // The page's server dialog: "locked", "invalid", "error", "testing",
  // "cleared".
  std::string setDeviceURL(std::string_view input);

  // ---- reads ----
  endpointReport endpoint();
  std::string socketURL();
  // The selector's direct (non-relay) server URL; "" without a selector.
  std::string DirectURL();
  std::string WSState();
  // The link figures of the network test.
  nlohmann::json LinkReport();
  // The last accepted media list (never null).
  mediaList currentFiles();
  dlSnap Inventory();
  dlSnap CacheSnap();
  // Failures of the last finished download run.
  int64_t cacheFailures();
  // The relay origin in use ("" when direct), and whether the live
  // connection is a wss link checked against the certificate authorities.
  std::string RelayOrigin();
  bool VerifiedLink();

private:
  friend struct RadioSyncTestPeer;

  Time now() const { return wiring_.now(); }
  Context::Clock::time_point steadyNow() const { return wiring_.steadyNow(); }
  // Both clocks read once, for the link statistics.
  linkTime linkNow() const { return {now(), steadyNow()}; }
  Duration pingPeriod() const;
  Duration refreshInterval() const;
  Duration pollPeriod() const;
  Duration readDeadline() const;
  nlohmann::json envelope(std::string_view type) const { return link_.envelope(type); }
  Result<> send(const std::shared_ptr<wsConn>& c, const nlohmann::json& msg) { return link_.send(c, msg); }
  std::shared_ptr<wsConn> currentConn() { return link_.current(); }
  // Publishes `c` (null: none) and tells the parts that watch the link.
  void setConn(std::shared_ptr<wsConn> c);
  nlohmann::json registerPayload() const;

  // ---- loop and connection (radio_sync.cc) ----
  // One connection from dial to disconnect; always an error.
  Error session(const Context& ctx);
  void keepalive(const Context& ctx, std::shared_ptr<wsConn> c);
  // The pong handler installed on every connection.
  Result<> onPong(wsConn& c, std::string_view data);

  // ---- dispatcher (dispatcher.cc) ----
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
  void applyConfig(std::string_view payload);
  void forgetBoundCache(std::string_view reason);
  void rememberIdentity(int64_t storeID, std::string_view storeName, int64_t networkID,
                        std::string_view networkName);

  // ---- media download (media_sync.cc) ----
  void downloadAll(const Context& ctx, mediaList list);
  void indexCachedFiles(const std::vector<ServerMediaFile>& list);
  std::unique_ptr<mediaDownloader> makeDownloader();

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

  // ---- remote commands and player status (remote.cc) ----
  void playerStatusLoop();
  void runRemote(const std::shared_ptr<wsConn>& c, const nlohmann::json& msg, const std::string& commandId,
                 const std::string& requestId, std::string_view stage);
  void handleRemote(const std::shared_ptr<wsConn>& c, std::string_view message, std::string_view type);
  void sendPlayerStatus(const std::shared_ptr<wsConn>& c);

  // ---- reports (reports.cc, app_reports.cc) ----
  void flushPlayLogs(const std::shared_ptr<wsConn>& c);
  void flushDeskApp(const std::shared_ptr<wsConn>& c);
  void maybeHeartbeat(const std::shared_ptr<wsConn>& c, bool force);
  Result<> getAppUpdateDeskApp(const std::shared_ptr<wsConn>& c);
  void requestCatalogRefresh(const std::shared_ptr<wsConn>& c);
  void sendDebugLogs(const std::shared_ptr<wsConn>& c, const std::string& requestId,
                     const std::vector<std::string>& files);
  void handleOffer(const Context& ctx, std::string_view message);

  // ---- state ----
  // Read-only once the session runs; borrowed by every part.
  sessionWiring wiring_;
  linkConnection link_;
  // Remote plays, the status sender, desk-request sends, debug-log
  // uploads and the connection closers of server switches; joined first at
  // destruction.
  backgroundTasks tasks_;
  serverCalls calls_;
  deskRequests desk_;

  std::shared_ptr<serverSelector> server;
  wakeSlot switchNow;
  std::atomic<int64_t> contactSavedAt{0};
  std::atomic<bool> logFlushing{false};
  std::atomic<bool> statusSending{false};
  std::atomic<bool> statusDirty{false};
  // The log batches in flight, guarded by the connection's write lock.
  std::vector<int64_t> pendingLogIDs;
  // When the batch of pendingLogIDs went out: unacknowledged for a minute,
  // it goes again.
  Context::Clock::time_point pendingLogSentAt;
  Context::Clock::time_point logBackoffUntil;  // steady, zero = no pause
  std::vector<int64_t> pendingEventIDs;
  std::mutex hbMu;
  std::optional<Context::Clock::time_point> lastHeartbeat;  // hbMu; steady
  std::mutex filesMu;
  mediaList lastFiles;  // filesMu; replaced whole, never changed in place
  // A debug-log upload runs; taken on the reader, given back by the upload.
  std::atomic<bool> debugLogsBusy{false};

  // Media download runs with their progress, run lock and last failure
  // count. Declared after everything it uses, so it is destroyed (its
  // worker joined) first.
  std::unique_ptr<mediaDownloader> media;

  // The flush task started by NotifyPlayLog; joined before the next one
  // starts and at destruction.
  std::mutex flushTaskMu;
  std::thread flushTask;  // flushTaskMu

  // Set at destruction: a closer stops waiting for a log batch.
  std::atomic<bool> stopping{false};
};

// True when the database is present and knows no store id yet.
bool unregisteredNeedsConfigPoll(const std::shared_ptr<RadioDB>& rdb);

// 5 s doubled per attempt up to 60 s, times a random factor in [0.8, 1.2).
Duration nextReconnectDelay(int attempt);

}  // namespace radio
