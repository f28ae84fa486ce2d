#pragma once

// Items due at a fixed time of day: which media are exact-time, their
// occurrences, the ledger of consumed occurrences and pre-emption.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/list.h"
#include "core/model.h"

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

  friend bool operator==(const ExecutionLedger&, const ExecutionLedger&) = default;
};

bool IsExactTime(const MediaSchedule& media);
std::optional<ExactTimeOccurrence> OccurrenceOn(const Time& day, const MediaSchedule& media);
std::optional<ExactTimeOccurrence> OccurrenceAt(const Time& now, const MediaSchedule& media);
std::vector<ExactTimeOccurrence> DueOccurrences(const std::vector<MediaSchedule>& media,
                                                const ExecutionLedger& ledger, const EligibilityContext& ctx);
bool lessExact(const ExactTimeOccurrence& a, const ExactTimeOccurrence& b);
std::pair<bool, std::optional<ExactTimeOccurrence>> DecidePreemption(
    const std::optional<ExactTimeOccurrence>& active, const std::vector<MediaSchedule>& media,
    const ExecutionLedger& ledger, bool activeIsMusic, const EligibilityContext& ctx);

}  // namespace core
