#include "core/pool.h"

#include <algorithm>
#include <unordered_set>

#include "core/random.h"

namespace core {

namespace {

bool contains(const auto& list, const std::string& id) { return std::ranges::find(list, id) != list.end(); }

}  // namespace

std::vector<std::string> normalizeTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  for (const std::string& tag : tags) {
    size_t b = tag.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    size_t e = tag.find_last_not_of(" \t");
    std::string t = tag.substr(b, e - b + 1);
    for (char& c : t) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (!contains(out, t)) out.push_back(std::move(t));
  }
  std::ranges::sort(out);
  return out;
}

RotationPoolKey TemplatePoolKey(std::string_view kind, const std::vector<std::string>& tags) {
  RotationPoolKey key;
  std::string k = NormalizeKind(kind);
  if (IsMusic(k)) {
    key.Family = FamilyMusic;
  } else if (k == "audioads") {
    key.Family = FamilyAudioAds;
  } else {
    key.Family = FamilyCommercial;
  }
  std::vector<std::string> norm = normalizeTags(tags);
  key.SelectorTags = norm.empty() ? List<std::string>{"default"} : List<std::string>(std::move(norm));
  return key;
}

List<std::string> rememberRecent(const List<std::string>& recent, const std::string& id) {
  if (!recent.empty() && recent.back() == id) return recent;
  List<std::string> out;
  for (const std::string& r : recent) {
    if (r != id) out.push_back(r);
  }
  out.push_back(id);
  if (out.size() > kRecentLimit) out.erase(out.cbegin(), out.cbegin() + static_cast<long>(out.size() - kRecentLimit));
  return out;
}

BurnPick BurnDecide(const BurnRotationSnapshot& snapshot, const RotationPoolKey& key,
                    const std::vector<std::string>& candidates, const std::set<std::string>& preferred) {
  // Sets keep large programmes (thousands of tracks) linear.
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const std::string& c : candidates) {
    if (seen.insert(c).second) ids.push_back(c);
  }
  if (ids.empty()) return BurnPick{"", snapshot, false};

  auto found = std::ranges::find_if(snapshot.Records, [&](const PoolRotationRecord& r) { return r.PoolKey == key; });
  const PoolRotationRecord none{key, {}, "", {}};
  const PoolRotationRecord& rec = found != snapshot.Records.end() ? *found : none;

  std::unordered_set<std::string> burned(rec.BurnedIDs.begin(), rec.BurnedIDs.end());
  std::vector<std::string> fresh;
  for (const std::string& id : ids) {
    if (!burned.contains(id)) fresh.push_back(id);
  }
  std::vector<std::string> pool;
  if (!fresh.empty()) {
    pool = fresh;
  } else if (ids.size() > 1 && !rec.LastStartedID.empty()) {
    // A new pass never opens with the item that closed the last one.
    for (const std::string& id : ids) {
      if (id != rec.LastStartedID) pool.push_back(id);
    }
  } else {
    pool = ids;
  }

  if (key.Family == FamilyMusic) {
    size_t k = std::max<size_t>(ids.size() / 2, 1);
    size_t n = rec.RecentIDs.size();
    std::vector<std::string> recent(rec.RecentIDs.begin() + static_cast<long>(n - std::min(k, n)), rec.RecentIDs.end());
    std::vector<std::string> notRecent;
    for (const std::string& id : pool) {
      if (!contains(recent, id)) notRecent.push_back(id);
    }
    if (!notRecent.empty()) pool = std::move(notRecent);
  }

  std::vector<std::string> choice;
  for (const std::string& id : pool) {
    if (preferred.contains(id)) choice.push_back(id);
  }
  if (choice.empty()) choice = pool;

  // The seed sum wraps in unsigned arithmetic, as stored values may be anything.
  SplitMix64 rng(static_cast<uint64_t>(snapshot.RandomSeed) + static_cast<uint64_t>(snapshot.RandomCounter));
  std::string picked = choice[rng.Below(choice.size())];

  PoolRotationRecord next;
  next.PoolKey = key;
  if (!fresh.empty()) {
    next.BurnedIDs = rec.BurnedIDs;
    next.BurnedIDs.push_back(picked);
  } else {
    next.BurnedIDs = List<std::string>{picked};
  }
  next.LastStartedID = picked;
  if (key.Family == FamilyMusic) next.RecentIDs = rememberRecent(rec.RecentIDs, picked);

  BurnRotationSnapshot out = snapshot;
  if (found != snapshot.Records.end()) {
    out.Records.Set(static_cast<size_t>(found - snapshot.Records.begin()), std::move(next));
  } else {
    out.Records.push_back(std::move(next));
  }
  out.RandomCounter = static_cast<int64_t>(static_cast<uint64_t>(out.RandomCounter) + 1);
  return BurnPick{picked, std::move(out), true};
}

}  // namespace core
