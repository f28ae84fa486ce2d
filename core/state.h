#pragma once

// The engine's whole persistent state and the records that carry one
// decision through its life.

#include <cstdint>
#include <optional>
#include <string>

#include "core/cadence.h"
#include "core/exacttime.h"
#include "core/list.h"
#include "core/model.h"
#include "core/pool.h"
#include "core/quota.h"
#include "core/template.h"

namespace core {

struct PlayRecord {
  int64_t Count = 0;
  Time Last;

  friend bool operator==(const PlayRecord&, const PlayRecord&) = default;
};

// Per-day pacing of commercials. FailedDate, Failed and QuotasInBlock live
// only while the program runs and are never stored.
struct PacingState {
  Time Date;
  Table<PlayRecord> Plays;
  Table<Time> FirstSeen;
  Time FailedDate;
  Table<Time> Failed;
  int64_t QuotasInBlock = 0;

  friend bool operator==(const PacingState&, const PacingState&) = default;
};

// The shuffled daily plan of free commercials.
struct CommercialCycleSnapshot {
  Time ScheduleDate;
  List<std::string> PlannedMediaIDs;
  int64_t Cursor = 0;
  int64_t ShuffleRound = 0;

  friend bool operator==(const CommercialCycleSnapshot&, const CommercialCycleSnapshot&) = default;
};

struct PendingRetry {
  std::string MediaID;
  CommercialReason Reason = CommercialReason::DistributedQuota;
  CadenceState Cadence;
  List<std::string> Block;
  List<std::string> Families;
  CommercialCycleSnapshot Cycle;

  friend bool operator==(const PendingRetry&, const PendingRetry&) = default;
};

struct ExactPlayCredit {
  std::string ID;
  std::string MediaID;
  Time BusinessDate;
  int64_t Delta = 0;

  friend bool operator==(const ExactPlayCredit&, const ExactPlayCredit&) = default;
};

// One decided item.
struct Reservation {
  int64_t ID = 0;
  std::string MediaID;
  SelectionSource Source = SelectionSource::ExactTime;
  ReservationPhase Phase = PhaseReserved;
  std::optional<TemplateIdentity> Template;
  List<std::string> TemplateTags;
  std::optional<core::CommercialReason> CommercialReason;
  std::optional<ExactTimeOccurrence> Exact;
  BurnRotationSnapshot BurnAfter;
  CadenceState CadenceAfter;
  std::optional<TemplateIdentity> NextTemplateAfter;
  List<std::string> LastMusicTagsAfter;
  List<std::string> BlockTagsAfter;
  List<std::string> BlockFamiliesAfter;
  CommercialCycleSnapshot CycleAfter;
  std::optional<QuotaReservation> Quota;
  int64_t QuotaRequired = 0;
  Time LastJingleAtAfter;
  BankPacer BankAfter;
  Time DecidedAt;
  int64_t QuotaSpotsSinceFreeAfter = 0;

  friend bool operator==(const Reservation&, const Reservation&) = default;
};

struct RotationState {
  std::optional<TemplateIdentity> NextTemplate;
  std::string CadencePattern;
  CadenceState Cadence;
  List<std::string> LastMusicTags;
  List<std::string> BlockTags;
  List<std::string> BlockFamilies;
  BurnRotationSnapshot Burn;
  CommercialCycleSnapshot Cycle;
  std::optional<core::PendingRetry> PendingRetry;
  ExecutionLedger ExactLedger;
  Time LastExactScan;
  Time LastJingleAt;
  std::optional<Reservation> Active;
  int64_t NextReservationID = 0;
  int64_t ConfirmedStarts = 0;
  BankPacer Bank;
  PacingState Pacing;
  int64_t QuotaSpotsSinceFree = 0;

  friend bool operator==(const RotationState&, const RotationState&) = default;
};

// The answer of a decision: what to play and the rotation state to adopt.
struct Decision {
  MediaSchedule Media;
  SelectionSource Source = SelectionSource::ExactTime;
  core::Reservation Reservation;
  RotationState State;
};

struct CoreState {
  RotationState Playback;
  QuotaLedger Quota;
  List<ExactPlayCredit> PendingExactCredits;

  friend bool operator==(const CoreState&, const CoreState&) = default;
};

}  // namespace core
