// The session's reports about the program itself: its status and its
// application events (in acknowledged batches), the debug-log upload the
// server asks for, and list values learnt in call forms.

#include <algorithm>

#include "internal/base/json.h"
#include "internal/base/unicode.h"
#include "serverlink/radio_sync.h"
#include "serverlink/reports.h"
#include "storage/bootlog.h"
#include "storage/logtail.h"
#include "storage/radio_db.h"

namespace radio {
namespace {

constexpr size_t kMaxEventBatch = 500;
constexpr size_t kMaxDebugFiles = 3;

}  // namespace

nlohmann::json appEventPayload(const AppEventRow& row) {
  auto details = json::Parse(row.Details);
  return nlohmann::json{
      {"id", row.ID},
      {"timestamp", row.CreatedAt.UnixMilli()},
      {"level", row.Level},
      {"category", row.Category},
      {"event", row.Event},
      {"message", row.Message},
      {"fileId", row.FileID},
      {"fileName", row.FileName},
      {"details", details && details->is_object() ? *details : nlohmann::json::object()},
  };
}

void RadioSync::flushDeskApp(const std::shared_ptr<wsConn>& c) {
  if (!c) return;
  if (wiring_.statusFn) {
    nlohmann::json status = wiring_.statusFn();
    if (!status.is_object()) status = nlohmann::json::object();
    status["cacheFailed"] = cacheFailures();
    status["endpoint"] = endpointJSON(endpoint());
    auto m = envelope("desktopapp_status");
    m["status"] = std::move(status);
    (void)send(c, m);
  }
  if (!wiring_.rdb || !link_.registered()) return;
  auto lock = link_.lockWrites();
  if (!pendingEventIDs.empty() || link_.leaving(c)) return;
  auto rows = wiring_.rdb->Queues().ListAppEvents();
  if (rows.empty()) return;
  if (rows.size() > kMaxEventBatch) rows.resize(kMaxEventBatch);
  nlohmann::json logs = nlohmann::json::array();
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    logs.push_back(appEventPayload(row));
    ids.push_back(row.ID);
  }
  auto m = envelope("desktopapp_logs");
  m["batchId"] = nanoBatchID("evt-", LocalNow());
  m["logs"] = std::move(logs);
  // Written under the lock already held, so no other batch can pass it.
  if (!c->WriteText(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) return;
  pendingEventIDs = std::move(ids);
}

void RadioSync::sendDebugLogs(const std::shared_ptr<wsConn>& c, const std::string& requestId,
                              const std::vector<std::string>& files) {
  if (!c) return;
  // One upload at a time; a request arriving during one gets no answer.
  bool idle = false;
  if (!debugLogsBusy.compare_exchange_strong(idle, true)) return;
  std::string id(TrimSpace(requestId));
  if (id.empty()) id = nanoBatchID("cl-", LocalNow());
  tasks_.spawn([this, c, id, files] {
    const std::string dir = bootLogDir();
    auto entries = collectDebugLogs(dir, files);
    if (entries.size() > kMaxDebugFiles) entries.resize(kMaxDebugFiles);
    auto m = envelope("debugLogs");
    m["requestId"] = id;
    m["appVersion"] = appVersion;
    m["logDir"] = dir;
    m["files"] = std::move(entries);
    (void)send(c, m);
    debugLogsBusy = false;
  });
}

void RadioSync::SendListLearn(std::string_view list, std::string_view value) {
  auto c = currentConn();
  if (!c) return;
  auto m = envelope("deskAppListLearn");
  m["list"] = list;
  m["value"] = value;
  (void)send(c, m);
}

}  // namespace radio
