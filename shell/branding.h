#pragma once

// The retail network's look in the window: its name, logo, accent colour
// and whether the logo sits on a white plate. The logo is fetched once and
// kept encrypted on disk with a row in the database, so the window shows it
// at the next start before the server has been reached.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "serverlink/http_client.h"
#include "serverlink/radio_sync.h"
#include "storage/keys.h"
#include "storage/radio_db.h"

namespace radio {

// Where the logo comes from; the program uses netClient over the relay
// transport, tests a client that trusts their CA.
struct brandingOptions {
  std::optional<httpClient> client;
};

class Branding : public brandingLink {
public:
  // Any thread.
  // (network name, logo data URL).
  std::pair<std::string, std::string> State() const;
  // (accent, logoOnWhite).
  std::pair<std::string, bool> Look() const;
  // The logo data URL when it changed since `seen` (a counter the caller
  // keeps, 0 at first), which is then moved on; none otherwise. Saves the
  // page-state feed from copying megabytes of logo every tick.
  std::optional<std::string> LogoIfChanged(uint64_t& seen) const;

  // One "desktopBranding" payload. Runs on the session task or at start-up,
  // never twice at once; the download runs outside the lock.
  void Apply(const Context& ctx, std::string_view payload) override;
  void clear();
  std::string path() const;

  // Built by NewBranding only.
  Branding(std::shared_ptr<RadioDB> rdb, std::string dir, Key master, httpClient client);

private:
  friend std::shared_ptr<Branding> NewBranding(std::shared_ptr<RadioDB>, std::string, Key, struct brandingOptions);
  void loadCached();
  void saveRow(const BrandingRow& row);

  std::shared_ptr<RadioDB> rdb_;
  std::string dir_;
  Key master_;
  httpClient client_;

  mutable std::mutex mu_;
  std::string networkName_;
  std::string logoURL_;
  std::string dataURL_;
  std::string accent_;
  bool logoOnWhite_ = false;
  uint64_t logoVersion_ = 1;  // moves on with every change of dataURL_
};

// Makes `dir` (0755) and restores the stored logo. A null rdb keeps nothing.
std::shared_ptr<Branding> NewBranding(std::shared_ptr<RadioDB> rdb, std::string dir, Key master,
                                      brandingOptions options = {});

// The name as sent, or "Player não encontrado" when it is blank.
std::string displayNetworkName(std::string_view name);
// "#" and six lower-case hexadecimal digits, or "".
std::string normalizeAccent(std::string_view text);
// "data:<type>;base64,<bytes>", the type sniffed from the bytes.
std::string imageDataURL(std::string_view bytes);
// An https logo of at most 4 MiB (a longer body is cut there).
Result<std::string> downloadLogo(const Context& ctx, const httpClient& client, std::string_view url);
// The whole plaintext of a media container.
Result<std::string> readQVRBytes(const std::string& path, const Key& key);

}  // namespace radio
