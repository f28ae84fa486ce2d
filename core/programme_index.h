#pragma once

// What a decision reads of the media it may choose from that stays the same
// until the programme or the cache changes: each media's rules (kind,
// exact-time flag, parsed clocks and weekdays), its normalised tags and
// jingle flag, the media with required plays, the free commercials and the
// exact-time table. The caller works it out once per programme and passes it
// to every decision (the engine keeps nothing between calls), so a decision
// looks only at what can change with now.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/eligibility.h"
#include "core/exacttime.h"
#include "core/model.h"

namespace core {

class ProgrammeIndex {
public:
  ProgrammeIndex() = default;
  // `media`: what a decision may choose (the cached media); `programme`:
  // every media of the programme, cached or not, whose quota records are
  // kept.
  ProgrammeIndex(std::vector<MediaSchedule> media, const std::vector<MediaSchedule>& programme);
  // The media are the whole programme.
  explicit ProgrammeIndex(std::vector<MediaSchedule> media);

  const std::vector<MediaSchedule>& Media() const { return media_; }
  size_t size() const { return media_.size(); }
  const MediaSchedule& operator[](size_t i) const { return media_[i]; }
  const MediaRules& Rules(size_t i) const { return facts_[i].rules; }
  // normalizeTags of the media's tags.
  const std::vector<std::string>& Tags(size_t i) const { return facts_[i].tags; }
  bool Jingle(size_t i) const { return facts_[i].jingle; }
  // The first tag normalised ("default" when none): the paced choice's group.
  const std::string& PrimaryTag(size_t i) const { return facts_[i].primaryTag; }
  // commercialThemeKey of the file name.
  const std::string& ThemeKey(size_t i) const { return facts_[i].themeKey; }
  bool Eligible(size_t i, const EligibilityContext& ctx) const { return eligibleWith(media_[i], Rules(i), ctx); }

  // Position of the first media with the ID, or size() when none.
  size_t Find(std::string_view id) const;
  // Whether the ID is one of the media or of the programme.
  bool Known(const std::string& id) const { return known_.contains(id); }
  // Whether some ID appears twice among the media.
  bool HasRepeatedIDs() const { return repeated_; }

  // The first media of each ID that has required plays (an ID listed first
  // without them has none), in order: those whose quota status any choice
  // reads.
  const std::vector<size_t>& QuotaMedia() const { return quota_; }
  // Commercials that are not exact-time and have no required plays, in
  // order, repeated IDs included: the free commercials whenever eligible.
  const std::vector<size_t>& FreeCommercials() const { return free_; }
  // Every commercial, in order.
  const std::vector<size_t>& Commercials() const { return commercials_; }
  // The commercials' IDs, each once, in byte order.
  const std::vector<std::string>& CommercialIDs() const { return commercialIDs_; }
  const ExactTimeTable& Exact() const { return exact_; }

  // The index of the media at the given positions (ascending), each keeping
  // the facts already worked out.
  ProgrammeIndex Subset(const std::vector<size_t>& positions) const;

private:
  struct facts {
    MediaRules rules;
    std::vector<std::string> tags;
    bool jingle = false;
    std::string primaryTag;
    std::string themeKey;
  };
  void derive();

  std::vector<MediaSchedule> media_;
  std::vector<facts> facts_;
  std::unordered_map<std::string, size_t> first_;
  std::unordered_set<std::string> known_;
  bool repeated_ = false;
  std::vector<size_t> quota_;
  std::vector<size_t> free_;
  std::vector<size_t> commercials_;
  std::vector<std::string> commercialIDs_;
  ExactTimeTable exact_;
};

}  // namespace core
