#include "shell/branding.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/unicode.h"
#include "serverlink/relay_net.h"
#include "serverlink/store_failure.h"
#include "storage/container.h"
#include "storage/digest.h"

namespace radio {

namespace {

constexpr Duration kLogoTimeout = std::chrono::seconds(30);
constexpr const char* kLogoFile = "logo.qvr";

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A member that must be a string or null (null and missing read as "").
bool textMember(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

Error invalidArgument() { return Error("invalid argument", ErrorCode::Invalid); }

}  // namespace

std::string displayNetworkName(std::string_view name) {
  if (TrimSpace(name).empty()) return "Player não encontrado";
  return std::string(name);
}

std::string normalizeAccent(std::string_view text) {
  std::string s = LowerSimple(TrimSpace(text));
  if ((s.size() != 4 && s.size() != 7) || s[0] != '#') return "";
  for (size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "";
  }
  if (s.size() == 7) return s;
  return std::string{'#', s[1], s[1], s[2], s[2], s[3], s[3]};
}

std::string imageDataURL(std::string_view b) {
  std::string_view type = "image/png";
  if (b.size() > 2 && static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xD8) {
    type = "image/jpeg";
  } else if (b.size() >= 6 && (b.starts_with("GIF87a") || b.starts_with("GIF89a"))) {
    type = "image/gif";
  } else if (b.size() >= 12 && b.substr(8, 4) == "WEBP") {
    type = "image/webp";
  }
  return "data:" + std::string(type) + ";base64," + base64(b);
}

Result<std::string> downloadLogo(const Context& ctx, const httpClient& client, std::string_view url) {
  // Exactly lower-case https: the logo never travels in the clear.
  if (!url.starts_with("https://") || url.size() <= 8) return Fail(invalidArgument());
  auto resp = client.Get(ctx, url);
  if (!resp) return Fail(resp.error());
  if ((*resp)->Status >= 300) return Fail(invalidArgument());
  (*resp)->SetLimit(kLogoContainerLimit);
  return (*resp)->ReadAll();
}

Result<std::string> readQVRBytes(const std::string& path, const Key& key) {
  auto c = openContainer(path, key);
  if (!c) return Fail(c.error());
  std::string out(static_cast<size_t>((*c)->Size()), '\0');
  ReadResult r = (*c)->ReadAt(std::span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size()), 0);
  IgnoreError((*c)->Close());  // a read-only handle: nothing to lose
  if (r.error) return Fail(*r.error);
  out.resize(r.count);
  return out;
}

Branding::Branding(std::shared_ptr<RadioDB> rdb, std::string dir, Key master, httpClient client)
    : rdb_(std::move(rdb)), dir_(std::move(dir)), master_(master), client_(std::move(client)) {}

std::shared_ptr<Branding> NewBranding(std::shared_ptr<RadioDB> rdb, std::string dir, Key master,
                                      brandingOptions options) {
  ::mkdir(dir.c_str(), 0755);  // a failure shows later as a failed logo write
  httpClient client = options.client ? *options.client : netClient(kLogoTimeout);
  auto b = std::make_shared<Branding>(std::move(rdb), std::move(dir), master, std::move(client));
  b->loadCached();
  return b;
}

std::string Branding::path() const { return dir_ + "/" + kLogoFile; }

std::pair<std::string, std::string> Branding::State() const {
  std::lock_guard lock(mu_);
  return {networkName_, dataURL_};
}

std::pair<std::string, bool> Branding::Look() const {
  std::lock_guard lock(mu_);
  return {accent_, logoOnWhite_};
}

std::optional<std::string> Branding::LogoIfChanged(uint64_t& seen) const {
  std::lock_guard lock(mu_);
  if (seen == logoVersion_) return std::nullopt;
  seen = logoVersion_;
  return dataURL_;
}

void Branding::saveRow(const BrandingRow& row) {
  if (!rdb_) return;
  // The row only speeds up the next start; the push comes again anyway.
  noteStored(nullptr, "branding", rdb_->Server().SaveBranding(row));
}

void Branding::loadCached() {
  if (!rdb_) return;
  auto row = rdb_->Server().LoadBranding();
  if (!row || row->Integrity != "valid" || row->Path.empty()) return;
  if (auto ok = verifyContainer(row->Path, master_, row->MD5); !ok) {
    ::unlink(row->Path.c_str());
    saveRow(BrandingRow{.Integrity = "corrupt"});
    return;
  }
  auto bytes = readQVRBytes(row->Path, master_);
  if (!bytes) return;
  std::string url = imageDataURL(*bytes);
  std::lock_guard lock(mu_);
  networkName_ = row->NetworkName;
  logoURL_ = row->SourceURL;
  dataURL_ = std::move(url);
  ++logoVersion_;
}

void Branding::clear() {
  {
    std::lock_guard lock(mu_);
    networkName_.clear();
    logoURL_.clear();
    if (!dataURL_.empty()) ++logoVersion_;
    dataURL_.clear();
    accent_.clear();
    logoOnWhite_ = false;
  }
  ::unlink(path().c_str());
  saveRow(BrandingRow{});
}

void Branding::Apply(const Context& ctx, std::string_view payload) {
  auto parsed = json::Parse(payload);
  if (!parsed) {
    if (json::TooDeep(parsed.error())) LogPlain(fmt::format("branding: {}", parsed.error()));
    return;
  }
  nlohmann::json doc = std::move(*parsed);
  if (!(doc.is_object() || doc.is_null())) return;
  if (doc.is_null()) doc = nlohmann::json::object();
  std::string name, logoURL;
  if (!textMember(doc, "networkName", name) || !textMember(doc, "logoUrl", logoURL)) return;
  if (TrimSpace(name).empty() && TrimSpace(logoURL).empty()) {
    clear();
    return;
  }
  std::string accent;
  bool onWhite = false;
  if (auto it = doc.find("accent"); it != doc.end() && it->is_string()) accent = it->get<std::string>();
  if (auto it = doc.find("logoOnWhite"); it != doc.end() && it->is_boolean()) onWhite = it->get<bool>();

  bool same = false;
  {
    std::lock_guard lock(mu_);
    accent_ = normalizeAccent(accent);
    logoOnWhite_ = onWhite;
    if (!name.empty()) networkName_ = name;
    same = !logoURL.empty() && logoURL == logoURL_ && !dataURL_.empty();
  }
  if (logoURL.empty()) return;
  if (same) {
    saveRow(BrandingRow{.SourceURL = logoURL, .Path = path(), .NetworkName = name, .Integrity = "valid"});
    return;
  }

  auto bytes = downloadLogo(ctx, client_, logoURL);
  if (!bytes || bytes->empty()) return;
  std::string md5 = md5Hex(*bytes), sha = sha256Hex(*bytes);
  BytesReader in(*bytes);
  auto written = writeContainer(path(), in, master_, md5, identityFromFile(0, sha, "logo", logoURL),
                                kLogoContainerLimit);
  if (!written) return;
  saveRow(BrandingRow{.SourceURL = logoURL, .SHA256 = sha, .MD5 = md5, .Path = path(), .NetworkName = name,
                      .Integrity = "valid"});
  std::string url = imageDataURL(*bytes);
  std::lock_guard lock(mu_);
  logoURL_ = logoURL;
  if (!name.empty()) networkName_ = name;
  dataURL_ = std::move(url);
  ++logoVersion_;
}

}  // namespace radio
