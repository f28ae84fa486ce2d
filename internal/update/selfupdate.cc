#include "internal/update/selfupdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include "internal/base/format.h"
#include "internal/base/log.h"
#include "internal/base/test_seam.h"
#include "internal/base/text.h"
#include "internal/update/apply.h"
#include "internal/update/files.h"
#include "internal/update/process.h"
#include "internal/update/updater_log.h"

namespace update {

namespace {

using nlohmann::json;

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string goValue(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_object()) return GoMap(v);
  return v.dump();
}

}  // namespace

std::string GoMap(const json& fields) {
  std::string out = "map[";
  bool first = true;
  if (fields.is_object()) {
    // nlohmann's object keeps its keys in byte order, as Go prints them.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (!first) out += " ";
      first = false;
      out += it.key() + ":" + goValue(it.value());
    }
  }
  return out + "]";
}

SelfUpdate::SelfUpdate(std::string root, std::string stateDir, std::string version, SelfUpdateHooks hooks,
                       std::shared_ptr<HTTPClient> client)
    : root_(std::move(root)),
      state_(std::move(stateDir)),
      version_(std::move(version)),
      hooks_(std::move(hooks)),
      httpClient_(client ? std::move(client) : NewCurlClient({std::chrono::seconds(600), {}})) {
  if (hooks_.LoadJob) {
    if (auto row = hooks_.LoadJob()) job_ = *row;
  }
  // A staged program that the job file calls ready wins over the row.
  if (auto file = ReadJob(ReadyPath(state_)); file && file->Phase == "ready") job_ = *file;
  clearJobIfCurrent();
  settleApplying();
}

SelfUpdate::~SelfUpdate() {
  life_.second();
  std::vector<Task> tasks;
  {
    std::lock_guard lock(tasksMu_);
    tasks.swap(tasks_);
  }
  tasks.clear();  // joins
}

void SelfUpdate::SetQuit(std::function<void()> hook) {
  std::lock_guard lock(mu_);
  quit_ = std::move(hook);
}

void SelfUpdate::SetOfferKeys(std::vector<PublicKey> keys) {
  std::lock_guard lock(mu_);
  offerKeys_ = std::move(keys);
}

Job SelfUpdate::CurrentJob() {
  std::lock_guard lock(mu_);
  return job_;
}

void SelfUpdate::WaitIdle() {
  std::unique_lock lock(tasksMu_);
  idle_.wait(lock, [&] { return applying_ == 0; });
}

void SelfUpdate::event(std::string_view name, const json& fields) {
  radio::Logf("update", "{} {}", name, GoMap(fields));
  if (hooks_.Trace) hooks_.Trace(name, fields);
}

void SelfUpdate::saveRow(const Job& job) {
  // A row that cannot be written costs only the display after a restart;
  // the job file is what the updater reads.
  if (hooks_.SaveJob) (void)hooks_.SaveJob(job);
}

int64_t SelfUpdate::accepted() {
  std::lock_guard lock(mu_);
  const int64_t highest = std::max(job_.HighestAccepted, job_.ReleaseSequence);
  // A "downloading" job in memory is one an earlier run left unfinished
  // (this run's downloads never replace the memory job): its release was
  // never staged, so the same release may come again. Anything older than
  // it stays refused.
  if (job_.Phase == "downloading") return std::max<int64_t>(highest - 1, 0);
  return highest;
}

Runtime SelfUpdate::runtime() {
  Runtime rt = DefaultRuntime(version_, accepted());
  rt.Channel = hooks_.Devel && hooks_.Devel() ? "devel" : "default";
  if (hooks_.Relay) rt.Relay = hooks_.Relay();
  rt.VerifiedLink = rt.Relay.empty() && hooks_.VerifiedLink && hooks_.VerifiedLink();
  std::lock_guard lock(mu_);
  if (!offerKeys_.empty()) rt.Keys = offerKeys_;
  return rt;
}

