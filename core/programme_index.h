#pragma once

// What a decision reads of the media it may choose from that stays the same
// until the programme or the cache changes: each media's rules (kind,
// exact-time flag, parsed clocks and weekdays), its normalised tags and
// jingle flag, the media with required plays, the free commercials and the
// exact-time table. The caller works it out once per programme and passes it
// to every decision (the engine keeps nothing between calls), so a decision
// looks only at what can change with now.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/eligibility.h"
#include "core/exacttime.h"
#include "core/model.h"
#include "core/owned_memo.h"
#include "core/quota.h"

namespace core {

// What the quota rules work out of a media's window at now, which holds
// for a stretch of the day: its mode and business date, and the window in
// which its plays count now, if any (its instants, its business day, its
// start cut to the whole minute and its length in whole minutes).
struct KeptQuotaWindow {
  QuotaMode mode = QuotaNone;
  Time date;
  bool has = false;
  Time start, end, businessDate, startMinute;
  int64_t minutes = 0;
  // Whole minutes from the window's start to now, as wholeMinutesBetween
  // counts them, when the zone's offset is steady around now (`at`).
  int64_t MinutesTo(const Time& now, const DayPoint& at) const;
};

// What the quota statuses over one programme keep between calls: a
// ledger's records grouped by media, and the table of statuses of the quota
// media, whose entries are overwritten in place.
struct KeptQuotaLedger {
  // The media ID and business date of every record grouped, in ledger order.
  // Records that differ from them in either are grouped again; records added
  // after them are grouped from there. Counts are read from the ledger.
  std::vector<std::pair<std::string, Time>> grouped;
  // By position of the media (the first of its ID): the place of each of its
  // records in the ledger, with the calendar date of its business date.
  std::unordered_map<size_t, std::vector<std::pair<size_t, std::tuple<int64_t, int, int>>>> byMedia;
  // The statuses of QuotaMedia(), and each one's entry, in that order.
  QuotaStatuses statuses;
  std::vector<QuotaStatus*> entries;
  // In the same order, each one's window as the stretch of the day keeps it
  // (null until asked), for the stretch and its turn named here.
  std::vector<const KeptQuotaWindow*> windows;
  const void* windowsOf = nullptr;
  uint64_t windowsTurn = 0;
};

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
  // familyKeyWords of the theme key.
  const std::vector<std::string>& ThemeWords(size_t i) const { return facts_[i].themeWords; }
  // IsEligibleAt, remembered for the stretch of the day that holds ctx.
  bool Eligible(size_t i, const EligibilityContext& ctx) const;

  // What holds at every instant of one stretch of a day in which no media's
  // daily window opens or closes, the clock trust stays the same and the
  // commercial window stays open or closed: the eligibility of every media
  // but events and exact-time items (whose windows are minutes long), and
  // what decisions derive from it alone, kept here as they work it out.
  struct Stretch {
    // By position; -1 until asked.
    std::vector<signed char> eligible;
    // The free commercials eligible, each ID once, and their IDs.
    struct Cyclic {
      std::vector<size_t> at;
      std::unordered_set<std::string_view> ids;
    };
    std::optional<Cyclic> cyclic;
    // The last daily plan whose IDs were all found among them.
    std::optional<std::vector<std::string>> wholePlan;
    // The media a template admits, by the template's normalised kind and
    // tags.
    std::unordered_map<std::string, std::vector<size_t>> matches;
    // What the quota rules work out of each media's window, by position
    // (the few asked, not a slot for every media).
    std::unordered_map<size_t, KeptQuotaWindow> quota;
    // Counts the stretches this one has been: what was taken from an
    // earlier one is told apart.
    uint64_t turn = 0;
  };
  // The stretch that holds ctx, or null around a change of the zone's
  // offset, where every answer is worked out at its instant. An index (and
  // so its stretch) is used by one thread at a time; a copy starts with
  // none.
  Stretch* StretchAt(const EligibilityContext& ctx) const;

  // Position of the first media with the ID, or size() when none.
  size_t Find(std::string_view id) const;
  // Whether the ID is one of the media or of the programme.
  bool Known(const std::string& id) const { return known_.contains(id); }
  // Tells indexes apart: each one made gets its own number, so what was
  // worked out over one programme is not taken for another's.
  uint64_t Generation() const { return generation_; }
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

  // The media each template admits whatever the time (by kind, exact-time
  // flag and tags), by the key of the template's kind and tags: what every
  // stretch draws its matches from. Like the stretch, used by one thread at
  // a time, and a copy starts with none.
  std::unordered_map<std::string, std::vector<size_t>>& Admitted() const { return admitted_.get(); }

  // What the quota statuses keep over this index (see KeptQuotaLedger); like
  // the stretch, used by one thread at a time, and a copy starts with none.
  KeptQuotaLedger& KeptQuota() const { return quotaMemo_.get(); }

  // The index of the media at the given positions (ascending), each keeping
  // the facts already worked out.
  ProgrammeIndex Subset(const std::vector<size_t>& positions) const;

private:
  struct facts {
    MediaRules rules;
    // Eligibility follows from the day, the time of day against the window
    // edges, the clock trust and the commercial window alone.
    bool byStretch = false;
    std::vector<std::string> tags;
    bool jingle = false;
    std::string primaryTag;
    std::string themeKey;
    std::vector<std::string> themeWords;
  };
  void derive();

  std::vector<MediaSchedule> media_;
  std::vector<facts> facts_;
  std::unordered_map<std::string, size_t> first_;
  std::unordered_set<std::string> known_;
  bool repeated_ = false;
  uint64_t generation_ = 0;
  std::vector<size_t> quota_;
  std::vector<size_t> free_;
  std::vector<size_t> commercials_;
  std::vector<std::string> commercialIDs_;
  ExactTimeTable exact_;
  // Every window edge on the scale of DayPoint::tick, ascending: between two
  // of them no stretch-ruled media changes its answer.
  std::vector<int64_t> edges_;

  struct stretchKey {
    int64_t day = 0;
    radio::Zone zone;
    size_t slot = 0;
    bool trusted = false;
    bool commercialOpen = false;
    // The commercial window's clocks (seconds of the day; both zero for a
    // window that never closes) and how many of its edges now has passed:
    // quota windows are cut to it.
    int64_t windowStart = 0, windowEnd = 0;
    int windowSlot = 0;
    friend bool operator==(const stretchKey&, const stretchKey&) = default;
  };
  struct stretchMemo {
    // The last context asked and its answer.
    bool asked = false;
    EligibilityContext ctx;
    Stretch* answer = nullptr;
    std::optional<stretchKey> key;
    Stretch stretch;
  };
  OwnedMemo<stretchMemo> memo_;
  OwnedMemo<KeptQuotaLedger> quotaMemo_;
  OwnedMemo<std::unordered_map<std::string, std::vector<size_t>>> admitted_;
};

}  // namespace core
