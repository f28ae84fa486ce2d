// The session's side of the media download: runs start from accepted
// "files" pushes; the page reads the inventory and the live progress.

#include "serverlink/fetch_media.h"
#include "serverlink/radio_sync.h"
#include "serverlink/redact.h"

namespace radio {

std::unique_ptr<mediaDownloader> RadioSync::makeDownloader() {
  return std::make_unique<mediaDownloader>(mediaDownloader::wiring{
      .catalog = wiring_.catalog.get(),
      .db = wiring_.rdb,
      .trace = wiring_.trace,
      .fetch =
          [this](const Context& ctx, const ServerMediaFile& f, const std::function<void(int64_t)>& progress) {
            auto r = downloadAndPublish(ctx, *wiring_.catalog, wiring_.net->client(kMediaFetchTimeout), progress, f);
            // The error goes to the process log, the trace and the server's
            // event report: no URL in it may carry a password or a token.
            if (!r) return Result<>(Fail(Error(redactText(r.error().Text()))));
            return r;
          },
      .afterRun = [this] { maybeHeartbeat(currentConn(), true); }});
}

void RadioSync::downloadAll(const Context& ctx, mediaList list) {
  if (media) media->downloadAll(ctx, std::move(list));
}

void RadioSync::indexCachedFiles(const std::vector<ServerMediaFile>& list) {
  if (media) media->indexCachedFiles(list);
}

dlSnap RadioSync::Inventory() { return media ? media->Inventory(currentFiles()) : dlSnap{}; }

dlSnap RadioSync::CacheSnap() { return media ? media->CacheSnap() : dlSnap{}; }

int64_t RadioSync::cacheFailures() { return media ? media->lastCacheFail() : 0; }

}  // namespace radio
