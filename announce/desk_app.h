#pragma once

// DeskApp: the one owner of the desk panel in the process. It keeps the last
// accepted push, its clip and chime files under <state>/deskapp, the
// memories of the last call template and clip played, and the progress of
// the clip downloads. Everyone else reads the panel through its queries.
//
// Locks, in this order: dlJob_ (a whole download run), then mu_ (the model
// and the memories), then the database's own. The change hook is never
// called with mu_ held; it may call back into the DeskApp.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <atomic>
#include <thread>
#include <vector>

#include "announce/desk_model.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/thread_annotations.h"
#include "serverlink/download_progress.h"
#include "serverlink/http_client.h"
#include "storage/container.h"
#include "storage/radio_db.h"

namespace radio {

// The whole exchange of one clip or chime, body included.
inline constexpr Duration kDeskFetchTimeout = std::chrono::seconds(180);
// One byte past the container limit, so an oversized body fails in the
// container writer instead of being cut short and stored.
inline constexpr int64_t kDeskBodyLimit = kMediaContainerLimit + 1;

// Construction settings beyond the model's own; the program passes none.
struct deskOptions {
  // The client of the clip downloads; none gives netClient over the shared
  // relay transport with kDeskFetchTimeout.
  std::optional<httpClient> client;
};

// A button's next clip opened for playing. Reader holds the error when it
// cannot play; Label and Clip are set as far as they were found.
struct ButtonClip {
  Result<std::unique_ptr<containerReader>> Reader;
  std::string Label;
  DeskAppClip Clip;
};

class DeskApp {
public:
  DeskApp(std::string dir, const ContainerKey& master, std::shared_ptr<RadioDB> rdb, std::string uid,
          deskOptions opts = {});
  // Cancels the running download runs and waits for them.
  ~DeskApp();
  DeskApp(const DeskApp&) = delete;
  DeskApp& operator=(const DeskApp&) = delete;

  // Set once at start-up, before any push can arrive.
  void SetNotify(std::function<void()> hook) { notify_ = std::move(hook); }

  // Parses and applies one push: swap, prune stale files, ready marks,
  // snapshot, change hook, then a download run on a task of its own under
  // ctx. A push that does not decode changes nothing.
  Result<> Apply(const Context& ctx, std::string_view payload);

  // ---- queries (any thread) ----
  // What the page and the status report see.
  DeskAppUI View();
  // Clip and chime files on disk, out of those with a URL.
  std::pair<int64_t, int64_t> Sync();
  // None when the button can play now, else why not.
  Result<> ClipReady(std::string_view buttonID);
  std::optional<DeskAppButton> Button(std::string_view buttonID);
  bool AllowsCall(std::string_view kind);
  // The last template index used per rotation key; -1 when none.
  int64_t CallPick(const std::string& key);
  void RememberCallPick(const std::string& key, int64_t index);
  void RememberClipPick(const std::string& buttonID, const std::string& clipID);
  DeskLists ServerLists();
  bool DeskRequests();
  // Switches desk requests off until the next push; the hook runs when it
  // was on.
  void ClearDeskRequests();
  std::vector<HidTrigger> HidTriggers();
  dlSnap CacheSnap() const { return dl_.snap(); }
  // The voice of spoken calls.
  DeskAppVoice Voice();
  // The call forms as the server sent them (none when it sent none).
  std::optional<CallForms> ServerCallForms();
  // Tells the watchers (the page) that the panel changed.
  void Changed() const { fire(); }

  // ---- files (desk_files.cc) ----
  // The button's next ready clip, verified and opened.
  ButtonClip OpenButtonClip(std::string_view buttonID);
  Result<std::unique_ptr<containerReader>> OpenChime();

  // ---- layout ----
  std::string buttonDir(std::string_view buttonID) const;
  std::string clipPath(std::string_view buttonID, const DeskAppClip& clip) const;
  std::string chimeDir(std::string_view chimeID) const;
  std::string chimePath(const DeskAppAsset& chime) const;

  // One download run: every missing chime and clip file with a URL. Runs
  // never overlap; a second one waits for the first.
  void downloadAll(const Context& ctx);
  // Fetches one file into a container at path.
  Result<> fetch(const Context& ctx, const std::string& url, const std::string& path, std::string_view checksum,
                 std::string_view name);
  // Sets the flags of every button with that id, then calls the hook.
  void setButton(std::string_view buttonID, bool ready, bool failed);
  // The clips of the button whose files are on disk.
  std::vector<DeskAppClip> readyClips(const DeskAppButton& b) const;

  // Restores the stored snapshot of this device (desk requests off).
  void restore();
  // Waits until every download run started so far has ended.
  void WaitRuns();

private:
  void fire() const {
    if (notify_) notify_();
  }
  void pruneLocked(const DeskAppUI& previous) REQUIRES(mu_);
  void markReadyLocked() REQUIRES(mu_);
  void removeFolder(const std::string& path, const std::string& parent) const;
  void startRun(const Context& ctx);
  void recheckButton(const std::string& buttonID);

  const std::string dir_;
  const ContainerKey master_;
  const std::shared_ptr<RadioDB> rdb_;
  const std::string uid_;
  const httpClient client_;
  std::function<void()> notify_;

  std::mutex dlJob_ ACQUIRED_BEFORE(mu_);
  mutable std::mutex mu_;
  DeskAppUI ui_ GUARDED_BY(mu_);
  std::map<std::string, int64_t> callPick_ GUARDED_BY(mu_);
  std::map<std::string, std::string> clipPick_ GUARDED_BY(mu_);
  dlProgress dl_;

  // Download runs started by Apply; reaped as they finish, cancelled and
  // joined by the destructor.
  struct run {
    std::jthread thread;
    CancelFunc cancel;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex runsMu_;
  std::vector<run> runs_;
};

// Builds the desk panel of <state>/deskapp and restores its snapshot.
std::shared_ptr<DeskApp> NewDeskApp(std::string dir, const ContainerKey& master, std::shared_ptr<RadioDB> rdb,
                                    std::string uid, deskOptions opts = {});

}  // namespace radio
