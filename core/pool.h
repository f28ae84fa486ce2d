#pragma once

// Burn rotation pools: draws without repetition within a pass, seeded from
// the stored state so the same state and candidates give the same pick.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/list.h"
#include "core/model.h"

namespace core {

struct RotationPoolKey {
  RotationFamily Family = FamilyMusic;
  List<std::string> SelectorTags;

  friend bool operator==(const RotationPoolKey&, const RotationPoolKey&) = default;
};

struct PoolRotationRecord {
  RotationPoolKey PoolKey;
  List<std::string> BurnedIDs;
  std::string LastStartedID;
  List<std::string> RecentIDs;

  friend bool operator==(const PoolRotationRecord&, const PoolRotationRecord&) = default;
};

struct BurnRotationSnapshot {
  List<PoolRotationRecord> Records;
  int64_t RandomSeed = 0;
  int64_t RandomCounter = 0;

  friend bool operator==(const BurnRotationSnapshot&, const BurnRotationSnapshot&) = default;
};

inline constexpr size_t kRecentLimit = 50;

// Trims blanks and tabs, lower-cases ASCII letters, drops empty and repeated
// tags and sorts in byte order.
std::vector<std::string> normalizeTags(const std::vector<std::string>& tags);
RotationPoolKey TemplatePoolKey(std::string_view kind, const std::vector<std::string>& tags);

struct BurnPick {
  std::string ID;
  BurnRotationSnapshot Snapshot;
  bool OK = false;
};
BurnPick BurnDecide(const BurnRotationSnapshot& snapshot, const RotationPoolKey& key,
                    const std::vector<std::string>& candidates, const std::set<std::string>& preferred);

List<std::string> rememberRecent(const List<std::string>& recent, const std::string& id);

}  // namespace core