void SelfUpdate::HandleOffer(const radio::Context& ctx, std::string_view message) {
  auto offer = ParseOffer(message);
  if (!offer) {
    event("update.parse_fail", {{"error", offer.error().Text()}});
    return;
  }
  Runtime rt = runtime();
  URLPolicy policy = OfferPolicy(rt, *offer);
  RejectReason reason = Accept(policy, *offer, rt);
  event("update.offer", {{"available", offer->Available},
                         {"version", offer->Version},
                         {"sequence", offer->ReleaseSequence},
                         {"reason", reason}});
  if (reason == "unavailable" || reason == "bad-signature" || reason == "wrong-target") return;
  // Side installs run only for offers that are as new as anything accepted:
  // an old or replayed offer must not put back an older updater or bundle.
  if (offer->ReleaseSequence < rt.HighestAccepted) return;

  std::lock_guard lock(tasksMu_);
  // Finished tasks are joined here so the list does not grow.
  std::erase_if(tasks_, [](const Task& t) { return t.done->load(); });
  ++applying_;
  std::pair<radio::Context, radio::CancelFunc> task = radio::WithCancel(life_.first);
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The session's run context ends the download when the program stops; the
  // controller's own context ends it when the controller goes.
  std::jthread thread([this, ctx, task, done, policy, reason, o = *offer] {
    std::stop_callback onStop(ctx.StopToken(), [cancel = task.second] { cancel(); });
    applyOffer(task.first, policy, reason, o);
    std::lock_guard lock(tasksMu_);
    --applying_;
    done->store(true);
    idle_.notify_all();
  });
  tasks_.push_back(Task{std::move(thread), done});
}

void SelfUpdate::applyOffer(const radio::Context& ctx, URLPolicy policy, RejectReason reason, Offer offer) {
  {
    std::lock_guard lock(mu_);
    if (busy_) return;
    busy_ = true;
  }
  struct Clear {
    SelfUpdate* s;
    ~Clear() {
      std::lock_guard lock(s->mu_);
      s->busy_ = false;
    }
  } clear{this};

  if (NeedUpdater(policy, UpdaterPath(root_), offer)) {
    if (auto r = InstallUpdater(ctx, httpClient_, policy, root_, offer, state_); !r)
      event("update.updater_fail", {{"error", r.error().Text()}});
    else
      event("update.updater_ok", {{"sha256", offer.UpdaterSHA256}});
  }
  if (NeedPiper(policy, state_, offer)) {
    if (auto r = InstallPiper(ctx, httpClient_, policy, state_, offer); !r)
      event("update.piper_fail", {{"error", r.error().Text()}});
    else
      event("update.piper_ok", {{"sha256", offer.Piper.SHA256}});
  }
  if (reason.empty()) downloadPlayer(ctx, policy, offer);
}

void SelfUpdate::downloadPlayer(const radio::Context& ctx, const URLPolicy& policy, const Offer& offer) {
  std::string target = offer.PackageKind == "exe" ? "BrisvaneRadio.exe" : kProgramName;
  std::string staging = StagingDir(state_) + "/" + std::to_string(offer.ReleaseSequence) + "-" + target;
  Job j;
  j.Phase = "downloading";
  j.ReleaseSequence = offer.ReleaseSequence;
  j.HighestAccepted = offer.ReleaseSequence;
  j.Version = offer.Version;
  j.ReleaseID = offer.ReleaseID;
  j.OS = offer.OS;
  j.Arch = offer.Arch;
  j.PackageKind = offer.PackageKind;
  j.ArtifactURL = offer.ArtifactURL;
  j.ArtifactSize = offer.ArtifactSize;
  j.ArtifactSHA256 = offer.ArtifactSHA256;
  j.StagingPath = staging;
  j.TargetName = target;
  j.PreviousVersion = version_;
  j.HealthNonce = NewNonce();
  saveRow(j);
  {
    std::lock_guard lock(mu_);
    downloading_ = j.Version;
  }
  struct Done {
    SelfUpdate* s;
    ~Done() {
      std::lock_guard lock(s->mu_);
      s->downloading_.clear();
    }
  } done{this};

  // The test copies of the program carry their sanitizers and outgrow the
  // cap of a release; their tests may raise the cap.
  const int64_t cap = radio::testSeamPositive("RADIO_TEST_PROGRAM_CAP_BYTES").value_or(kProgramCap);
  if (auto r = Download(ctx, httpClient_, policy, offer.ArtifactURL, cap, staging); !r) {
    j.LastError = r.error().Text();
    saveRow(j);
    event("update.download_fail", {{"error", j.LastError}});
    return;
  }
  if (auto r = VerifyFile(staging, offer.ArtifactSHA256, offer.ArtifactSize); !r) {
    ::unlink(staging.c_str());
    j.LastError = r.error().Text();
    saveRow(j);
    event("update.verify_fail", {{"error", j.LastError}});
    return;
  }
  j.Phase = "ready";
  j.LastError.clear();
  {
    // A hand-off of the older ready job writes the same file: the switch to
    // "applying" happens under mu_, so writing while holding it keeps the
    // two writes apart without holding it across anything slow.
    std::lock_guard lock(mu_);
    if (job_.Phase == "applying") {
      // The program is quitting for the older release; this one waits for
      // the next start (its row says "downloading" and the file is left alone).
      return;
    }
    if (auto r = WriteJob(ReadyPath(state_), j); !r) {
      event("update.persist_fail", {{"error", r.error().Text()}});
      return;
    }
    job_ = j;
  }
  saveRow(j);
  event("update.ready", {{"version", j.Version}, {"sequence", j.ReleaseSequence}, {"path", staging}});
}

