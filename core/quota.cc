#include "core/quota.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/eligibility.h"
#include "core/exacttime.h"
#include "core/programme_index.h"
#include "core/quota_internal.h"
#include "core/timeutil.h"
#include "internal/base/text.h"

namespace core {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

int64_t clamp128(__int128 v) {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<int64_t>(v);
}

// a - b - c, at least 0; a stored ledger may hold any values.
int64_t remainderOf(int64_t a, int64_t b, int64_t c) {
  return clamp128(std::max<__int128>(static_cast<__int128>(a) - b - c, 0));
}

std::vector<effectiveWindow> windowsNear(const Time& now, const Time& startClock, const Time& endClock,
                                         const MediaSchedule* media) {
  std::vector<effectiveWindow> out;
  bool overnight = endClock.Before(startClock);
  for (int64_t d : {-1, 0, 1}) {
    Time day = addDays(now, d);
    if (media && !dateAllowed(day, *media)) continue;
    out.push_back(effectiveWindow{atDateClock(day, startClock),
                                  atDateClock(overnight ? addDays(day, 1) : day, endClock), day});
  }
  return out;
}

int quotaRank(const QuotaStatus& st) {
  if (st.Mode == QuotaDistributed && st.Debt > 0) return 3;
  if (st.Mode == QuotaDaily && st.Debt > 0) return 2;
  return 1;
}

}  // namespace

QuotaMode quotaMode(const MediaSchedule& media) { return quotaModeWith(media, RulesOf(media)); }

QuotaMode quotaModeWith(const MediaSchedule& media, const MediaRules& rules) {
  if (!rules.commercial()) return QuotaNone;
  if (rules.exact) return QuotaNone;
  if (media.AllowTimeStart.empty() || media.AllowTimeEnd.empty()) return QuotaDaily;
  if (!rules.clocksValid) return QuotaNone;
  int64_t span = rules.endSecond - rules.startSecond;
  if (span < 0) span += 24 * 3600;
  // A span of a minute or less is exact-time and was handled above.
  return span > 60 ? QuotaDistributed : QuotaNone;
}

std::vector<effectiveWindow> mediaWindowsNear(const Time& now, const MediaSchedule& media) {
  Time s = clock(0, 0, 0), e = clock(23, 59, 59);
  if (!media.AllowTimeStart.empty()) {
    auto c = parseClock(media.AllowTimeStart);
    if (!c) return {};
    s = *c;
  }
  if (!media.AllowTimeEnd.empty()) {
    auto c = parseClock(media.AllowTimeEnd);
    if (!c) return {};
    e = *c;
  }
  return windowsNear(now, s, e, &media);
}

std::vector<effectiveWindow> commercialWindowsNear(const CommercialWindow& window, const Time& now) {
  if (!window.Enabled || clockEqual(window.Start, window.End)) return {};
  return windowsNear(now, clockOf(window.Start), clockOf(window.End), nullptr);
}

std::optional<effectiveWindow> computeEffectiveWindow(const MediaSchedule& media, const EligibilityContext& ctx) {
  const Time& now = ctx.DateTime;
  std::vector<effectiveWindow> M = mediaWindowsNear(now, media);
  if (M.empty()) return std::nullopt;
  std::vector<effectiveWindow> C = commercialWindowsNear(ctx.CommercialWindow, now);
  if (C.empty()) {
    for (const effectiveWindow& m : M) {
      if (m.contains(now)) return m;
    }
    return std::nullopt;
  }
  std::optional<effectiveWindow> kept;
  for (const effectiveWindow& m : M) {
    for (const effectiveWindow& c : C) {
      effectiveWindow w{c.start.After(m.start) ? c.start : m.start, c.end.Before(m.end) ? c.end : m.end,
                        m.businessDate};
      if (!w.end.After(w.start) || !w.contains(now)) continue;
      if (!kept || w.start.Before(kept->start)) kept = w;
    }
  }
  return kept;
}

