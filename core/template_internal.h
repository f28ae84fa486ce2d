#pragma once

// Template matching without copying the matched media, for the engine's
// own hot paths; not part of its interface.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/programme_index.h"
#include "core/template.h"

namespace core {

// One commercial template in rotation order and the positions in `media`
// of the media it admits: what SelectCommercialMatches returns, by position.
struct CommercialMatchAt {
  TemplateIdentity Identity;
  TemplateIdentity NextTemplateIdentity;
  std::vector<size_t> Candidates;
};

// The music template that plays next, as SelectMusicTemplate chooses it,
// with the positions of its media instead of copies.
struct MusicMatchAt {
  TemplateMatch Match;  // without CandidateMedia
  std::vector<size_t> Candidates;
};

std::optional<MusicMatchAt> musicMatchPositions(const std::vector<PlaylistSchedule>& playlists,
                                                const ProgrammeIndex& media,
                                                const std::optional<TemplateIdentity>& next,
                                                const EligibilityContext& ctx,
                                                const std::vector<std::string>& lastMusicTags, const BankPacer& bank);

std::vector<CommercialMatchAt> commercialMatchPositions(const std::vector<PlaylistSchedule>& playlists,
                                                        const ProgrammeIndex& media,
                                                        const std::optional<TemplateIdentity>& next,
                                                        const EligibilityContext& ctx);

}  // namespace core
