#pragma once

// Which templates are active, which media a template admits, and which music
// template plays next (by bank shares or by rotation).

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/model.h"

namespace core {

class ProgrammeIndex;

struct BankShare {
  std::string Key;
  double Share = 0;

  friend bool operator==(const BankShare&, const BankShare&) = default;
};

// Credits of the music banks, smoothing the bank choice over time. A value:
// Commit builds a new table.
class BankPacer {
public:
  std::pair<std::string, bool> Choose(const std::vector<BankShare>& shares) const;
  BankPacer Commit(const std::vector<BankShare>& shares, const std::string& chosen) const;

  double Credit(const std::string& key) const;
  const std::map<std::string, double>& Credits() const { return credits; }
  const std::string& Last() const { return last; }
  bool HasLast() const { return hasLast; }

  friend bool operator==(const BankPacer&, const BankPacer&) = default;

private:
  std::map<std::string, double> credits;
  std::string last;
  bool hasLast = false;
};

struct TemplateMatch {
  std::string PlaylistID;
  int64_t TemplateIndex = 0;
  TemplateSchedule Template;
  std::vector<MediaSchedule> CandidateMedia;
  TemplateIdentity Identity;
  TemplateIdentity NextTemplateIdentity;
  std::vector<BankShare> BankShares;
};

struct activeTmpl {
  std::string playlistID;
  TemplateSchedule tmpl;
  TemplateIdentity ident;
};

struct windowScope {
  int64_t minutes = 1440;
  int64_t weekdays = 7;
  int64_t days = std::numeric_limits<int64_t>::max();

  bool less(const windowScope& o) const {
    if (minutes != o.minutes) return minutes < o.minutes;
    if (weekdays != o.weekdays) return weekdays < o.weekdays;
    return days < o.days;
  }
};

std::optional<TemplateMatch> SelectMusicTemplate(const std::vector<PlaylistSchedule>& playlists,
                                                 const std::vector<MediaSchedule>& media,
                                                 const std::optional<TemplateIdentity>& next,
                                                 const EligibilityContext& ctx,
                                                 const std::vector<std::string>& lastMusicTags, const BankPacer& bank);
std::vector<TemplateMatch> SelectCommercialMatches(const std::vector<PlaylistSchedule>& playlists,
                                                   const std::vector<MediaSchedule>& media,
                                                   const std::optional<TemplateIdentity>& next,
                                                   const EligibilityContext& ctx);
// The same two over the programme's index.
std::optional<TemplateMatch> SelectMusicTemplate(const std::vector<PlaylistSchedule>& playlists,
                                                 const ProgrammeIndex& media,
                                                 const std::optional<TemplateIdentity>& next,
                                                 const EligibilityContext& ctx,
                                                 const std::vector<std::string>& lastMusicTags, const BankPacer& bank);
std::vector<TemplateMatch> SelectCommercialMatches(const std::vector<PlaylistSchedule>& playlists,
                                                   const ProgrammeIndex& media,
                                                   const std::optional<TemplateIdentity>& next,
                                                   const EligibilityContext& ctx);
std::vector<BankShare> ComputeBankShares(const std::vector<TemplateSchedule>& templates);
std::string BankKey(const std::vector<std::string>& tags);
bool tagsOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b);

std::vector<activeTmpl> activeTemplates(const std::vector<PlaylistSchedule>& playlists, const EligibilityContext& ctx);
std::pair<std::optional<TemplateMatch>, bool> selectByBankShare(const std::vector<activeTmpl>& active,
                                                                const std::vector<MediaSchedule>& media, size_t start,
                                                                const EligibilityContext& ctx, const BankPacer& bank);
std::vector<MediaSchedule> matchingMusic(const std::vector<MediaSchedule>& media, const TemplateSchedule& tmpl,
                                         const EligibilityContext& ctx);
std::vector<MediaSchedule> matchingCommercial(const std::vector<MediaSchedule>& media, const TemplateSchedule& tmpl,
                                              const EligibilityContext& ctx);
std::vector<TemplateSchedule> effectiveLines(const std::vector<TemplateSchedule>& templates);
windowScope windowScopeOf(const TemplateSchedule& tmpl);

}  // namespace core