namespace {

bool sameInstant(const Time& a, const Time& b) {
  return a.UnixSeconds() == b.UnixSeconds() && a.Nanosecond() == b.Nanosecond() && a.Location() == b.Location();
}

// Everything of a media that its window depends on.
struct windowInputs {
  std::string timeStart, timeEnd, dateStart, dateEnd;
  std::vector<int64_t> weekdays;

  friend bool operator==(const windowInputs&, const windowInputs&) = default;
};

struct windowInputsHash {
  size_t operator()(const windowInputs& k) const {
    std::hash<std::string> h;
    size_t v = h(k.timeStart);
    for (const std::string* s : {&k.timeEnd, &k.dateStart, &k.dateEnd}) v = v * 1000003u ^ h(*s);
    for (int64_t d : k.weekdays) v = v * 31u ^ static_cast<size_t>(d);
    return v;
  }
};

// The windows worked out at one now: one decision asks for the window of
// each quota media several times (status, readiness, slot left), and each
// answer costs a dozen time-zone conversions.
struct windowMemo {
  bool valid = false;
  Time now;
  CommercialWindow window;
  std::unordered_map<windowInputs, std::optional<effectiveWindow>, windowInputsHash> windows;

  bool holds(const EligibilityContext& ctx) const {
    const CommercialWindow& w = ctx.CommercialWindow;
    return valid && sameInstant(now, ctx.DateTime) && window.Enabled == w.Enabled &&
           sameInstant(window.Start, w.Start) && sameInstant(window.End, w.End);
  }
};

}  // namespace

std::optional<effectiveWindow> resolveEffectiveWindow(const MediaSchedule& media, const EligibilityContext& ctx) {
  thread_local windowMemo memo;
  if (!memo.holds(ctx)) {
    memo.windows.clear();
    memo.valid = true;
    memo.now = ctx.DateTime;
    memo.window = ctx.CommercialWindow;
  }
  windowInputs key{media.AllowTimeStart, media.AllowTimeEnd, media.AllowDateStart, media.AllowDateEnd,
                   media.DaysOfWeek};
  auto it = memo.windows.find(key);
  if (it == memo.windows.end()) it = memo.windows.emplace(std::move(key), computeEffectiveWindow(media, ctx)).first;
  return it->second;
}

namespace {

// The instant cut to the whole minute of its time of day.
Time minuteOf(const Time& t) {
  radio::CivilFields f = t.Fields();
  return t.Add(-(std::chrono::seconds(f.second) + std::chrono::nanoseconds(f.nanosecond)));
}

}  // namespace

int64_t wholeMinutesBetween(const Time& a, const Time& b) {
  return minuteOf(b).Sub(minuteOf(a)).count() / std::chrono::nanoseconds(std::chrono::minutes(1)).count();
}

std::tuple<int64_t, int64_t, int64_t> distributedSlotIn(int64_t total, int64_t elapsed, int64_t n) {
  if (n < 1) n = 1;  // every caller requires n > 0; this only keeps division safe
  int64_t length = std::max<int64_t>(total / n, 1);
  int64_t index = std::min(elapsed / length, n - 1);
  return {index, elapsed - index * length, length};
}

namespace {

// releaseOffsetMinutes on the day with that number.
int64_t releaseOffsetOn(const std::string& mediaID, int64_t dayNumber, int64_t slotLength) {
  if (slotLength <= 10) return 0;
  uint64_t seed;
  if (auto v = radio::ParseInt64(mediaID)) {
    seed = static_cast<uint64_t>(*v);
  } else {
    seed = fnv1a32(mediaID);
  }
  uint64_t day = static_cast<uint64_t>(dayNumber);
  // Unsigned wrap-around keeps the sum defined; 2^64 is a multiple of 4, so
  // the low two bits are the non-negative remainder of the signed sum.
  static constexpr int64_t percents[] = {10, 30, 50, 70};
  int64_t percent = percents[(seed + day) & 3u];
  return clamp128(std::min<__int128>(slotLength - 1, static_cast<__int128>(slotLength) * percent / 100));
}

}  // namespace

std::tuple<int64_t, int64_t, int64_t> distributedSlot(const effectiveWindow& window, const Time& t, int64_t n) {
  return distributedSlotIn(wholeMinutesBetween(window.start, window.end), wholeMinutesBetween(window.start, t), n);
}

