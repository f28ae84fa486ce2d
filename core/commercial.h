#pragma once

// Commercials picked outside the paced choice: a quota commercial that still
// owes plays, or a free commercial of one commercial template, both keeping
// the block varied (no product family twice, tags repeated only when nothing
// else can play, jingles spaced). Also the daily plan of free commercials.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/model.h"
#include "core/pool.h"
#include "core/quota.h"
#include "core/state.h"
#include "core/template.h"

namespace core {

class ProgrammeIndex;

// Quota status of every media of a decision, by media ID.

// The answer of both pickers; never stored.
struct CommercialSelection {
  MediaSchedule Media;
  CommercialReason Reason = CommercialReason::Cyclic;
  BurnRotationSnapshot Rotation;
  std::vector<std::string> BlockTags;
  std::vector<std::string> BlockFamilies;
  CommercialCycleSnapshot Cycle;
};

// a is set and falls on b's calendar day.
bool sameDay(const Time& a, const Time& b);

// A normal spot without a quota one of whose tags is in the block.
bool conflictsBlock(const std::vector<std::string>& blockSet, const MediaSchedule& media);

std::optional<CommercialSelection> SelectDueQuota(const std::vector<MediaSchedule>& media,
                                                  const QuotaStatuses& statuses, const BurnRotationSnapshot& pools,
                                                  const EligibilityContext& ctx,
                                                  const std::vector<std::string>& blockTags,
                                                  const std::vector<std::string>& blockFamilies,
                                                  const Time& lastJingle, const Time& now);

std::optional<CommercialSelection> SelectTaggedCommercial(const BurnRotationSnapshot& pools,
                                                          const std::vector<std::string>& blockTags,
                                                          const TemplateMatch& match,
                                                          const std::vector<std::string>& blockFamilies,
                                                          const Time& lastJingle, const Time& now);

// The free commercials eligible now, each ID once.
std::vector<MediaSchedule> CyclicCandidates(const std::vector<MediaSchedule>& media, const EligibilityContext& ctx);

// Re-plans the daily cycle when it is stale (another day, an ID no longer
// eligible, empty, or the cursor past its end), inside the commercial window.
CommercialCycleSnapshot ReconcileCycle(const CommercialCycleSnapshot& cycle, const std::vector<MediaSchedule>& media,
                                       const EligibilityContext& ctx);
// The cycle is taken by value: a plan that stays is handed back without a
// copy of its IDs.
CommercialCycleSnapshot ReconcileCycle(CommercialCycleSnapshot cycle, const ProgrammeIndex& media,
                                       const EligibilityContext& ctx);

}  // namespace core
