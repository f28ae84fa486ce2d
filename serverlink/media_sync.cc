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
      .afterRun = [this] { reports_.maybeHeartbeat(currentConn(), true); }});
}

dlSnap RadioSync::Inventory() { return media_ ? media_->Inventory(currentFiles()) : dlSnap{}; }

dlSnap RadioSync::CacheSnap() { return media_ ? media_->CacheSnap() : dlSnap{}; }

int64_t RadioSync::cacheFailures() { return media_ ? media_->lastCacheFail() : 0; }

}  // namespace radio