bool SelfUpdate::Ready() {
  std::lock_guard lock(mu_);
  return job_.Phase == "ready" && !job_.StagingPath.empty();
}

std::pair<std::string, std::string> SelfUpdate::UI() {
  Job j;
  std::string downloading;
  {
    std::lock_guard lock(mu_);
    j = job_;
    downloading = downloading_;
  }
  // A job without a version shows its phase.
  const bool newer = j.Version.empty() || CompareSemver(j.Version, version_) > 0;
  if (newer && j.Phase == "applying" && applyingCurrent(j)) return {"applying", j.Version};
  if (newer && j.Phase == "ready") return {"ready", j.Version};
  if (!downloading.empty()) return {"downloading", downloading};
  if (newer && j.Phase == "rollback") return {"rollback", j.Version};
  return {"", j.Version};
}

namespace {

// How long after the hand-off the updater may still be at work: its own
// budget for the wait and the health check is two minutes, and its lock
// counts as abandoned after ten.
constexpr auto kApplyingFor = std::chrono::minutes(10);

// The updater's journal is about this job.
bool journalOf(const Journal& jr, const Job& job) {
  return jr.Version == job.Version && radio::LowerASCII(jr.SHA256) == radio::LowerASCII(job.ArtifactSHA256);
}

}  // namespace

bool SelfUpdate::applyingCurrent(const Job& j) {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mu_);
    if (applyingCheckedAt_ != std::chrono::steady_clock::time_point{} && now - applyingCheckedAt_ < std::chrono::seconds(1))
      return applyingWas_;
  }
  bool current = false;
  // The hand-off wrote the job file as "applying"; the updater removes it
  // only when the update is done.
  struct stat st;
  if (::stat(ReadyPath(state_).c_str(), &st) == 0) {
    const auto written = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    current = std::chrono::system_clock::now() - written < kApplyingFor;
  }
  if (current) {
    if (auto jr = readJournal(state_); jr && journalOf(*jr, j) && (jr->Phase == "rollback" || jr->Phase == "done"))
      current = false;
  }
  std::lock_guard lock(mu_);
  applyingCheckedAt_ = now;
  applyingWas_ = current;
  return current;
}

void SelfUpdate::settleApplying() {
  Job j;
  {
    std::lock_guard lock(mu_);
    if (job_.Phase != "applying") return;
    j = job_;
  }
  auto jr = readJournal(state_);
  if (!jr || !journalOf(*jr, j) || jr->Phase != "rollback") return;
  j.Phase = "rollback";
  j.LastError = jr->LastError;
  {
    std::lock_guard lock(mu_);
    job_ = j;
  }
  saveRow(j);
  radio::Logf("update", "rollback version={} lastError={}", j.Version, j.LastError);
}

