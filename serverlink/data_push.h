#pragma once

// The session's inbound pushes: the data pushes of the server ("config",
// "playlist", "files", "desktopBranding") checked, stored as this device's
// snapshots and applied to the store binding, the programme hub, the
// downloads and the branding; the store identity; the last accepted media
// list; and the server contact every message brings.
//
// Threads: the pushes and the contact from the reader; currentFiles from
// any task (the page, the network test, the inventory); hydrateFiles at
// start-up, before the session runs. `filesMu_` guards the media list, held
// for no call out; the contact's last save is atomic. It borrows the
// session's wiring, connection, reports and downloader, which outlive it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "protocol/mediafile.h"
#include "serverlink/media_download.h"

namespace radio {

class linkConnection;
class sessionReports;
class wsConn;
struct sessionWiring;

class dataPushes {
public:
  struct Parts {
    sessionWiring& wiring;
    linkConnection& link;
    sessionReports& reports;
    // The media downloader; replaced only before the session runs.
    std::unique_ptr<mediaDownloader>& media;
    // Each stored configuration payload, for the server selector.
    std::function<void(std::string_view payload)> onConfig;
  };
  explicit dataPushes(Parts parts) : p_(std::move(parts)) {}
  dataPushes(const dataPushes&) = delete;
  dataPushes& operator=(const dataPushes&) = delete;

  // A "data" or "dataResponse" message.
  Result<> handleData(const Context& ctx, const std::shared_ptr<wsConn>& c, std::string_view message,
                      const nlohmann::json& msg);
  // The server contact of one message: anchors the trusted clock and saves
  // the last contact at most once a minute.
  void serverContact(std::string_view type, const nlohmann::json& msg);
  // The last accepted media list (never null).
  mediaList currentFiles();
  // Restores the media list from this device's stored one (at start-up).
  void hydrateFiles(std::string_view deviceUID);
  void forgetBoundCache(std::string_view reason);
  void rememberIdentity(int64_t storeID, std::string_view storeName, int64_t networkID,
                        std::string_view networkName);

private:
  // `parsed` is `payload` decoded (a files list can run to megabytes: it is
  // decoded once per push).
  bool storeSnapshot(std::string_view endpoint, const nlohmann::json& msg, std::string_view payload,
                     const nlohmann::json& parsed);
  // True when an empty list must be ignored because a good one is known.
  bool keepLastGood(std::string_view endpoint, size_t count);
  void rememberFiles(const std::vector<ServerMediaFile>& list);
  void applyConfig(std::string_view payload);

  Parts p_;
  sessionWiring& w_ = p_.wiring;
  std::mutex filesMu_;
  mediaList lastFiles_;  // filesMu_; replaced whole, never changed in place
  std::atomic<int64_t> contactSavedAt_{0};
};

}  // namespace radio
