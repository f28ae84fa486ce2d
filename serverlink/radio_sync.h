#pragma once

// RadioSync: the radio's one WebSocket session with its server, and the
// face the rest of the program sees of it. It runs the reconnect loop, one
// connection at a time from dial to disconnect with its reader and
// keepalive, and hands every inbound message to the part that owns it
// (`handle`, dispatcher.cc). Created once at start-up; lives until exit.
// Its parts, each with its own state and, where shared, its own lock:
//   linkConnection   the published connection, the send path and its
//                    statistics (link_connection.h)
//   serverSwitch     the server selector and its hooks (switch_hooks.h)
//   dataPushes       the data pushes, the store identity, the media list
//                    (data_push.h)
//   mediaDownloader  the downloads of the media list (media_download.h)
//   sessionReports   play-log and event batches, heartbeat, status, debug
//                    logs, data requests (reports.h)
//   serverCalls      speech synthesis and call rewriting (server_calls.h)
//   deskRequests     desk requests, their gate, the commands this radio
//                    caused (desk_requests.h)
//   remoteCommands   remote commands and the player status (remote.h)
// What they all read (the references, hooks, options and seams) is the
// session's wiring (link_wiring.h), set before Run and read-only after.
//
// Threads: wiring (the constructor and the Set* calls) happens before Run;
// Run is the session loop, one at a time, with its reader and keepalive;
// every other public method is safe from any task.
//
// Lock order: a part does not call out while it holds its own lock, so the
// parts' locks are not held together, with these exceptions:
//   - the connection's write lock is held across every socket write, is the
//     lock of the report batches and is taken before the database's locks
//     (a batch is listed under it);
//   - the connection's lock is held while a server switch hands the
//     connection to a closer task (the background tasks' lock after it);
//   - the reports' flush-task lock is held while the previous flush task,
//     which takes the write lock, is joined;
//   - the selector's lock is taken before the database's.
// No lock but the write lock is held across a socket write.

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
#include "serverlink/data_push.h"
#include "serverlink/desk_requests.h"
#include "serverlink/download_progress.h"
#include "serverlink/media_download.h"
#include "serverlink/endpoint.h"
#include "protocol/mediafile.h"
#include "serverlink/link_connection.h"
#include "serverlink/link_wiring.h"
#include "serverlink/relay_net.h"
#include "serverlink/remote.h"
#include "serverlink/reports.h"
#include "serverlink/server_calls.h"
#include "serverlink/server_push.h"
#include "serverlink/switch_hooks.h"
#include "serverlink/ws_conn.h"
#include "storage/radiolog.h"

namespace radio {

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

  // The wiring with its defaults filled in: the transport, the default
  // endpoint and the start times.
  static sessionWiring wiringFor(sessionWiring w);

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

  // ---- the session loop (radio_sync.cc) ----
  // One connection from dial to disconnect; always an error.
  Error session(const Context& ctx);
  void keepalive(const Context& ctx, std::shared_ptr<wsConn> c);
  // The pong handler installed on every connection.
  Result<> onPong(wsConn& c, std::string_view data);

  // ---- the dispatcher (dispatcher.cc) ----
  // The server contact of one message: anchors the trusted clock and saves
  // the last contact at most once a minute.
  void serverContact(std::string_view type, const nlohmann::json& msg);
  Result<> handleRegistered(const std::shared_ptr<wsConn>& c, std::string_view message, const nlohmann::json& msg);
  void handleOffer(const Context& ctx, std::string_view message);

  // The downloader over the wiring's catalog and transport (media_sync.cc).
  std::unique_ptr<mediaDownloader> makeDownloader();

  // ---- state ----
  // Read-only once the session runs; borrowed by every part, so declared
  // first.
  sessionWiring wiring_;
  linkConnection link_;
  // Remote plays, the status sender, desk-request sends, debug-log
  // uploads and the connection closers of server switches; joined first at
  // destruction, before any part they use goes.
  backgroundTasks tasks_;
  serverCalls calls_;
  deskRequests desk_;
  sessionReports reports_;
  // Borrows the downloader below, which is made after it.
  dataPushes pushes_;
  serverSwitch switch_;
  remoteCommands remote_;
  // The last server contact saved, at most once a minute; the reader's.
  std::atomic<int64_t> contactSavedAt_{0};
  // Media download runs with their progress, run lock and last failure
  // count. Declared after everything it uses, so it is destroyed (its
  // worker joined) first.
  std::unique_ptr<mediaDownloader> media_;
};

// True when the database is present and knows no store id yet.
bool unregisteredNeedsConfigPoll(const std::shared_ptr<RadioDB>& rdb);

// 5 s doubled per attempt up to 60 s, times a random factor in [0.8, 1.2).
Duration nextReconnectDelay(int attempt);

}  // namespace radio