bool SelfUpdate::TryHandoff() {
  const std::string updater = UpdaterPath(root_);
  if (!fileExists(updater)) {
    if (Ready()) {
      Job j = CurrentJob();
      event("update.handoff_skip", {{"error", "updater ausente"}, {"path", updater}});
      UpdaterLogf(root_, {j.Version, version_}, "handoff skip: updater ausente path={}", updater);
    }
    return false;
  }
  Job j;
  {
    std::lock_guard lock(mu_);
    if (job_.Phase != "ready" || job_.StagingPath.empty()) return false;
    if (job_.HealthNonce.empty()) job_.HealthNonce = NewNonce();
    job_.Phase = "applying";
    applyingCheckedAt_ = {};
    j = job_;
    if (auto r = WriteJob(ReadyPath(state_), j); !r) {
      job_.Phase = "ready";
      job_.LastError = r.error().Text();
      j = job_;
      // Outside the lock below: the revert saves and logs.
    }
  }
  if (j.Phase == "ready") {
    revertReady(j, radio::Error(j.LastError));
    return false;
  }
  saveRow(j);
  UpdaterLogf(root_, {j.Version, j.PreviousVersion, version_}, "handoff starting updater={} job={}", updater,
              j.Version);
  auto pid = StartDetached(updater, {"--job", "ready", "--root", root_});
  if (!pid) {
    UpdaterLogf(root_, {j.Version, version_}, "handoff start fail: {}", pid.error().Text());
    revertReady(j, pid.error());
    return false;
  }
  event("update.handoff", {{"version", j.Version}, {"sequence", j.ReleaseSequence}});
  UpdaterLogf(root_, {j.Version, j.PreviousVersion, version_}, "handoff started pid-detached version={}", j.Version);
  if (hooks_.BootLog) hooks_.BootLog(fmt::format("close: TryHandoff version={} seq={}", j.Version, j.ReleaseSequence));
  std::function<void()> quit;
  {
    std::lock_guard lock(mu_);
    quit = quit_;
  }
  // The quit tears the program down, this controller included: it runs on
  // a thread of its own that nothing here joins.
  if (quit) std::thread(std::move(quit)).detach();
  return true;
}

void SelfUpdate::revertReady(Job job, const radio::Error& err) {
  job.Phase = "ready";
  job.LastError = err.Text();
  {
    std::lock_guard lock(mu_);
    job_ = job;
    (void)WriteJob(ReadyPath(state_), job);
  }
  saveRow(job);
  event("update.handoff_fail", {{"error", err.Text()}});
}

void SelfUpdate::clearJobIfCurrent() {
  Job j;
  {
    std::lock_guard lock(mu_);
    if (job_.Version.empty() || CompareSemver(job_.Version, version_) > 0) return;
    job_.Phase = "done";
    j = job_;
  }
  saveRow(j);
}

std::unique_ptr<SelfUpdate> NewSelfUpdate(std::string root, std::string stateDir, std::string version,
                                          SelfUpdateHooks hooks, std::shared_ptr<HTTPClient> client) {
  return std::make_unique<SelfUpdate>(std::move(root), std::move(stateDir), std::move(version), std::move(hooks),
                                      std::move(client));
}

void maybeWriteUpdateHealth(const std::vector<std::string>& args, const std::string& stateDir,
                            const std::string& version, const std::function<void(std::string_view)>& bootLog) {
  std::string nonce;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--update-health") {
      nonce = args[i + 1];
      break;
    }
  }
  // The nonce names a file: nothing that could leave the health folder.
  if (nonce.empty() || nonce.find('/') != std::string::npos || nonce == "." || nonce == "..") return;
  if (auto r = WriteHealth(stateDir, nonce, version); !r) {
    radio::LogPlain(fmt::format("update health: {}", r.error().Text()));
    if (bootLog) bootLog(fmt::format("health write fail nonce={}: {}", nonce, r.error().Text()));
    return;
  }
  radio::LogPlain(fmt::format("update health: wrote {} version {}", nonce, version));
  if (bootLog) bootLog(fmt::format("health ok nonce={} version={}", nonce, version));
}

}  // namespace update
