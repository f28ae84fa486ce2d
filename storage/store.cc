#include "storage/store.h"

#include <fmt/core.h>

#include "internal/base/file.h"
#include "internal/base/log.h"
#include "storage/radio_db.h"

namespace radio {

Result<std::unique_ptr<Store>> loadStore(const std::string& dir, const radio::Config& defaults,
                                         WallClock clock) {
  if (auto r = MakeDirs(dir + "/cache"); !r) return Wrap("settings: create cache folder", r.error());
  std::unique_ptr<Store> s(new Store());
  s->dir_ = dir;
  s->clock_ = std::move(clock);
  s->config_ = mergeConfig(defaults, radio::Config{});
  if (auto text = ReadFile(dir + "/config.json")) {
    if (auto file = DecodeConfig(*text)) {
      s->config_ = mergeConfig(defaults, *file);
    } else {
      LogPlain(fmt::format("settings: config.json ignored: {}", file.error()));
    }
  }
  if (auto text = ReadFile(dir + "/history.json")) {
    s->history_ = decodeHistory(*text);
    for (const HistoryItem& h : s->history_) {
      if (h.ID >= s->nextID_) s->nextID_ = h.ID + 1;
    }
  }
  return s;
}

void Store::AttachDB(std::shared_ptr<RadioDB> db) {
  std::lock_guard<std::mutex> lock(mu_);
  rdb_ = std::move(db);
  if (!rdb_) return;
  if (auto row = rdb_->Settings().LoadSettings()) {
    if (auto stored = DecodeConfig(*row)) {
      config_ = mergeConfig(config_, *stored);
    } else {
      LogPlain(fmt::format("settings: stored settings ignored: {}", stored.error()));
    }
  }
}

radio::Config Store::copyLocked() const {
  radio::Config c = config_;
  if (!c.Voices) c.Voices.emplace();
  if (!c.VignetteEnabled) c.VignetteEnabled.emplace();
  return c;
}

radio::Config Store::Config() const {
  std::lock_guard<std::mutex> lock(mu_);
  retryUnsavedLocked();
  return copyLocked();
}

radio::Config Store::Patch(const radio::Config& patch) {
  std::lock_guard<std::mutex> lock(mu_);
  config_ = mergeConfig(config_, patch);
  saveConfigOrLogLocked();
  return copyLocked();
}

radio::Config Store::SetDuckLevel(int level) {
  std::lock_guard<std::mutex> lock(mu_);
  config_.DuckLevel = level;
  saveConfigOrLogLocked();
  return copyLocked();
}

std::vector<HistoryItem> Store::History() const {
  std::lock_guard<std::mutex> lock(mu_);
  return history_;
}

HistoryItem Store::AddHistory(std::string_view category, std::string_view text, std::string_view speech) {
  std::lock_guard<std::mutex> lock(mu_);
  HistoryItem h;
  h.Category = std::string(category);
  h.Kind = category == "deskapp" ? "spot" : "chamada";
  h.Text = std::string(text);
  h.Speech = std::string(speech);
  CivilFields f = clock_().Fields();
  h.CreatedAt = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", f.year, f.month, f.day, f.hour,
                            f.minute, f.second);
  h.ID = nextID_++;
  history_.insert(history_.begin(), h);
  if (history_.size() > kHistoryLimit) history_.resize(kHistoryLimit);
  // The history is a convenience for the page: a failed save only costs
  // the entries after a restart.
  if (auto r = saveHistoryLocked(); !r) Logf("store", "save history: {}", r.error());
  return h;
}

Result<> Store::saveConfigLocked() const {
  if (rdb_) return rdb_->Settings().SaveSettings(EncodeConfig(config_));
  // Without a database the settings go to config.json, in its indented form.
  // Replaced through a sibling so a crash never leaves half a file.
  return WriteFileAtomic(dir_ + "/config.json", EncodeConfig(config_, true), 0644);
}

void Store::saveConfigOrLogLocked() const {
  // The change stays in memory and is saved again at the next use of the
  // settings, so a database that fails for a moment does not lose it at the
  // next restart. Logged once per run of failures.
  auto r = saveConfigLocked();
  if (!r && !unsaved_) Logf("store", "save settings: {}", r.error());
  if (r && unsaved_) LogLine("store", "settings saved after an earlier failure");
  unsaved_ = !r;
}

void Store::retryUnsavedLocked() const {
  if (unsaved_) saveConfigOrLogLocked();
}

Result<> Store::saveHistoryLocked() {
  // Replaced through a sibling so a crash never leaves half a file.
  return WriteFileAtomic(dir_ + "/history.json", encodeHistory(history_), 0644);
}

}  // namespace radio
