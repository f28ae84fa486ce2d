#pragma once

// Whether a media, a playlist or a template may play at an instant.

#include <cstdint>
#include <optional>

#include "core/model.h"

namespace core {

// What the rules read of a media's own texts, which stay the same whatever
// now is: its kind, whether it is due at an exact time, and its daily window
// and weekdays parsed. A programme's media are read once (ProgrammeIndex)
// and every decision then asks only about now.
struct MediaRules {
  enum Class : signed char { kMusic, kNormalSpot, kAudioAds, kEvent, kOther };
  Class kind = kOther;
  bool exact = false;
  // Both clocks parse (an empty one means midnight or the day's last second).
  bool clocksValid = true;
  int64_t startSecond = 0;
  int64_t endSecond = 23 * 3600 + 59 * 60 + 59;
  // A date range is set: the rule then works on instants.
  bool hasDates = false;
  // Bit d set: weekday d (0 = Sunday) is allowed.
  uint8_t weekdays = 0x7f;

  bool commercial() const { return kind == kNormalSpot || kind == kAudioAds; }
};

MediaRules RulesOf(const MediaSchedule& media);
// IsEligibleAt with the media's rules already read.
bool eligibleWith(const MediaSchedule& media, const MediaRules& rules, const EligibilityContext& ctx);

// Where now lies for the daily rules, when the zone's offset is the same a
// day either side of it (otherwise none): its calendar day and zone, and its
// time of day as twice the whole seconds, plus one when a fraction follows.
// On that scale a window [start, end] (the end inclusive to the second)
// holds now exactly when 2·start ≤ tick < 2·end + 1.
struct DayPoint {
  int64_t day = 0;
  int64_t tick = 0;
  radio::Zone zone;
};
std::optional<DayPoint> steadyDayPoint(const Time& now);

// The rules read now's calendar fields, which each thread remembers for the
// last instant asked (one decision asks about every media at one instant);
// that memo is the only state these functions keep between calls, and it
// never changes an answer.
bool IsEligibleAt(const MediaSchedule& media, const EligibilityContext& ctx);
bool ConstraintEligible(const Time& now, const ScheduleConstraint& constraint);
// The daily window rule of media that are neither events nor exact-time.
bool ordinaryEligible(const Time& now, const MediaSchedule& media);
// The same rule worked out on instants for yesterday and today; what
// ordinaryEligible falls back to around a change of the zone's offset.
bool ordinaryEligibleAtInstants(const Time& now, const MediaSchedule& media);
// Whether the media's date range and weekdays allow the day (a midnight).
bool dateAllowed(const Time& day, const MediaSchedule& media);

}  // namespace core