int64_t releaseOffsetMinutes(const std::string& mediaID, const Time& now, int64_t slotLength) {
  return releaseOffsetOn(mediaID, slotLength <= 10 ? 0 : dayNumberOf(now), slotLength);
}

bool distributedReleased(const effectiveWindow& window, const std::string& mediaID, const Time& now, int64_t n) {
  auto [index, minute, length] = distributedSlot(window, now, n);
  (void)index;
  return minute >= releaseOffsetMinutes(mediaID, now, length);
}

bool sameDistributedSlot(const effectiveWindow& window, const Time& last, const Time& now, int64_t n) {
  if (last.IsZero() || n <= 0 || now.IsZero()) return false;
  if (last.Before(window.start) || last.After(window.end)) return false;
  return std::get<0>(distributedSlot(window, now, n)) == std::get<0>(distributedSlot(window, last, n));
}

// What a status reads besides the ledger: the media's mode, its window now
// and business date, and what follows from them at now. Worked out afresh
// for one media (basisOf), or from what a programme's index keeps for the
// stretch of the day (statusesAt).
struct statusBasis {
  QuotaMode mode = QuotaNone;
  std::optional<effectiveWindow> w;
  // The business date (now's date when there is no window).
  Time date;
  // With a window: whether the media is eligible now, the window's length
  // and the time since its start in whole minutes, and now's day number.
  bool eligible = false;
  int64_t total = 0;
  int64_t elapsed = 0;
  int64_t today = 0;
};

namespace {

statusBasis basisOf(const MediaSchedule& media, const MediaRules& rules, const EligibilityContext& ctx) {
  statusBasis b;
  b.mode = quotaModeWith(media, rules);
  if (media.RequiredPlays >= 1 && b.mode != QuotaNone) b.w = resolveEffectiveWindow(media, ctx);
  b.date = dateOnly(b.w ? b.w->businessDate : ctx.DateTime);
  if (b.w) {
    b.eligible = eligibleWith(media, rules, ctx);
    b.total = wholeMinutesBetween(b.w->start, b.w->end);
    b.elapsed = wholeMinutesBetween(b.w->start, ctx.DateTime);
    b.today = dayNumberOf(ctx.DateTime);
  }
  return b;
}

QuotaStatus evaluateIn(const MediaSchedule& media, const statusBasis& b, const EligibilityContext& ctx,
                       int64_t completed, int64_t reserved, const Time& last) {
  const Time& now = ctx.DateTime;
  QuotaStatus st;
  st.BusinessDate = b.date;
  if (media.RequiredPlays < 1 || b.mode == QuotaNone) return st;
  st.Mode = b.mode;
  st.Required = media.RequiredPlays;
  st.Completed = std::max<int64_t>(completed, 0);
  st.Reserved = std::max<int64_t>(reserved, 0);
  st.Remaining = remainderOf(st.Required, st.Completed, st.Reserved);
  bool inWindow = b.w && b.eligible;
  auto [index, minute, length] = distributedSlotIn(b.total, b.elapsed, st.Required);
  if (inWindow) st.DueByNow = b.mode == QuotaDaily ? st.Required : index + 1;
  st.Debt = remainderOf(st.DueByNow, st.Completed, st.Reserved);
  st.EligibleNow = inWindow && st.Remaining > 0 && st.Debt > 0;
  if (st.EligibleNow && b.mode == QuotaDistributed) {
    // Not again in the slot of the last play, and only once the slot's
    // release offset has passed.
    const effectiveWindow& w = *b.w;
    bool sameSlot = !last.IsZero() && !now.IsZero() && !last.Before(w.start) && !last.After(w.end) &&
                    index == std::get<0>(distributedSlotIn(b.total, wholeMinutesBetween(w.start, last), st.Required));
    st.EligibleNow = !sameSlot && minute >= releaseOffsetOn(media.ID, b.today, length);
  }
  if (b.w) st.Deadline = b.w->end;
  return st;
}

}  // namespace

