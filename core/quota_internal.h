#pragma once

// The quota evaluation's own helpers: windows, slots and ranking. Shared by
// the engine's sources and tests, not part of its interface.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/eligibility.h"
#include "core/programme_index.h"
#include "core/quota.h"

namespace core {

// A window in which quota plays count, and the business day it belongs to.
struct effectiveWindow {
  Time start;
  Time end;
  Time businessDate;

  bool contains(const Time& t) const { return !t.Before(start) && !t.After(end); }
};

struct quotaCand {
  MediaSchedule media;
  QuotaStatus st;
};

QuotaMode quotaMode(const MediaSchedule& media);
QuotaMode quotaModeWith(const MediaSchedule& media, const MediaRules& rules);
std::vector<effectiveWindow> mediaWindowsNear(const Time& now, const MediaSchedule& media);
std::vector<effectiveWindow> commercialWindowsNear(const CommercialWindow& window, const Time& now);
// The window of a media at now. Each thread remembers the windows worked
// out for the last now and commercial window asked (a thread_local memo, the
// only state kept between calls; it never changes an answer), so that one
// decision works each one out once.
std::optional<effectiveWindow> resolveEffectiveWindow(const MediaSchedule& media, const EligibilityContext& ctx);
// The same worked out every time.
std::optional<effectiveWindow> computeEffectiveWindow(const MediaSchedule& media, const EligibilityContext& ctx);
int64_t wholeMinutesBetween(const Time& a, const Time& b);
// The quota rules' view of the window of the media at position i of the
// index at now, kept for the stretch of the day that holds now; none when
// the index keeps no stretch there.
const KeptQuotaWindow* keptQuotaWindow(const ProgrammeIndex& index, size_t i, const EligibilityContext& ctx);
// distributedSlot of a window `total` whole minutes long, `elapsed` whole
// minutes after its start.
std::tuple<int64_t, int64_t, int64_t> distributedSlotIn(int64_t total, int64_t elapsed, int64_t n);
// (slot index, minute within the slot, slot length in minutes).
std::tuple<int64_t, int64_t, int64_t> distributedSlot(const effectiveWindow& window, const Time& t, int64_t n);
int64_t releaseOffsetMinutes(const std::string& mediaID, const Time& now, int64_t slotLength);
bool distributedReleased(const effectiveWindow& window, const std::string& mediaID, const Time& now, int64_t n);
bool sameDistributedSlot(const effectiveWindow& window, const Time& last, const Time& now, int64_t n);
QuotaStatus evaluateQuota(const MediaSchedule& media, const EligibilityContext& ctx, int64_t completed,
                          int64_t reserved, const Time& last);
bool quotaLess(const quotaCand& a, const quotaCand& b);
std::vector<quotaCand> RankQuota(std::vector<quotaCand> candidates);

}  // namespace core
