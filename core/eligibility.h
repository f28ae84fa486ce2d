#pragma once

// Whether a media, a playlist or a template may play at an instant.

#include "core/model.h"

namespace core {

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
