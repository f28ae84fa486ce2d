#pragma once

// The one way tests and benchmarks reach inside a RadioSync: its seams
// (set before Run unless a test says otherwise), the references it was
// built with, its parts' state and the hooks that the session's own tasks
// would call. Each call takes the locks it needs; no caller takes a lock of
// the session's itself, except through HoldWrites.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "serverlink/radio_sync.h"
#include "serverlink/selector.h"

namespace radio {

struct RadioSyncTestPeer {
  // ---- seams and references ----
  static linkTuning& Tuning(RadioSync& s) { return s.wiring_.tuning(); }
  static void SetDB(RadioSync& s, std::shared_ptr<RadioDB> db) { s.wiring_.rdb = std::move(db); }
  static void SetDesk(RadioSync& s, std::shared_ptr<deskLink> desk) { s.wiring_.desk = std::move(desk); }
  static void SetTrace(RadioSync& s, RadioLog trace) { s.wiring_.trace = std::move(trace); }
  // Gives the session a catalog and a programme hub, and a downloader that
  // stores into that catalog.
  static void UseCatalog(RadioSync& s, std::shared_ptr<Catalog> catalog, std::shared_ptr<ProgramHub> hub) {
    s.wiring_.catalog = std::move(catalog);
    s.wiring_.hub = std::move(hub);
    s.media_ = s.makeDownloader();
  }
  static Context::Clock::time_point SteadyNow(RadioSync& s) { return s.steadyNow(); }

  // ---- the connection ----
  static bool Registered(RadioSync& s) { return s.link_.registered(); }
  static connStats& Stats(RadioSync& s) { return s.link_.stats(); }
  static linkTime LinkNow(RadioSync& s) { return s.linkNow(); }
  static std::shared_ptr<wsConn> CurrentConn(RadioSync& s) { return s.link_.current(); }
  // Whether the live connection was dialled at `url`.
  static bool ConnectedTo(RadioSync& s, const std::string& url) { return s.link_.liveURL() == url; }
  // The URL the hooks take as the connected one.
  static void SetConnectedURL(RadioSync& s, std::string url) { s.link_.setURL(std::move(url)); }
  static nlohmann::json Envelope(RadioSync& s, std::string_view type) { return s.link_.envelope(type); }
  static Result<> Send(RadioSync& s, const std::shared_ptr<wsConn>& c, const nlohmann::json& msg) {
    return s.link_.send(c, msg);
  }
  // The write lock: while held, no message leaves.
  static std::unique_lock<std::mutex> HoldWrites(RadioSync& s) { return s.link_.lockWrites(); }

  // ---- the reports ----
  static std::vector<int64_t> PendingLogIDs(RadioSync& s) {
    auto lock = s.link_.lockWrites();
    return s.reports_.pendingLogIDs_;
  }
  static std::vector<int64_t> PendingEventIDs(RadioSync& s) {
    auto lock = s.link_.lockWrites();
    return s.reports_.pendingEventIDs_;
  }
  static void SetPendingBatches(RadioSync& s, std::vector<int64_t> logs, std::vector<int64_t> events) {
    auto lock = s.link_.lockWrites();
    s.reports_.pendingLogIDs_ = std::move(logs);
    s.reports_.pendingEventIDs_ = std::move(events);
  }
  // Until when log batches pause; steady, zero = no pause.
  static Context::Clock::time_point LogBackoffUntil(RadioSync& s) {
    auto lock = s.link_.lockWrites();
    return s.reports_.logBackoffUntil_;
  }
  static bool DebugLogsBusy(RadioSync& s) { return s.reports_.debugLogsBusy_.load(); }

  // ---- the remote commands ----
  static bool StatusSending(RadioSync& s) { return s.remote_.statusSending_.load(); }

  // ---- the server calls and the desk ----
  static size_t PendingServerCalls(RadioSync& s) {
    std::lock_guard lock(s.calls_.mu_);
    return s.calls_.synth_.size() + s.calls_.rewrite_.size();
  }
  static bool LinkDown(RadioSync& s) { return s.desk_.linkDown(); }
  // The program's desk hooks, as the reader calls them.
  static void DeskChanged(RadioSync& s, const nlohmann::json& m) { s.desk_.onChanged_(m); }
  static void DeskFailed(RadioSync& s, const nlohmann::json& m) { s.desk_.onFailed_(m); }

  // ---- the downloads ----
  static void WaitDownloads(RadioSync& s) { s.media_->Wait(); }

  // ---- the server selector and its hooks ----
  static serverSelector& Selector(RadioSync& s) { return *s.switch_.server_; }
  // Ends the session loop's wait at once, as a server switch does.
  static void SignalSwitch(RadioSync& s) { s.switch_.switchNow_.signal(); }
  static void ApplyServerPush(RadioSync& s, std::string_view payload) { s.switch_.applyServerPush(payload); }
  static void ConfirmServer(RadioSync& s) { s.switch_.confirmServer(); }
  static bool RevertServer(RadioSync& s) { return s.switch_.revertServer(); }
  static bool RejectDeviceServer(RadioSync& s) { return s.switch_.rejectDeviceServer(); }
  static bool StartDirectTrial(RadioSync& s) { return s.switch_.startDirectTrial(); }
  static bool EndDirectTrial(RadioSync& s) { return s.switch_.endDirectTrial(); }
  static bool StartRelayTry(RadioSync& s) { return s.switch_.startRelayTry(); }
  static bool EndRelayTry(RadioSync& s) { return s.switch_.endRelayTry(); }
  static void ServerRegistered(RadioSync& s, bool real) { s.switch_.serverRegistered(real); }
  static std::optional<Duration> DialStarted(RadioSync& s, const std::string& url) {
    return s.switch_.dialStarted(url);
  }
};

}  // namespace radio
