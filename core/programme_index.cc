#include "core/programme_index.h"

#include <algorithm>

#include "core/family.h"
#include "core/pacing.h"
#include "core/pool.h"

namespace core {

ProgrammeIndex::ProgrammeIndex(std::vector<MediaSchedule> media, const std::vector<MediaSchedule>& programme)
    : media_(std::move(media)) {
  facts_.reserve(media_.size());
  for (const MediaSchedule& m : media_) {
    facts_.push_back({RulesOf(m), normalizeTags(m.Tags), IsJingle(m), primaryTag(m), commercialThemeKey(m.Filename)});
  }
  for (const MediaSchedule& m : programme) known_.insert(m.ID);
  for (const MediaSchedule& m : media_) known_.insert(m.ID);
  derive();
}

ProgrammeIndex::ProgrammeIndex(std::vector<MediaSchedule> media) : ProgrammeIndex(std::move(media), {}) {}

void ProgrammeIndex::derive() {
  first_.clear();
  quota_.clear();
  free_.clear();
  commercials_.clear();
  repeated_ = false;
  std::unordered_set<std::string_view> quotaIDs;
  for (size_t i = 0; i < media_.size(); ++i) {
    const MediaSchedule& m = media_[i];
    if (!first_.emplace(m.ID, i).second) repeated_ = true;
    if (m.RequiredPlays >= 1) quotaIDs.insert(m.ID);
    const MediaRules& r = facts_[i].rules;
    if (!r.commercial()) continue;
    commercials_.push_back(i);
    if (!r.exact && m.RequiredPlays <= 0) free_.push_back(i);
  }
  for (size_t i = 0; i < media_.size(); ++i) {
    if (first_.at(media_[i].ID) == i && quotaIDs.contains(media_[i].ID)) quota_.push_back(i);
  }
  commercialIDs_.clear();
  for (size_t i : commercials_) commercialIDs_.push_back(media_[i].ID);
  std::ranges::sort(commercialIDs_);
  commercialIDs_.erase(std::unique(commercialIDs_.begin(), commercialIDs_.end()), commercialIDs_.end());
  exact_ = ExactTimeTable(media_);
}

size_t ProgrammeIndex::Find(std::string_view id) const {
  // The map's keys are texts; the lookups are few per decision.
  auto it = first_.find(std::string(id));
  return it == first_.end() ? media_.size() : it->second;
}

ProgrammeIndex ProgrammeIndex::Subset(const std::vector<size_t>& positions) const {
  ProgrammeIndex out;
  out.media_.reserve(positions.size());
  out.facts_.reserve(positions.size());
  for (size_t i : positions) {
    out.media_.push_back(media_[i]);
    out.facts_.push_back(facts_[i]);
  }
  out.known_ = known_;
  out.derive();
  return out;
}

}  // namespace core
