#pragma once

// Items due at a fixed time of day: which media are exact-time, their
// occurrences, the ledger of consumed occurrences and pre-emption.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/eligibility.h"
#include "core/list.h"
#include "core/model.h"
#include "core/owned_memo.h"
#include "core/timeutil.h"

namespace core {

struct OccurrenceKey {
  std::string Stable;
  friend bool operator==(const OccurrenceKey&, const OccurrenceKey&) = default;
};

struct ExactTimeOccurrence {
  MediaSchedule Media;
  ExactOccurrenceType Type = ExactSpot;
  Time ScheduledAt;
  Time WindowStart;
  Time WindowEnd;
  OccurrenceKey Key;

  friend bool operator==(const ExactTimeOccurrence&, const ExactTimeOccurrence&) = default;
};

struct ConsumedOccurrence {
  OccurrenceKey Key;
  std::string MediaID;
  Time ScheduledAt;
  PlaybackOutcome Outcome = PlaybackOutcome::Completed;

  friend bool operator==(const ConsumedOccurrence&, const ConsumedOccurrence&) = default;
};

struct ExecutionLedger {
  List<ConsumedOccurrence> Consumed;

  bool IsConsumed(const OccurrenceKey& key) const;
  // Appends the occurrence unless its key is already there; gives 1 when a
  // completed exact spot with required plays was added (a quota credit).
  int64_t Record(const ExactTimeOccurrence& occurrence, PlaybackOutcome outcome);
  // Keeps the entries of now's day and the days - 1 days before it.
  void Prune(const Time& now, int64_t days);
  // Stops sharing the key index with copies of the ledger (it is worked out
  // again if this one is asked).
  void LetGoOfIndex() { index_.reset(); }

  friend bool operator==(const ExecutionLedger& a, const ExecutionLedger& b) { return a.Consumed == b.Consumed; }

private:
  // The consumed keys, worked out on first use and shared by copies of the
  // ledger until one of them changes: pre-emption asks five times a second
  // over a week of entries. It also remembers the last cut-off that the
  // first `keptCount` entries all passed, so a prune on the same day looks
  // only at entries added since.
  struct keyIndex {
    std::unordered_set<std::string> keys;
    size_t count = 0;
    std::string first, last;
    Time keptCutoff;
    size_t keptCount = 0;
  };
  // The index, when it still describes Consumed (which callers may also
  // change directly).
  const keyIndex* current() const;
  const keyIndex& index() const;
  mutable std::shared_ptr<keyIndex> index_;
  // The calendar day (its instants) of the last prune and the entries it
  // kept: another prune within that day finds nothing to drop unless entries
  // changed since, and needs no calendar arithmetic. Every copy keeps its
  // own: the player prunes a fresh copy of its state five times a second.
  struct prunedDay {
    CalendarDay day;
    int64_t days = 0;
    size_t count = 0;
    std::string first, last;
  };
  std::optional<prunedDay> pruned_;
  bool prunedToday(const Time& now, int64_t days) const;
  void notePruned(const Time& now, int64_t days);
};

// The exact-time media of a programme with their clocks read once, ordered
// by the time of day their windows open. Worked out once per programme and
// kept by the caller, so that the five checks a second look only at the few
// media whose window may hold now.
class ExactTimeTable {
public:
  ExactTimeTable() = default;
  explicit ExactTimeTable(const std::vector<MediaSchedule>& media);

  // The exact-time media, in the programme's order.
  const std::vector<MediaSchedule>& Media() const { return media_; }
  // Positions in Media(), ascending, of the media whose daily window may
  // hold the given time of day (whole seconds since midnight).
  std::vector<size_t> MayBeDue(int64_t secondOfDay) const;
  // OccurrenceAt of the media at position i, when the zone's offset is
  // steady around now (`at`). The occurrences of the days around now, keys
  // and all, are worked out once and kept until now's day changes; a table
  // is used by one thread at a time, and a copy starts without them.
  std::optional<ExactTimeOccurrence> OccurrenceAt(size_t i, const Time& now, const DayPoint& at) const;
  // The same as the table keeps it (null for none), valid until the table
  // is next asked about another day.
  const ExactTimeOccurrence* KeptOccurrenceAt(size_t i, const Time& now, const DayPoint& at) const;

private:
  struct opening {
    int64_t second;  // window opening, seconds since midnight
    int64_t span;    // seconds the window stays open
    size_t index;
  };
  // The seconds from a day's midnight between which that day's occurrence
  // may hold now, by position.
  struct span {
    int64_t start;
    int64_t end;
  };
  // The occurrences of the day before now's, now's and the next, by
  // position, as far as asked.
  struct days {
    std::optional<std::pair<int64_t, radio::Zone>> day;
    std::vector<std::array<std::optional<std::optional<ExactTimeOccurrence>>, 3>> on;
  };
  std::vector<MediaSchedule> media_;
  std::vector<opening> openings_;  // ascending by second
  std::vector<span> spans_;
  OwnedMemo<days> days_;
};

bool IsExactTime(const MediaSchedule& media);
std::optional<ExactTimeOccurrence> OccurrenceOn(const Time& day, const MediaSchedule& media);
std::optional<ExactTimeOccurrence> OccurrenceAt(const Time& now, const MediaSchedule& media);
std::vector<ExactTimeOccurrence> DueOccurrences(const std::vector<MediaSchedule>& media,
                                                const ExecutionLedger& ledger, const EligibilityContext& ctx);
// The same over a table of the exact-time media.
std::vector<ExactTimeOccurrence> DueOccurrences(const ExactTimeTable& table, const ExecutionLedger& ledger,
                                                const EligibilityContext& ctx);
bool lessExact(const ExactTimeOccurrence& a, const ExactTimeOccurrence& b);
std::pair<bool, std::optional<ExactTimeOccurrence>> DecidePreemption(
    const std::optional<ExactTimeOccurrence>& active, const std::vector<MediaSchedule>& media,
    const ExecutionLedger& ledger, bool activeIsMusic, const EligibilityContext& ctx);
std::pair<bool, std::optional<ExactTimeOccurrence>> DecidePreemption(
    const std::optional<ExactTimeOccurrence>& active, const ExactTimeTable& table, const ExecutionLedger& ledger,
    bool activeIsMusic, const EligibilityContext& ctx);

}  // namespace core
