#pragma once

// Commercials with required plays per business day: the ledger of completed
// plays and open reservations, the evaluation of one media's quota status at
// one instant, and the ranking of quota candidates.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "core/list.h"
#include "core/model.h"
#include "core/timeutil.h"

namespace core {

class ProgrammeIndex;
struct KeptQuotaLedger;
struct MediaRules;
struct statusBasis;

struct QuotaRecord {
  Time BusinessDate;
  std::string MediaID;
  int64_t Completed = 0;
  Time LastCompletedAt;

  friend bool operator==(const QuotaRecord&, const QuotaRecord&) = default;
};

struct QuotaReservation {
  int64_t ID = 0;
  std::string MediaID;
  Time BusinessDate;

  friend bool operator==(const QuotaReservation&, const QuotaReservation&) = default;
};

struct QuotaStatus {
  QuotaMode Mode = QuotaNone;
  Time BusinessDate;
  int64_t Required = 0;
  int64_t Completed = 0;
  int64_t Reserved = 0;
  int64_t Remaining = 0;
  int64_t DueByNow = 0;
  int64_t Debt = 0;
  Time Deadline;
  bool EligibleNow = false;

  friend bool operator==(const QuotaStatus&, const QuotaStatus&) = default;
};

// Quota status by media ID, as one decision reads them.
using QuotaStatuses = std::unordered_map<std::string, QuotaStatus>;

struct QuotaLedger {
  List<QuotaRecord> Records;
  List<QuotaReservation> Active;
  int64_t NextReservationID = 0;

  QuotaStatus Status(const MediaSchedule& media, const EligibilityContext& ctx);
  // Status of every media (the first of each ID), as Status would give it.
  QuotaStatuses Statuses(const std::vector<MediaSchedule>& media, const EligibilityContext& ctx);
  // The same for the media with required plays only: every other media's
  // status says "no quota", which the choices read from RequiredPlays alone.
  QuotaStatuses QuotaMediaStatuses(const std::vector<MediaSchedule>& media, const EligibilityContext& ctx);
  QuotaStatuses QuotaMediaStatuses(const ProgrammeIndex& media, const EligibilityContext& ctx);
  // The same, kept in the index: valid until the next call over it.
  const QuotaStatuses& KeptQuotaMediaStatuses(const ProgrammeIndex& media, const EligibilityContext& ctx);
  std::optional<QuotaReservation> Reserve(const MediaSchedule& media, const EligibilityContext& ctx);
  int64_t ApplyOutcome(const QuotaReservation& reservation, PlaybackOutcome outcome, const Time& now,
                       int64_t required);
  void ApplyExactCredit(const std::string& mediaID, const Time& businessDate, int64_t delta, const Time& now);
  void Prune(const Time& now, const std::set<std::string>& known);
  // The same, the media known to the index being the known ones.
  void Prune(const Time& now, const ProgrammeIndex& known);

  // The ledger's contents; what it remembers of its last prune is no part
  // of them.
  friend bool operator==(const QuotaLedger& a, const QuotaLedger& b) {
    return a.Records == b.Records && a.Active == b.Active && a.NextReservationID == b.NextReservationID;
  }

private:
  // The last prune by a programme's index that dropped nothing: another on
  // the same day, by the same programme, over the same records and open
  // reservations drops nothing either and needs no calendar arithmetic.
  // Copies of the ledger keep it (the player's state travels by copy).
  struct prunedDay {
    CalendarDay day;
    uint64_t programme = 0;
    size_t count = 0;
    QuotaRecord first, last;
    List<QuotaReservation> active;
  };
  std::optional<prunedDay> pruned_;
  bool prunedToday(const Time& now, uint64_t programme) const;

  void ensure();
  const QuotaRecord* lookup(const std::string& mediaID, const Time& date) const;
  void write(const QuotaRecord& record);
  QuotaStatuses statusesOf(const std::vector<MediaSchedule>& media, const EligibilityContext& ctx, bool quotaOnly);
  // The statuses of the media at the given positions (each the first of its
  // ID) into kept.statuses, the records grouped in kept.
  void statusesAt(const ProgrammeIndex& index, const std::vector<size_t>& positions, const EligibilityContext& ctx,
                  KeptQuotaLedger& kept);
  template <class Known>
  void pruneWith(const Time& now, Known&& known);
  template <class F>
  QuotaStatus statusWith(const MediaSchedule& media, const MediaRules& rules, const EligibilityContext& ctx,
                         F&& counts) const;
  template <class F>
  QuotaStatus statusFrom(const MediaSchedule& media, const statusBasis& basis, const EligibilityContext& ctx,
                         F&& counts) const;
};

}  // namespace core
