#pragma once

// The report queues of radio.db: play records and application events wait
// here until the server acknowledges them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "storage/db_conn.h"

namespace radio {

// One play record queued for the server. Whether the server acknowledged it
// lives in the table, not here.
struct PlayLogRow {
  int64_t ID = 0;
  Time PlayedAt;
  std::string MediaID, Filename, Source, Outcome, Kind;
  int64_t ReservationID = 0;
  int64_t StoreID = 0;
  std::string StoreName;
  int64_t NetworkID = 0;
  std::string NetworkName;
  int64_t DurationMs = 0;
  int64_t Volume = 0;
  std::vector<std::string> FileTags, TemplateTags;
  std::string SelectionTag;
  int64_t PlaylistID = 0;
  bool ExactTime = false;
  std::string ExactTimeTarget;
  int64_t QuotaRequired = 0, QuotaActual = 0, QuotaRemaining = 0;
  std::string InterruptedBy, ReplayRef;
};

// One application event queued for the server.
struct AppEventRow {
  int64_t ID = 0;
  Time CreatedAt;  // the zero time means now
  std::string Level, Category, Event, Message;
  int64_t FileID = 0;
  std::string FileName;
  std::string Details;  // one JSON object; "{}" when empty
};

// Borrows the connection of its RadioDB. Safe from any thread.
class ReportQueues {
public:
  explicit ReportQueues(DBConn& conn) : conn_(conn) {}

  // Play-log queue. `inserted`, when given, tells whether the row reached
  // the working copy: after a failed write-back it has, and the next
  // successful write-back (or the next start) seals it, so it must not be
  // queued again.
  Result<> EnqueuePlayLog(const PlayLogRow& row, bool* inserted = nullptr);
  std::vector<PlayLogRow> ListUnackedPlayLogs();
  // The oldest `limit` of them: a batch reads only what it sends.
  std::vector<PlayLogRow> ListUnackedPlayLogs(size_t limit);
  std::vector<PlayLogRow> ListPlayLogs();
  // Marks the rows acknowledged and prunes acknowledged rows outside the 20
  // newest, in one transaction and one write-back.
  Result<> AckPlayLogs(const std::vector<int64_t>& ids);
  // The same, but radio.db receives it with the next write-back
  // (RadioDB::WriteBackPending or any other write) instead of before the
  // return. The working copy holds it at once, so a crash of the program
  // keeps it; only a power cut before that write-back can undo it, and then
  // the rows go to the server once more, never lost. Lets the session send
  // the next batch while the acknowledgement is being sealed.
  Result<> AckPlayLogsUnsealed(const std::vector<int64_t>& ids);

  // Application-event queue. LogEvent is the fire-and-forget form: a failure
  // to queue goes to the process log.
  void LogEvent(std::string_view level, std::string_view category, std::string_view event,
                std::string_view message, int64_t fileID, std::string_view fileName,
                const nlohmann::json* details);
  Result<> EnqueueAppEvent(const AppEventRow& row);
  std::vector<AppEventRow> ListAppEvents();
  // Marks the events acknowledged; they leave the table through the pruning.
  Result<> DeleteAppEvents(const std::vector<int64_t>& ids);

  // Inserts a play row inside an operation that holds the connection and
  // writes back itself.
  static Result<> insertPlayLog(DBConn::Locked& s, const PlayLogRow& row);

private:
  std::vector<PlayLogRow> listPlayLogs(bool unackedOnly, size_t limit = 0);
  Result<> ackPlayLogs(const std::vector<int64_t>& ids, bool writeBack);
  Result<> pruneEvents(sql::Conn& c);

  DBConn& conn_;
};

// Tag lists as stored: a JSON array of texts, the empty text for none.
std::string encodeStringSlice(const std::vector<std::string>& list);
std::optional<std::vector<std::string>> decodeStringSlice(std::string_view text);

}  // namespace radio