QuotaStatus evaluateQuota(const MediaSchedule& media, const EligibilityContext& ctx, int64_t completed,
                          int64_t reserved, const Time& last) {
  return evaluateIn(media, basisOf(media, RulesOf(media), ctx), ctx, completed, reserved, last);
}

void QuotaLedger::ensure() {
  if (NextReservationID == 0) NextReservationID = 1;
}

const QuotaRecord* QuotaLedger::lookup(const std::string& mediaID, const Time& date) const {
  const QuotaRecord* found = nullptr;
  for (const QuotaRecord& r : Records) {
    if (r.MediaID == mediaID && sameDate(r.BusinessDate, date)) found = &r;
  }
  return found;
}

void QuotaLedger::write(const QuotaRecord& record) {
  for (size_t i = Records.size(); i-- > 0;) {
    const QuotaRecord& r = std::as_const(Records)[i];
    if (r.MediaID == record.MediaID && sameDate(r.BusinessDate, record.BusinessDate)) {
      Records.Set(i, record);
      return;
    }
  }
  Records.push_back(record);
}

QuotaStatus QuotaLedger::Status(const MediaSchedule& media, const EligibilityContext& ctx) {
  ensure();
  return statusWith(media, RulesOf(media), ctx, [&](const Time& date, int64_t& completed, Time& last, int64_t& reserved) {
    if (const QuotaRecord* r = lookup(media.ID, date)) {
      completed = r->Completed;
      last = r->LastCompletedAt;
    }
    for (const QuotaReservation& r : std::as_const(Active)) {
      if (r.MediaID == media.ID && sameDate(r.BusinessDate, date)) ++reserved;
    }
  });
}

template <class F>
QuotaStatus QuotaLedger::statusWith(const MediaSchedule& media, const MediaRules& rules, const EligibilityContext& ctx,
                                    F&& counts) const {
  return statusFrom(media, basisOf(media, rules, ctx), ctx, counts);
}

template <class F>
QuotaStatus QuotaLedger::statusFrom(const MediaSchedule& media, const statusBasis& basis, const EligibilityContext& ctx,
                                    F&& counts) const {
  int64_t completed = 0, reserved = 0;
  Time last;
  if (media.RequiredPlays >= 1 && basis.mode != QuotaNone) counts(basis.date, completed, last, reserved);
  return evaluateIn(media, basis, ctx, completed, reserved, last);
}

QuotaStatuses QuotaLedger::Statuses(const std::vector<MediaSchedule>& media, const EligibilityContext& ctx) {
  return statusesOf(media, ctx, false);
}

QuotaStatuses QuotaLedger::QuotaMediaStatuses(const std::vector<MediaSchedule>& media, const EligibilityContext& ctx) {
  return statusesOf(media, ctx, true);
}

QuotaStatuses QuotaLedger::QuotaMediaStatuses(const ProgrammeIndex& media, const EligibilityContext& ctx) {
  return KeptQuotaMediaStatuses(media, ctx);
}

const QuotaStatuses& QuotaLedger::KeptQuotaMediaStatuses(const ProgrammeIndex& media, const EligibilityContext& ctx) {
  KeptQuotaLedger& kept = media.KeptQuota();
  statusesAt(media, media.QuotaMedia(), ctx, kept);
  return kept.statuses;
}

QuotaStatuses QuotaLedger::statusesOf(const std::vector<MediaSchedule>& media, const EligibilityContext& ctx,
                                      bool quotaOnly) {
  // The IDs of media with required plays: an ID listed first without them
  // keeps the status "no quota" for all its entries, as in the full table.
  std::unordered_set<std::string_view> quotaIDs;
  if (quotaOnly) {
    for (const MediaSchedule& m : media) {
      if (m.RequiredPlays >= 1) quotaIDs.insert(m.ID);
    }
  }
  std::vector<size_t> positions;
  std::unordered_set<std::string_view> seen;
  for (size_t i = 0; i < media.size(); ++i) {
    const MediaSchedule& m = media[i];
    if (quotaOnly && !quotaIDs.contains(m.ID)) continue;
    if (seen.insert(m.ID).second) positions.push_back(i);
  }
  KeptQuotaLedger once;
  statusesAt(ProgrammeIndex(media), positions, ctx, once);
  return std::move(once.statuses);
}

