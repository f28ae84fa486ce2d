#include "serverlink/media_download.h"

#include <fmt/format.h>

#include "internal/base/log.h"
#include "internal/base/threads.h"
#include "serverlink/store_failure.h"

namespace radio {

mediaDownloader::mediaDownloader(wiring w) : w_(std::move(w)) {}

mediaDownloader::~mediaDownloader() {
  std::optional<std::thread> last;
  {
    std::lock_guard lock(slotMu_);
    next_.reset();
    last = std::move(worker_);
  }
  if (last && last->joinable()) last->join();
}

void mediaDownloader::downloadAll(const Context& ctx, mediaList list) {
  if (!list) list = std::make_shared<const std::vector<ServerMediaFile>>();
  std::lock_guard lock(slotMu_);
  if (running_) {
    next_ = std::move(list);
    return;
  }
  running_ = true;
  // The previous worker has finished its last run; only its return is left.
  if (worker_ && worker_->joinable()) worker_->join();
  worker_ = StartThread([this, ctx, list] { work(ctx, list); });
  if (!worker_) {
    // The list is sent again every few minutes: that push tries again.
    LogPlain("download: no thread to run the list on; the next list tries again");
    running_ = false;
    idle_.notify_all();
  }
}

void mediaDownloader::work(Context ctx, mediaList list) {
  for (;;) {
    runOnce(ctx, *list);
    std::lock_guard lock(slotMu_);
    if (!next_ || ctx.Done()) {
      next_.reset();
      running_ = false;
      idle_.notify_all();
      return;
    }
    list = std::move(*next_);
    next_.reset();
  }
}

void mediaDownloader::Wait() {
  std::unique_lock lock(slotMu_);
  idle_.wait(lock, [&] { return !running_; });
}

void mediaDownloader::indexCachedFiles(const std::vector<ServerMediaFile>& list) {
  if (!w_.db || w_.catalog == nullptr) return;
  // One walk of the folders answers for the whole list: thousands of files
  // cost a stat each, the walk costs about as much once.
  w_.catalog->Reload();
  auto walk = w_.catalog->LastWalk();
  std::vector<MediaRow> rows;
  for (const ServerMediaFile& f : list) {
    if (f.ID <= 0 || !w_.catalog->Has(*walk, f.ID, f.Checksum)) continue;
    std::string md5 = normalizeChecksum(f.Checksum);
    if (md5.size() != 32) md5.clear();
    rows.push_back(MediaRow{f.ID, f.Checksum, std::move(md5), w_.catalog->pathFor(f.ID, f.Checksum).value_or(""),
                            "valid"});
  }
  // One transaction and at most one write-back for the whole list: the
  // list is re-sent every few minutes and is nearly always unchanged.
  auto written = w_.db->Caches().UpsertMediaRows(rows);
  noteStored(&w_.trace, "media index", written);
  // The rows choose which version of a folder is listed: the list needs
  // rebuilding only when one changed.
  if (!written || *written > 0) w_.catalog->Reload();
}

dlSnap mediaDownloader::Inventory(const mediaList& list) {
  int64_t done = 0, total = 0;
  {
    std::lock_guard lock(invMu_);
    // Read before counting: a rebuild during the count moves it on, so the
    // next call counts again.
    const uint64_t gen = w_.catalog != nullptr ? w_.catalog->Generation() : 0;
    if (!invValid_ || invList_ != list.get() || invGen_ != gen) {
      invDone_ = invTotal_ = 0;
      if (list) {
        auto walk = w_.catalog != nullptr ? w_.catalog->LastWalk() : nullptr;
        for (const ServerMediaFile& f : *list) {
          if (!takesPart(f)) continue;
          ++invTotal_;
          if (walk && w_.catalog->Has(*walk, f.ID, f.Checksum)) ++invDone_;
        }
      }
      invList_ = list.get();
      invGen_ = gen;
      invValid_ = true;
    }
    done = invDone_;
    total = invTotal_;
  }
  dlSnap s;
  s.Active = done < total;
  s.Done = done;
  s.Total = total;
  s.Remain = total > done ? total - done : 0;
  s.RadioDone = done;
  s.RadioTotal = total;
  return s;
}

void mediaDownloader::runOnce(const Context& ctx, const std::vector<ServerMediaFile>& list) {
  std::lock_guard job(dlJob_);
  Catalog* cat = w_.catalog;
  // A walk made now, so that a file removed from disk since the list came
  // is fetched again; every publish walks again.
  if (cat != nullptr) cat->Reload();
  auto held = [cat](const ServerMediaFile& f) { return cat != nullptr && cat->Has(*cat->LastWalk(), f.ID, f.Checksum); };
  int64_t missing = 0, already = 0;
  for (const ServerMediaFile& f : list) {
    if (!takesPart(f)) continue;
    if (held(f)) {
      ++already;
    } else {
      ++missing;
    }
  }
  cacheDL_.begin(missing);

  int64_t downloaded = 0, failed = 0;
  auto progress = [this](int64_t n) { cacheDL_.addBytes(n); };
  for (const ServerMediaFile& f : list) {
    if (ctx.Done()) break;
    if (!takesPart(f) || held(f)) continue;
    cacheDL_.file(f.Filename);
    Result<> r = cat == nullptr ? Fail("sem catálogo")
                 : w_.fetch    ? w_.fetch(ctx, f, progress)
                               : Fail("sem transporte");
    const nlohmann::json details = {{"kind", f.Kind}};
    if (!r) {
      const std::string text = r.error().Text();
      LogPlain(fmt::format("download {} {}: {}", f.ID, f.Filename, text));
      cacheDL_.finishFile(false);
      if (w_.db) w_.db->Queues().LogEvent("error", "download", "download.fail", text, f.ID, f.Filename, &details);
      w_.trace.Event("cache.fail", {{"id", f.ID}, {"filename", f.Filename}, {"error", text}});
      ++failed;
    } else {
      LogPlain(fmt::format("cached {} {}", f.ID, f.Filename));
      cacheDL_.finishFile(true);
      if (w_.db) w_.db->Queues().LogEvent("info", "download", "download.ok", "", f.ID, f.Filename, &details);
      ++downloaded;
    }
  }

  lastCacheFail_.store(failed);
  const nlohmann::json summary = {{"downloaded", downloaded},
                                  {"failed", failed},
                                  {"alreadyCached", already},
                                  {"catalog", cat != nullptr ? cat->Count() : 0}};
  if (w_.db && downloaded + failed > 0) w_.db->Queues().LogEvent("info", "download", "cache.done", "", 0, "", &summary);
  w_.trace.Event("cache.done", summary);
  if (w_.afterRun) w_.afterRun();
  cacheDL_.end();
}

}  // namespace radio
