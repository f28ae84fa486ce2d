#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "storage/bootlog.h"
#include "storage/history.h"
#include "storage/settings.h"

namespace radio {

class RadioDB;

// The settings and the history of the last announcements, one per process.
// Settings are layered: built-in defaults, then config.json of older
// installs, then the database's settings row; every change is saved.
// Everything handed out is a copy.
class Store {
public:
  // Attaches the database and lays its settings row over the current
  // settings (a missing or damaged row is skipped). From then on every
  // change is saved to that row. Called once, before anyone reads settings.
  void AttachDB(std::shared_ptr<RadioDB> db);

  // The current settings; absent maps come back empty.
  radio::Config Config() const;
  // Merges `patch` over the settings (see mergeConfig), saves them (a failed
  // save keeps the change in memory and is tried again whenever the settings
  // are next read or changed) and answers the new settings.
  radio::Config Patch(const radio::Config& patch);
  // Sets the duck level to exactly `level`, zero included, which a patch
  // cannot do; saves and answers the new settings.
  radio::Config SetDuckLevel(int level);

  // Newest first; empty when there is none.
  std::vector<HistoryItem> History() const;
  // Puts a new entry in front, keeps the newest 12, saves history.json (a
  // failed save is ignored) and answers the entry.
  HistoryItem AddHistory(std::string_view category, std::string_view text, std::string_view speech);

  static constexpr size_t kHistoryLimit = 12;

private:
  friend Result<std::unique_ptr<Store>> loadStore(const std::string& dir, const radio::Config& defaults,
                                                  WallClock clock);
  Store() = default;
  radio::Config copyLocked() const;
  Result<> saveConfigLocked() const;
  void saveConfigOrLogLocked() const;
  // Saves settings whose last save failed.
  void retryUnsavedLocked() const;
  Result<> saveHistoryLocked();

  mutable std::mutex mu_;
  std::string dir_;
  std::shared_ptr<RadioDB> rdb_;
  radio::Config config_;
  // The settings in memory differ from what was last saved.
  mutable bool unsaved_ = false;
  std::vector<HistoryItem> history_;
  int64_t nextID_ = 1;
  WallClock clock_;
};

// Builds the store for the state folder `dir`: creates dir/cache (the only
// failure), then lays config.json and history.json over the defaults.
// Damaged or missing files are skipped.
Result<std::unique_ptr<Store>> loadStore(const std::string& dir, const Config& defaults,
                                         WallClock clock = LocalNow);

}  // namespace radio