namespace {

using civilDay = std::tuple<int64_t, int, int>;

// Calendar dates of the ledger's instants, each distinct instant looked up
// in its zone once: a week's records share a handful of business dates.
class civilDates {
public:
  civilDay of(const Time& t) {
    for (const auto& [at, day] : seen_) {
      if (at.UnixSeconds() == t.UnixSeconds() && at.Nanosecond() == t.Nanosecond() && at.Location() == t.Location()) {
        return day;
      }
    }
    radio::CivilFields f = t.Fields();
    civilDay day{f.year, f.month, f.day};
    if (seen_.size() < kKept) seen_.emplace_back(t, day);
    return day;
  }

private:
  static constexpr size_t kKept = 16;
  std::vector<std::pair<Time, civilDay>> seen_;
};

int64_t dayNumber(const civilDay& d) { return daysFromCivil(std::get<0>(d), std::get<1>(d), std::get<2>(d)); }

}  // namespace

const KeptQuotaWindow* keptQuotaWindow(const ProgrammeIndex& index, size_t i, const EligibilityContext& ctx) {
  ProgrammeIndex::Stretch* stretch = index.StretchAt(ctx);
  if (!stretch) return nullptr;
  auto [it, added] = stretch->quota.try_emplace(i);
  KeptQuotaWindow& q = it->second;
  if (added) {
    statusBasis fresh = basisOf(index[i], index.Rules(i), ctx);
    q.mode = fresh.mode;
    q.date = fresh.date;
    if (fresh.w) {
      q.has = true;
      q.start = fresh.w->start;
      q.end = fresh.w->end;
      q.businessDate = fresh.w->businessDate;
      q.startMinute = minuteOf(fresh.w->start);
      q.minutes = fresh.total;
    }
  }
  return &q;
}

int64_t KeptQuotaWindow::MinutesTo(const Time& now, const DayPoint& at) const {
  // now cut to its whole minute: its seconds are those of its time of day.
  Time nowMinute = now.Add(-(std::chrono::seconds(at.tick / 2 % 60) + std::chrono::nanoseconds(now.Nanosecond())));
  return nowMinute.Sub(startMinute).count() / std::chrono::nanoseconds(std::chrono::minutes(1)).count();
}

namespace {

// Brings the grouping of the records up to date: records as grouped keep
// their places, records added since are grouped, and any other change
// groups them all again.
void regroup(KeptQuotaLedger& kept, const ProgrammeIndex& index, const List<QuotaRecord>& records,
             civilDates& dates) {
  size_t done = kept.grouped.size();
  bool same = done <= records.size();
  for (size_t i = 0; same && i < done; ++i) {
    same = records[i].MediaID == kept.grouped[i].first && sameInstant(records[i].BusinessDate, kept.grouped[i].second);
  }
  if (!same) {
    kept.grouped.clear();
    kept.byMedia.clear();
    done = 0;
  }
  for (size_t i = done; i < records.size(); ++i) {
    const QuotaRecord& r = records[i];
    kept.grouped.emplace_back(r.MediaID, r.BusinessDate);
    size_t at = index.Find(r.MediaID);
    if (at < index.size()) kept.byMedia[at].emplace_back(i, dates.of(r.BusinessDate));
  }
}

}  // namespace

