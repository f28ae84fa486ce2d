#pragma once

// Fills the catalog from the server's media list: indexes what is already
// on disk, fetches what is missing one file at a time, and keeps the
// progress the page shows.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "internal/base/context.h"
#include "serverlink/download_progress.h"
#include "protocol/mediafile.h"
#include "storage/catalog.h"
#include "storage/radio_db.h"
#include "storage/radiolog.h"

namespace radio {

using mediaList = std::shared_ptr<const std::vector<ServerMediaFile>>;

// Fetches one file into the catalog, reporting received byte counts.
using mediaFetch =
    std::function<Result<>(const Context& ctx, const ServerMediaFile& f, const std::function<void(int64_t)>& progress)>;

// Download runs of the media list. One worker task runs them one after the
// other; a list that arrives while a run is going waits in a single slot,
// where a newer list replaces an older one: only the newest list matters, so
// a stalled network never piles up runs.
//
// The worker uses the context given to downloadAll (the application's run
// context); whoever owns this object cancels that context before
// destroying it, and the destructor joins the worker.
class mediaDownloader {
public:
  struct wiring {
    Catalog* catalog = nullptr;        // borrowed; none: nothing is fetched
    std::shared_ptr<RadioDB> db;       // may be null
    RadioLog trace;                    // may be absent
    mediaFetch fetch;                  // one file into the catalog
    std::function<void()> afterRun;    // the forced heartbeat after every run
  };

  explicit mediaDownloader(wiring w);
  ~mediaDownloader();
  mediaDownloader(const mediaDownloader&) = delete;
  mediaDownloader& operator=(const mediaDownloader&) = delete;

  // Starts a run of the list on the worker, or leaves it for the next run.
  void downloadAll(const Context& ctx, mediaList list);
  // One whole run on the caller's task.
  void runOnce(const Context& ctx, const std::vector<ServerMediaFile>& list);
  // Records the files already in the catalog in the database, in one
  // transaction and one write-back, then reloads the catalog.
  void indexCachedFiles(const std::vector<ServerMediaFile>& list);

  // Present and wanted media of the list; kept until the list or the
  // catalog changes, so the page's frequent reads touch no disk.
  dlSnap Inventory(const mediaList& list);
  dlSnap CacheSnap() const { return cacheDL_.snap(); }
  int64_t lastCacheFail() const { return lastCacheFail_.load(); }

  // Blocks until no run is going and none waits (tests and shutdown).
  void Wait();

private:
  void work(Context ctx, mediaList list);

  wiring w_;
  dlProgress cacheDL_;
  std::mutex dlJob_;  // held for a whole run
  std::atomic<int64_t> lastCacheFail_{0};

  std::mutex slotMu_;
  std::condition_variable idle_;
  bool running_ = false;          // guarded by slotMu_
  std::optional<mediaList> next_; // guarded by slotMu_
  std::optional<std::thread> worker_;  // guarded by slotMu_

  std::mutex invMu_;
  const void* invList_ = nullptr;  // guarded by invMu_
  uint64_t invGen_ = 0;
  bool invValid_ = false;
  int64_t invDone_ = 0, invTotal_ = 0;
};

}  // namespace radio
