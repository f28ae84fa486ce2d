// The session's reports about the program itself: its status and its
// application events (in acknowledged batches), the debug-log upload the
// server asks for, and list values learnt in call forms.

#include <algorithm>

#include "internal/base/json.h"
#include "internal/base/unicode.h"
#include "serverlink/background_tasks.h"
#include "serverlink/link_connection.h"
#include "serverlink/link_wiring.h"
#include "serverlink/ws_conn.h"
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

void sessionReports::flushDeskApp(const std::shared_ptr<wsConn>& c) {
  if (!c) return;
  sessionWiring& w = p_.wiring;
  if (w.statusFn) {
    nlohmann::json status = w.statusFn();
    if (!status.is_object()) status = nlohmann::json::object();
    status["cacheFailed"] = p_.cacheFailures();
    status["endpoint"] = endpointJSON(p_.endpoint());
    auto m = p_.link.envelope("desktopapp_status");
    m["status"] = std::move(status);
    (void)p_.link.send(c, m);
  }
  if (!w.rdb || !p_.link.registered()) return;
  auto lock = p_.link.lockWrites();
  if (!pendingEventIDs_.empty() || p_.link.leaving(c)) return;
  auto rows = w.rdb->Queues().ListAppEvents();
  if (rows.empty()) return;
  if (rows.size() > kMaxEventBatch) rows.resize(kMaxEventBatch);
  nlohmann::json logs = nlohmann::json::array();
  std::vector<int64_t> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    logs.push_back(appEventPayload(row));
    ids.push_back(row.ID);
  }
  auto m = p_.link.envelope("desktopapp_logs");
  m["batchId"] = nanoBatchID("evt-", LocalNow());
  m["logs"] = std::move(logs);
  // Written under the lock already held, so no other batch can pass it.
  if (!c->WriteText(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))) return;
  pendingEventIDs_ = std::move(ids);
}

void sessionReports::sendDebugLogs(const std::shared_ptr<wsConn>& c, const std::string& requestId,
                              const std::vector<std::string>& files) {
  if (!c) return;
  // One upload at a time; a request arriving during one gets no answer.
  bool idle = false;
  if (!debugLogsBusy_.compare_exchange_strong(idle, true)) return;
  std::string id(TrimSpace(requestId));
  if (id.empty()) id = nanoBatchID("cl-", LocalNow());
  p_.tasks.spawn([this, c, id, files] {
    const std::string dir = bootLogDir();
    auto entries = collectDebugLogs(dir, files);
    if (entries.size() > kMaxDebugFiles) entries.resize(kMaxDebugFiles);
    auto m = p_.link.envelope("debugLogs");
    m["requestId"] = id;
    m["appVersion"] = appVersion;
    m["logDir"] = dir;
    m["files"] = std::move(entries);
    (void)p_.link.send(c, m);
    debugLogsBusy_ = false;
  });
}

void sessionReports::SendListLearn(std::string_view list, std::string_view value) {
  auto c = p_.link.current();
  if (!c) return;
  auto m = p_.link.envelope("deskAppListLearn");
  m["list"] = list;
  m["value"] = value;
  (void)p_.link.send(c, m);
}

}  // namespace radio
