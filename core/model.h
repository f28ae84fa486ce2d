#pragma once

// The vocabulary of the scheduling engine: the records in which the
// programme reaches it, its view of now, and the enumerations shared with the
// player, the trace and the play log.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/time.h"

namespace core {

using radio::Time;

// One schedulable media file as the engine sees it.
struct MediaSchedule {
  std::string ID;
  std::string Kind;
  std::string Filename;
  std::string AllowTimeStart;
  std::string AllowTimeEnd;
  std::string AllowDateStart;
  std::string AllowDateEnd;
  std::vector<int64_t> DaysOfWeek;
  std::string EventStartTime;
  bool InterruptMusic = false;
  int64_t Priority = 0;
  std::string EventInstanceID;
  int64_t RequiredPlays = 0;
  bool NeedCorrectDatetime = false;
  std::vector<std::string> Tags;
  int64_t DurationSec = 0;

  friend bool operator==(const MediaSchedule&, const MediaSchedule&) = default;
};

// Date, time and weekday limits of a playlist or a template.
struct ScheduleConstraint {
  std::string AllowDateStart;
  std::string AllowDateEnd;
  std::string AllowTimeStart;
  std::string AllowTimeEnd;
  std::vector<int64_t> DaysOfWeek;

  friend bool operator==(const ScheduleConstraint&, const ScheduleConstraint&) = default;
};

// One template (slot rule) of a playlist.
struct TemplateSchedule {
  std::string ID;
  int64_t Order = 0;
  std::string Kind;
  std::vector<std::string> Tags;
  ScheduleConstraint Constraints;
  int64_t Percentual = 0;

  friend bool operator==(const TemplateSchedule&, const TemplateSchedule&) = default;
};

struct PlaylistSchedule {
  std::string ID;
  bool Active = false;
  ScheduleConstraint Constraints;
  std::vector<TemplateSchedule> Templates;

  friend bool operator==(const PlaylistSchedule&, const PlaylistSchedule&) = default;
};

// Identity of a template within the rotation.
struct TemplateIdentity {
  std::string PlaylistID;
  std::string TemplateID;

  bool Equal(const TemplateIdentity& other) const {
    return PlaylistID == other.PlaylistID && TemplateID == other.TemplateID;
  }
  friend bool operator==(const TemplateIdentity&, const TemplateIdentity&) = default;
};

// The daily span in which commercials and other non-music items may play.
// Only the time of day of Start and End counts.
struct CommercialWindow {
  bool Enabled = false;
  Time Start;
  Time End;

  bool Contains(const Time& t) const;
};

CommercialWindow DefaultCommercialWindow();

// The engine's view of now for one call.
struct EligibilityContext {
  Time DateTime;
  core::CommercialWindow CommercialWindow;
  bool ClockTrusted = false;
};

enum class SelectionSource : int64_t {
  ExactTime = 0,
  MusicTemplate = 1,
  CommercialCycle = 2,
  CommercialTemplate = 3,
};

enum class CommercialReason : int64_t {
  DistributedQuota = 0,
  DailyQuota = 1,
  Cyclic = 2,
  CyclicBlockFallback = 3,
};

enum class PlaybackOutcome : int64_t {
  Completed = 0,
  Failed = 1,
  Interrupted = 2,
  Cancelled = 3,
  Skipped = 4,
  Missed = 5,
};

std::string String(SelectionSource v);
std::string String(CommercialReason v);
std::string String(PlaybackOutcome v);
bool IsQuota(CommercialReason v);
bool IsCyclic(CommercialReason v);

enum class QuotaMode : int64_t { QuotaNone = 0, QuotaDaily = 1, QuotaDistributed = 2 };
inline constexpr QuotaMode QuotaNone = QuotaMode::QuotaNone;
inline constexpr QuotaMode QuotaDaily = QuotaMode::QuotaDaily;
inline constexpr QuotaMode QuotaDistributed = QuotaMode::QuotaDistributed;

enum class ExactOccurrenceType : int64_t { ExactSpot = 0, ExactEvent = 1 };
inline constexpr ExactOccurrenceType ExactSpot = ExactOccurrenceType::ExactSpot;
inline constexpr ExactOccurrenceType ExactEvent = ExactOccurrenceType::ExactEvent;

enum class ReservationPhase : int64_t { PhaseReserved = 0, PhaseStarted = 1 };
inline constexpr ReservationPhase PhaseReserved = ReservationPhase::PhaseReserved;
inline constexpr ReservationPhase PhaseStarted = ReservationPhase::PhaseStarted;

enum class RotationFamily : int64_t { FamilyMusic = 0, FamilyCommercial = 1, FamilyAudioAds = 2, FamilyQuota = 3 };
inline constexpr RotationFamily FamilyMusic = RotationFamily::FamilyMusic;
inline constexpr RotationFamily FamilyCommercial = RotationFamily::FamilyCommercial;
inline constexpr RotationFamily FamilyAudioAds = RotationFamily::FamilyAudioAds;
inline constexpr RotationFamily FamilyQuota = RotationFamily::FamilyQuota;

// Kinds: every kind test goes through NormalizeKind.
std::string NormalizeKind(std::string_view kind);
bool IsMusic(std::string_view kind);
bool IsCommercial(std::string_view kind);
bool IsNormalSpot(std::string_view kind);
bool IsEvent(std::string_view kind);

bool IsJingle(const MediaSchedule& media);
bool JingleTooSoon(const Time& last, const Time& now);
bool JingleOverdue(const Time& last, const Time& now);

}  // namespace core
