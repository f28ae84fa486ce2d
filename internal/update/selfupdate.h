#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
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

#include "internal/base/context.h"
#include "internal/base/self_update.h"
#include "internal/update/download.h"
#include "internal/update/job.h"
#include "internal/update/offer.h"

namespace update {

// What the controller needs of the rest of the program, as plain hooks so
// that the update library stays below storage and the server link. Every
// hook may be empty.
struct SelfUpdateHooks {
  // The update_job row of the radio's database.
  std::function<Result<>(const Job&)> SaveJob;
  std::function<std::optional<Job>()> LoadJob;
  // The session trace (RadioLog's Event) and the boot log.
  std::function<void(std::string_view name, const nlohmann::json& fields)> Trace;
  std::function<void(std::string_view line)> BootLog;
  // The active relay origin ("" when direct).
  std::function<std::string()> Relay;
  // The session reaches the server over wss checked against the system's
  // certificate authorities (never a relay, a plain ws or a lab endpoint).
  std::function<bool()> VerifiedLink;
  // The install is marked as a development device: offers of "devel".
  std::function<bool()> Devel;
};

// The self-update controller of the radio: judges every offer, installs
// the side artifacts, stages the new program, keeps the job in memory, in
// ready.json and in the database row, and hands over to the updater at a
// quiet moment.
//
// HandleOffer is called on the session's reader task; Ready and TryHandoff
// by the player task and the hand-off watcher; UI by anyone. Offer tasks are
// owned by the controller: destroying it cancels them and joins them.
class SelfUpdate final : public radio::SelfUpdate {
public:
  SelfUpdate(std::string root, std::string stateDir, std::string version, SelfUpdateHooks hooks,
             std::shared_ptr<HTTPClient> client);
  ~SelfUpdate() override;
  SelfUpdate(const SelfUpdate&) = delete;
  SelfUpdate& operator=(const SelfUpdate&) = delete;

  void SetQuit(std::function<void()> hook);
  // Replaces the built-in offer keys (tests).
  void SetOfferKeys(std::vector<PublicKey> keys);

  void HandleOffer(const radio::Context& ctx, std::string_view message);
  bool Ready() override;
  bool TryHandoff() override;
  // What the page, the device status and the debug report show: the phase
  // only while it is current ("applying" while the updater can still be
  // running, "ready", "downloading" while an offer task fetches the
  // program), "rollback" after the updater put this program back, else "".
  std::pair<std::string, std::string> UI();

  // The job as held in memory (tests and the debug report).
  Job CurrentJob();
  // Blocks until no offer task runs (tests; the program never waits).
  void WaitIdle();

private:
  Runtime runtime();
  int64_t accepted();
  // A job left at "applying" by the run that handed over: when the
  // updater's journal tells it rolled back, the job records that.
  void settleApplying();
  // The updater may still be working on the "applying" job `j`.
  bool applyingCurrent(const Job& j);
  void applyOffer(const radio::Context& ctx, URLPolicy policy, RejectReason reason, Offer offer);
  void downloadPlayer(const radio::Context& ctx, const URLPolicy& policy, const Offer& offer);
  void revertReady(Job job, const radio::Error& err);
  void clearJobIfCurrent();
  void event(std::string_view name, const nlohmann::json& fields);
  void saveRow(const Job& job);

  const std::string root_;
  const std::string state_;
  const std::string version_;
  const SelfUpdateHooks hooks_;
  const std::shared_ptr<HTTPClient> httpClient_;

  // Guards the fields below up to offerKeys_; never held across a file,
  // network or process operation.
  std::mutex mu_;
  Job job_;
  bool busy_ = false;
  // The version the offer task is downloading, "" while none is.
  std::string downloading_;
  // The last verdict of applyingCurrent and when it was made: the page asks
  // many times a second, the journal needs reading about once.
  std::chrono::steady_clock::time_point applyingCheckedAt_{};
  bool applyingWas_ = false;
  std::function<void()> quit_;
  std::vector<PublicKey> offerKeys_;

  // Offer tasks and the quit task; joined on destruction.
  std::mutex tasksMu_;
  std::condition_variable_any idle_;
  int applying_ = 0;
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Task> tasks_;
  // Ends every offer task when the controller goes.
  std::pair<radio::Context, radio::CancelFunc> life_ = radio::WithCancel(radio::Context::Background());
};

// The controller of the running program: 600 s downloads.
std::unique_ptr<SelfUpdate> NewSelfUpdate(std::string root, std::string stateDir, std::string version,
                                          SelfUpdateHooks hooks, std::shared_ptr<HTTPClient> client = nullptr);

// At start-up: answers the updater's health check when the process was
// started with "--update-health <nonce>". Writing the same answer twice is
// harmless. `args` are the process arguments after the program name.
void maybeWriteUpdateHealth(const std::vector<std::string>& args, const std::string& stateDir,
                            const std::string& version,
                            const std::function<void(std::string_view)>& bootLog = nullptr);

// Prints a field map the way the process log shows it: map[k:v k2:v2].
std::string GoMap(const nlohmann::json& fields);

}  // namespace update
