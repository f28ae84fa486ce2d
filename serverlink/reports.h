#pragma once

// The messages the session reports to the server: play-log batches and the
// heartbeat, built from the database rows and the player's live values; and
// the session's part that sends them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/model.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/time.h"
#include "serverlink/endpoint.h"
#include "storage/radio_db.h"

namespace radio {

class backgroundTasks;
class linkConnection;
class wsConn;
struct sessionWiring;

// "call", "deskapp", "spot" or "music": how the server files one play.
std::string playLogFileType(const PlayLogRow& row);
// One record of a "playback_logs" batch; `now` stands in for a missing
// played time.
nlohmann::json playLogPayload(const PlayLogRow& row, Time now);

// One record of a "desktopapp_logs" batch; details that are not a JSON
// object go out as an empty one.
nlohmann::json appEventPayload(const AppEventRow& row);

// Due when forced, never sent, or `interval` has passed since the last.
bool heartbeatDue(std::optional<Context::Clock::time_point> last, Context::Clock::time_point now,
                  Duration interval, bool force);
// The numeric ids of the programme's media the filter accepts, split into
// music and the rest, each ascending.
std::pair<std::vector<int64_t>, std::vector<int64_t>> heartbeatFileIDs(
    const std::vector<core::MediaSchedule>& media, const std::function<bool(std::string_view)>& filter);

struct heartbeatInput {
  std::string uid;
  int64_t storeID = 0;
  std::string storeName;
  int64_t networkID = 0;
  std::string networkName;
  int64_t uptimeSeconds = 0;
  int64_t fileID = 0;
  std::string fileName;
  int64_t positionMs = 0, durationMs = 0;
  bool playing = false;
  int64_t volume = 0;
  bool muted = false;
  std::vector<int64_t> music, spots;
};
// The "heartbeat" message; none without a bound store.
std::optional<nlohmann::json> buildHeartbeat(const heartbeatInput& in, Time now);

// "<prefix>" and the decimal Unix time in nanoseconds.
std::string nanoBatchID(std::string_view prefix, Time t);

// The session's reports: play-log and application-event batches with their
// acknowledgements, the heartbeat, the program's status, the debug-log
// upload, learnt list values and the data requests.
//
// Threads: the flushes and the heartbeat from the reader (registration,
// acknowledgements, pushes), the keepalive, the play-log flush task and the
// download worker; NotifyPlayLog from the player's task; the upload from a
// background task. Locks:
//   the connection's write lock  the batches in flight (ids, sent time,
//       pause); a batch is listed, written and recorded under it, so an
//       acknowledgement can never pass its own batch. Taken before the
//       database's locks.
//   hbMu_        the last heartbeat's time; never held across a send.
//   flushTaskMu_ the flush task's thread; held while the previous one is
//       joined (it only flushes, and takes no lock of this part's).
// The busy flags are atomic. It borrows the session's wiring, connection and
// background tasks, which outlive it; `joinFlush` ends the flush task before
// the session goes.
class sessionReports {
public:
  struct Parts {
    sessionWiring& wiring;
    linkConnection& link;
    backgroundTasks& tasks;
    // The status's "cacheFailed" and "endpoint".
    std::function<int64_t()> cacheFailures;
    std::function<endpointReport()> endpoint;
  };
  explicit sessionReports(Parts parts) : p_(std::move(parts)) {}
  sessionReports(const sessionReports&) = delete;
  sessionReports& operator=(const sessionReports&) = delete;

  // The player's play-log hook: one flush on the current connection, run
  // on its own task; a notice while one runs is dropped (the rows wait for
  // the next flush).
  void NotifyPlayLog();
  // Ends the flush task; at the session's end.
  void joinFlush();
  void flushPlayLogs(const std::shared_ptr<wsConn>& c);
  // The program's status, then the next application-event batch.
  void flushDeskApp(const std::shared_ptr<wsConn>& c);
  void maybeHeartbeat(const std::shared_ptr<wsConn>& c, bool force);
  void sendDebugLogs(const std::shared_ptr<wsConn>& c, const std::string& requestId,
                     const std::vector<std::string>& files);
  // Tells the server a value learnt in a call form.
  void SendListLearn(std::string_view list, std::string_view value);
  Result<> getAppUpdateDeskApp(const std::shared_ptr<wsConn>& c);
  void requestCatalogRefresh(const std::shared_ptr<wsConn>& c);

  // A new connection: no batch is in flight on it.
  void connectionOpened();
  // A play-log acknowledgement on `c`: the rows are marked, the next batch
  // goes, and the database is sealed meanwhile.
  void playLogsAcked(const std::shared_ptr<wsConn>& c, const std::vector<int64_t>& ids);
  void eventsAcked(const std::vector<int64_t>& ids);
  // The server refused something: the log batch is not waited for.
  void dropLogBatch();
  // A socket write runs, or a batch awaits its acknowledgement.
  bool batchInFlight();

private:
  friend struct RadioSyncTestPeer;

  Parts p_;
  // Guarded by the connection's write lock.
  std::vector<int64_t> pendingLogIDs_;
  // When the batch of pendingLogIDs_ went out: unacknowledged for a
  // minute, it goes again.
  Context::Clock::time_point pendingLogSentAt_;
  Context::Clock::time_point logBackoffUntil_;  // steady, zero = no pause
  std::vector<int64_t> pendingEventIDs_;

  std::atomic<bool> logFlushing_{false};
  std::mutex flushTaskMu_;
  std::thread flushTask_;  // flushTaskMu_
  std::mutex hbMu_;
  std::optional<Context::Clock::time_point> lastHeartbeat_;  // hbMu_
  // A debug-log upload runs; taken on the reader, given back by the upload.
  std::atomic<bool> debugLogsBusy_{false};
};

}  // namespace radio