void QuotaLedger::statusesAt(const ProgrammeIndex& index, const std::vector<size_t>& positions,
                             const EligibilityContext& ctx, KeptQuotaLedger& kept) {
  if (index.size() == 0) {
    kept.statuses.clear();
    kept.entries.clear();
    return;
  }
  const std::vector<MediaSchedule>& media = index.Media();
  ensure();
  if (kept.entries.size() != positions.size()) {
    kept.statuses.clear();
    kept.entries.clear();
    kept.statuses.reserve(positions.size());
    for (size_t i : positions) kept.entries.push_back(&kept.statuses.try_emplace(media[i].ID).first->second);
  }
  // A status reads the record of its media and business day (the last one
  // in ledger order) and the open reservations of that day, comparing
  // calendar dates as sameDate does, each instant's worked out once.
  civilDates dates;
  regroup(kept, index, Records, dates);
  std::unordered_map<std::string_view, std::vector<civilDay>> open;
  for (const QuotaReservation& r : std::as_const(Active)) open[r.MediaID].push_back(dates.of(r.BusinessDate));
  std::optional<Time> todayDate;
  // Within a stretch of the day kept by the index, each media's window and
  // business date are worked out once, and now's minute once per call.
  ProgrammeIndex::Stretch* stretch = index.StretchAt(ctx);
  std::optional<DayPoint> at = stretch ? steadyDayPoint(ctx.DateTime) : std::nullopt;
  if (at && (kept.windowsOf != stretch || kept.windowsTurn != stretch->turn || kept.windows.size() != positions.size())) {
    kept.windows.assign(positions.size(), nullptr);
    kept.windowsOf = stretch;
    kept.windowsTurn = stretch->turn;
  }
  auto basisAt = [&](size_t k, size_t i) {
    if (!at) return basisOf(media[i], index.Rules(i), ctx);
    const KeptQuotaWindow*& q = kept.windows[k];
    if (!q) q = keptQuotaWindow(index, i, ctx);
    statusBasis b;
    b.mode = q->mode;
    b.date = q->date;
    if (q->has) {
      b.w = effectiveWindow{q->start, q->end, q->businessDate};
      b.eligible = index.Eligible(i, ctx);
      b.total = q->minutes;
      b.elapsed = q->MinutesTo(ctx.DateTime, *at);
      b.today = at->day;
    }
    return b;
  };
  for (size_t k = 0; k < positions.size(); ++k) {
    size_t i = positions[k];
    const MediaSchedule& m = media[i];
    QuotaStatus& out = *kept.entries[k];
    if (m.RequiredPlays < 1) {
      // No quota: the status of evaluateQuota's first answer, with today's
      // date worked out once for all of them.
      if (!todayDate) todayDate = dateOnly(ctx.DateTime);
      out = QuotaStatus();
      out.BusinessDate = *todayDate;
      continue;
    }
    out = statusFrom(m, basisAt(k, i), ctx, [&](const Time& date, int64_t& completed, Time& last, int64_t& reserved) {
      auto rec = kept.byMedia.find(i);
      auto res = open.find(m.ID);
      if (rec == kept.byMedia.end() && res == open.end()) return;
      civilDay day = dates.of(date);
      if (rec != kept.byMedia.end()) {
        const QuotaRecord* found = nullptr;
        for (const auto& [place, on] : rec->second) {
          if (on == day) found = &std::as_const(Records)[place];
        }
        if (found) {
          completed = found->Completed;
          last = found->LastCompletedAt;
        }
      }
      if (res != open.end()) {
        for (const civilDay& on : res->second) {
          if (on == day) ++reserved;
        }
      }
    });
  }
}

std::optional<QuotaReservation> QuotaLedger::Reserve(const MediaSchedule& media, const EligibilityContext& ctx) {
  QuotaStatus st = Status(media, ctx);
  if (!st.EligibleNow) return std::nullopt;
  QuotaReservation r{NextReservationID, media.ID, st.BusinessDate};
  Active.push_back(r);
  // Wraps instead of overflowing when a stored counter was doctored.
  NextReservationID = static_cast<int64_t>(static_cast<uint64_t>(NextReservationID) + 1);
  return r;
}

int64_t QuotaLedger::ApplyOutcome(const QuotaReservation& reservation, PlaybackOutcome outcome, const Time& now,
                                  int64_t required) {
  auto it = std::ranges::find_if(std::as_const(Active), [&](const QuotaReservation& r) { return r.ID == reservation.ID; });
  if (it == Active.cend()) return 0;
  QuotaReservation open = *it;
  Active.erase(it);
  if (outcome != PlaybackOutcome::Completed) return 0;
  const QuotaRecord* r = lookup(open.MediaID, open.BusinessDate);
  int64_t b = r ? r->Completed : 0;
  int64_t credit = b < required ? 1 : 0;
  write(QuotaRecord{open.BusinessDate, open.MediaID, b + credit, now});
  return credit;
}

