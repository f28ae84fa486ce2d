#pragma once

// The paced choice of commercials: quota commercials whose distributed slot
// is about to close first, one quota commercial per block ahead of the free
// ones, free commercials by how far they lag behind their share of the day,
// quota commercials as the last resort; plus the quota commercial that may
// be slipped onto a music slot once per lap of the cadence.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/cadence.h"
#include "core/commercial.h"
#include "core/state.h"

namespace core {

class ProgrammeIndex;

inline constexpr radio::Duration kFailureCooldown = std::chrono::minutes(20);
inline constexpr radio::Duration kFreeRepeatGap = std::chrono::minutes(20);
inline constexpr radio::Duration kThemeGap = std::chrono::minutes(20);
inline constexpr int64_t kUrgentSlotMinutes = 5;

// Operations of the per-day pacing state; each returns a new state.
PacingState rollTo(const PacingState& p, const Time& now);
std::pair<Time, bool> lastPlay(const PacingState& p, const std::string& id, const Time& now);
radio::Duration sinceLastPlay(const PacingState& p, const std::string& id, const Time& now);
PacingState withPlay(const PacingState& p, const std::string& id, const Time& now);
PacingState withFailure(const PacingState& p, const std::string& id, const Time& now);
bool failedRecently(const PacingState& p, const std::string& id, const Time& now);
PacingState withFirstSeen(const PacingState& p, const std::vector<MediaSchedule>& media, const Time& now);
PacingState withFirstSeen(PacingState p, const ProgrammeIndex& media, const Time& now);
// Whether withFirstSeen would leave the state as it is.
bool firstSeenComplete(const PacingState& p, const ProgrammeIndex& media, const Time& now);

bool idLess(const std::string& a, const std::string& b);
int64_t dayTieBreak(const std::string& id, const Time& day);
int64_t commercialWindowMinutes(const CommercialWindow& window);
int64_t quotaIntervalMinutes(const MediaSchedule& media, const EligibilityContext& ctx);
int64_t quotaIntervalMinutes(const MediaSchedule& media, QuotaMode mode, const EligibilityContext& ctx);
// Minutes left in the current distributed slot, when known.
std::optional<radio::Duration> slotRemaining(const MediaSchedule& media, const QuotaStatus& status,
                                             const EligibilityContext& ctx);
std::string primaryTag(const MediaSchedule& media);
double availableMinutes(const MediaSchedule& media, const EligibilityContext& ctx, const PacingState& pacing);
double paceRatio(const MediaSchedule& media, const EligibilityContext& ctx, const PacingState& pacing);
std::set<int64_t> expandableMusicSlots(const std::vector<CadenceSlot>& slots);

struct PacingChoice {
  std::optional<MediaSchedule> Media;
  bool Quota = false;
  // A free commercial chosen although its tags meet the block's.
  bool Fallback = false;
};
PacingChoice decidePacing(const std::vector<MediaSchedule>& candidates, const QuotaStatuses& statuses,
                          const std::vector<std::string>& blockTags, const EligibilityContext& ctx,
                          const PacingState& pacing);

// Both leave the state alone without a decision; with one, the decision
// carries the state (moved out of `state`).
struct Decision;
std::optional<Decision> reservePaced(const std::vector<PlaylistSchedule>& playlists, const ProgrammeIndex& media,
                                     const QuotaStatuses& statuses, bool expansion, RotationState& state,
                                     const EligibilityContext& ctx, const CadencePolicy& cadence);
std::optional<Decision> reserveCadenceExpansion(const std::vector<PlaylistSchedule>& playlists,
                                                const ProgrammeIndex& media, const QuotaStatuses& statuses,
                                                RotationState& state, const EligibilityContext& ctx,
                                                const CadencePolicy& cadence);

}  // namespace core
