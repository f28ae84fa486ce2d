// The desk panel's audio on disk: the download run after each push, the
// fetch of one file, and opening a button's next clip or the chime for the
// announcer, each checked before it is used.

#include <filesystem>
#include <system_error>

#include <boost/url/parse.hpp>

#include "announce/desk_app.h"
#include "announce/desk_layout.h"
#include "internal/base/file.h"
#include "internal/base/log.h"
#include "internal/base/unicode.h"

namespace radio {

namespace {

// The expected MD5 of a checksum: only a 32-character one is an MD5.
std::string_view md5Of(std::string_view checksum) { return checksum.size() == 32 ? checksum : std::string_view(); }

void removeFile(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);  // a file that stays fails its check again next time
}

// The clip after the last one played, wrapping round; the first when the
// last is unknown or there is only one.
std::optional<DeskAppClip> rotateClip(const std::vector<DeskAppClip>& ready, const std::string& last) {
  if (ready.empty()) return std::nullopt;
  if (last.empty() || ready.size() == 1) return ready.front();
  for (size_t i = 0; i < ready.size(); ++i) {
    if (ready[i].ID == last) return ready[(i + 1) % ready.size()];
  }
  return ready.front();
}

}  // namespace

void DeskApp::downloadAll(const Context& ctx) {
  std::lock_guard<std::mutex> job(dlJob_);
  DeskAppUI ui;
  {
    std::lock_guard<std::mutex> lock(mu_);
    ui = cloneDeskAppUI(ui_);
  }
  const bool chimeMissing = !ui.Chime.URL.empty() && !ui.Chime.ID.empty() && !fileOK(chimePath(ui.Chime));
  const bool buttonsOn = flagOn(ui.ButtonsEnabled);
  int64_t count = chimeMissing ? 1 : 0;
  if (buttonsOn) {
    for (const DeskAppButton& b : buttonsOf(ui)) {
      if (b.ID.empty() || !buttonEnabled(b)) continue;
      for (const DeskAppClip& c : buttonClips(b)) {
        if (!c.URL.empty() && !fileOK(clipPath(b.ID, c))) ++count;
      }
    }
  }
  dl_.begin(count);
  struct ender {
    dlProgress& dl;
    ~ender() { dl.end(); }
  } end{dl_};

  if (chimeMissing) {
    dl_.file(ui.Chime.ID);
    auto r = fetch(ctx, ui.Chime.URL, chimePath(ui.Chime), ui.Chime.Checksum, ui.Chime.ID);
    if (!r) Logf("deskapp chime", "{}", r.error());
    dl_.finishFile(r.has_value());
  }
  if (buttonsOn) {
    for (const DeskAppButton& b : buttonsOf(ui)) {
      // A finished context ends the run here, without the final notice.
      if (ctx.Done()) return;
      if (b.ID.empty() || !buttonEnabled(b)) continue;
      std::vector<DeskAppClip> clips = buttonClips(b);
      if (clips.empty()) continue;
      int have = 0, failed = 0;
      for (const DeskAppClip& c : clips) {
        if (c.URL.empty()) continue;
        std::string path = clipPath(b.ID, c);
        if (fileOK(path)) {
          ++have;
          continue;
        }
        dl_.file(b.Label.empty() ? b.ID : b.Label);
        auto r = fetch(ctx, c.URL, path, c.Checksum, b.ID + "-" + c.ID);
        if (!r) {
          LogPlain(fmt::format("deskapp button {}: {}", b.ID, r.error()));
          ++failed;
        } else {
          ++have;
        }
        dl_.finishFile(r.has_value());
      }
      setButton(b.ID, have > 0, have == 0 && failed > 0);
    }
  }
  fire();
}

Result<> DeskApp::fetch(const Context& ctx, const std::string& url, const std::string& path,
                        std::string_view checksum, std::string_view name) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (auto r = MakeDirs(folder); !r) return r;
  if (fileOK(path)) return {};
  auto u = boost::urls::parse_uri_reference(url);
  if (!u) return Fail("url inválida");
  std::string scheme = LowerSimple(u->scheme());
  if ((scheme != "http" && scheme != "https") || u->host().empty()) return Fail("url inválida");

  auto resp = client_.Get(ctx, url);
  if (!resp) return Fail(resp.error());
  httpResponse& body = **resp;
  if (body.Status >= 300) return Failf("http {}", body.StatusText);
  body.SetLimit(kDeskBodyLimit);
  countReader counted(body, [this](int64_t n) { dl_.addBytes(n); });
  const containerIdentity identity = identityFromFile(0, checksum, name, url);
  return writeContainer(path, counted, master_, md5Of(checksum), identity, kMediaContainerLimit);
}

void DeskApp::recheckButton(const std::string& buttonID) {
  bool any = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (const DeskAppButton* b = findButton(ui_, buttonID)) any = !readyClips(*b).empty();
  }
  setButton(buttonID, any, !any);
}

ButtonClip DeskApp::OpenButtonClip(std::string_view buttonID) {
  bool buttonsOn = false;
  std::optional<DeskAppButton> button;
  std::optional<DeskAppClip> chosen;
  {
    std::lock_guard<std::mutex> lock(mu_);
    buttonsOn = flagOn(ui_.ButtonsEnabled);
    if (const DeskAppButton* b = findButton(ui_, buttonID)) {
      button = *b;
      auto it = clipPick_.find(std::string(buttonID));
      chosen = rotateClip(readyClips(*b), it == clipPick_.end() ? std::string() : it->second);
    }
  }
  if (!button) return ButtonClip{Fail("botão desconhecido"), "", {}};
  ButtonClip out{Fail("botão desligado"), button->Label.empty() ? button->ID : button->Label, {}};
  if (!buttonsOn || !buttonEnabled(*button)) return out;
  if (!chosen || chosen->ID.empty()) {
    out.Reader = Fail("botão sem áudio");
    return out;
  }
  out.Clip = *chosen;
  const std::string path = clipPath(button->ID, *chosen);
  if (auto v = verifyContainer(path, master_, md5Of(chosen->Checksum)); !v) {
    removeFile(path);
    recheckButton(button->ID);
    out.Reader = Fail(v.error());
    return out;
  }
  auto c = openContainer(path, master_);
  if (!c) {
    removeFile(path);
    recheckButton(button->ID);
    out.Reader = Fail(c.error());
    return out;
  }
  out.Reader = std::make_unique<containerReader>(std::move(*c));
  return out;
}

Result<std::unique_ptr<containerReader>> DeskApp::OpenChime() {
  DeskAppAsset chime;
  {
    std::lock_guard<std::mutex> lock(mu_);
    chime = ui_.Chime;
  }
  if (chime.ID.empty()) return Fail("sem ding-dong");
  const std::string path = chimePath(chime);
  if (auto v = verifyContainer(path, master_, md5Of(chime.Checksum)); !v) {
    removeFile(path);
    return Fail(v.error());
  }
  auto c = openContainer(path, master_);
  if (!c) return Fail(c.error());
  return std::make_unique<containerReader>(std::move(*c));
}

}  // namespace radio