void QuotaLedger::ApplyExactCredit(const std::string& mediaID, const Time& businessDate, int64_t delta,
                                   const Time& now) {
  if (delta <= 0 || mediaID.empty()) return;
  Time d = dateOnly(businessDate);
  const QuotaRecord* r = lookup(mediaID, d);
  int64_t b = r ? r->Completed : 0;
  write(QuotaRecord{d, mediaID, clamp128(static_cast<__int128>(b) + delta), now});
}

template <class Known>
void QuotaLedger::pruneWith(const Time& now, Known&& known) {
  civilDates dates;
  int64_t oldest = dayNumber(dates.of(addDays(now, -6))), newest = dayNumber(dates.of(now));
  std::vector<std::pair<std::string_view, civilDay>> open;
  for (const QuotaReservation& q : std::as_const(Active)) open.emplace_back(q.MediaID, dates.of(q.BusinessDate));
  auto keep = [&](const QuotaRecord& r) {
    civilDay d = dates.of(r.BusinessDate);
    bool held = std::ranges::any_of(open, [&](const auto& q) { return q.first == r.MediaID && q.second == d; });
    int64_t n = dayNumber(d);
    return held || (n >= oldest && n <= newest && known(r.MediaID));
  };
  // A prune that would drop nothing leaves the ledger as it is.
  const List<QuotaRecord>& records = Records;
  auto first = std::ranges::find_if_not(records, keep);
  if (first == records.end()) return;
  List<QuotaRecord> kept = List<QuotaRecord>::Emptied();
  kept.insert(kept.cend(), records.begin(), first);
  for (auto it = first + 1; it != records.end(); ++it) {
    if (keep(*it)) kept.push_back(*it);
  }
  Records = std::move(kept);
}

void QuotaLedger::Prune(const Time& now, const std::set<std::string>& known) {
  pruneWith(now, [&](const std::string& id) { return known.contains(id); });
}

bool QuotaLedger::prunedToday(const Time& now, uint64_t programme) const {
  if (!pruned_ || pruned_->programme != programme || pruned_->count != Records.size()) return false;
  if (!Records.empty() && !(pruned_->first == Records.front() && pruned_->last == Records.back())) return false;
  return pruned_->active == Active && pruned_->day.Holds(now);
}

void QuotaLedger::Prune(const Time& now, const ProgrammeIndex& known) {
  if (prunedToday(now, known.Generation())) return;
  size_t before = Records.size();
  pruneWith(now, [&](const std::string& id) { return known.Known(id); });
  std::optional<CalendarDay> day = CalendarDay::Of(now);
  if (Records.size() != before || !day) {
    pruned_.reset();
    return;
  }
  const List<QuotaRecord>& records = Records;
  pruned_ = prunedDay{*day, known.Generation(), records.size(), records.empty() ? QuotaRecord{} : records.front(),
                      records.empty() ? QuotaRecord{} : records.back(), Active};
}

bool quotaLess(const quotaCand& a, const quotaCand& b) {
  int ra = quotaRank(a.st), rb = quotaRank(b.st);
  if (ra != rb) return ra > rb;
  if (a.st.Debt != b.st.Debt) return a.st.Debt > b.st.Debt;
  if (a.st.Remaining != b.st.Remaining) return a.st.Remaining > b.st.Remaining;
  if (a.media.Priority != b.media.Priority) return a.media.Priority > b.media.Priority;
  return a.media.ID < b.media.ID;
}

std::vector<quotaCand> RankQuota(std::vector<quotaCand> candidates) {
  std::vector<quotaCand> kept;
  for (quotaCand& c : candidates) {
    if (c.st.Mode == QuotaNone || c.st.EligibleNow) kept.push_back(std::move(c));
  }
  for (size_t i = 0; i < kept.size(); ++i) {
    for (size_t j = i + 1; j < kept.size(); ++j) {
      if (quotaLess(kept[j], kept[i])) std::swap(kept[i], kept[j]);
    }
  }
  return kept;
}

}  // namespace core
