#pragma once

// Template matching without copying the matched media, for the engine's
// own hot paths; not part of its interface.

#include <cstddef>
#include <optional>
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

std::vector<CommercialMatchAt> commercialMatchPositions(const std::vector<PlaylistSchedule>& playlists,
                                                        const ProgrammeIndex& media,
                                                        const std::optional<TemplateIdentity>& next,
                                                        const EligibilityContext& ctx);

}  // namespace core
