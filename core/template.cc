#include "core/template.h"
#include "core/template_internal.h"

#include <algorithm>
#include <set>

#include "core/eligibility.h"
#include "core/exacttime.h"
#include "core/pool.h"
#include "core/programme_index.h"
#include "core/timeutil.h"
#include "internal/base/unicode.h"

namespace core {

namespace {

size_t rotationStart(const std::vector<activeTmpl>& active, const std::optional<TemplateIdentity>& next) {
  if (!next) return 0;
  for (size_t i = 0; i < active.size(); ++i) {
    if (active[i].ident.Equal(*next)) return i;
  }
  return 0;
}

TemplateMatch makeMatch(const std::vector<activeTmpl>& active, size_t pos, std::vector<MediaSchedule> candidates) {
  const activeTmpl& e = active[pos];
  TemplateMatch m;
  m.PlaylistID = e.playlistID;
  m.TemplateIndex = static_cast<int64_t>(pos);
  m.Template = e.tmpl;
  m.CandidateMedia = std::move(candidates);
  m.Identity = e.ident;
  m.NextTemplateIdentity = active[(pos + 1) % active.size()].ident;
  return m;
}

int64_t minutesOfClock(const Time& c) {
  radio::CivilFields f = c.Fields();
  return f.hour * 60 + f.minute;
}

}  // namespace

bool tagsOverlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> na = normalizeTags(a);
  for (const std::string& t : normalizeTags(b)) {
    if (std::ranges::binary_search(na, t)) return true;
  }
  return false;
}

std::string BankKey(const std::vector<std::string>& tags) {
  std::vector<std::string> keys;
  for (const std::string& t : tags) {
    std::string k = radio::LowerSimple(radio::TrimSpace(t));
    if (!k.empty()) keys.push_back(std::move(k));
  }
  std::ranges::sort(keys);
  std::string out;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ",";
    out += keys[i];
  }
  return out;
}

std::vector<activeTmpl> activeTemplates(const std::vector<PlaylistSchedule>& playlists, const EligibilityContext& ctx) {
  std::vector<activeTmpl> out;
  for (const PlaylistSchedule& p : playlists) {
    if (!p.Active || !ConstraintEligible(ctx.DateTime, p.Constraints)) continue;
    std::vector<TemplateSchedule> ordered = p.Templates;
    std::ranges::stable_sort(ordered, [](const TemplateSchedule& a, const TemplateSchedule& b) { return a.Order < b.Order; });
    for (TemplateSchedule& t : ordered) {
      if (!ConstraintEligible(ctx.DateTime, t.Constraints)) continue;
      TemplateIdentity ident{p.ID, t.ID};
      out.push_back(activeTmpl{p.ID, std::move(t), std::move(ident)});
    }
  }
  return out;
}

namespace {

// What one selection needs of each media: the programme's index gives what
// stays the same, and eligibility at now is worked out at most once however
// many templates ask (a decision offers every media to every template), and
// once for the whole stretch of the day when the index keeps one.
class mediaFacts {
public:
  mediaFacts(const ProgrammeIndex& media, const EligibilityContext& ctx)
      : index_(media), ctx_(ctx), stretch_(media.StretchAt(ctx)) {
    if (!stretch_) own_.assign(media.size(), -1);
  }

  const ProgrammeIndex& index() const { return index_; }
  const std::vector<MediaSchedule>& media() const { return index_.Media(); }
  ProgrammeIndex::Stretch* stretch() const { return stretch_; }

  bool eligible(size_t i) {
    if (stretch_) return index_.Eligible(i, ctx_);
    if (own_[i] < 0) own_[i] = index_.Eligible(i, ctx_) ? 1 : 0;
    return own_[i] == 1;
  }

  MediaRules::Class kind(size_t i) const { return index_.Rules(i).kind; }
  bool exact(size_t i) const { return index_.Rules(i).exact; }

  // The tag rule shared by music and commercial templates, with the
  // template's tags already normalized: an empty tag list admits every media;
  // otherwise the media must share a tag.
  bool admits(const TemplateSchedule& tmpl, const std::vector<std::string>& tmplTags, size_t i) const {
    if (tmpl.Tags.empty()) return true;
    for (const std::string& t : index_.Tags(i)) {
      if (std::ranges::binary_search(tmplTags, t)) return true;
    }
    return false;
  }

private:
  const ProgrammeIndex& index_;
  const EligibilityContext& ctx_;
  ProgrammeIndex::Stretch* stretch_;
  std::vector<signed char> own_;
};

// The positions of the media a template admits whatever the time: music
// for a music template; for a commercial one the commercials of its kind
// that are not exact-time; each sharing a tag with the template unless it
// has none.
std::vector<size_t> admittedBy(const mediaFacts& facts, const TemplateSchedule& tmpl, bool music) {
  std::vector<size_t> out;
  MediaRules::Class admitted = MediaRules::kMusic;
  if (!music) {
    std::string tk = NormalizeKind(tmpl.Kind);
    if (tk == "spot" || tk == "comercial") {
      admitted = MediaRules::kNormalSpot;
    } else if (tk == "audioads") {
      admitted = MediaRules::kAudioAds;
    } else {
      return out;
    }
  }
  std::vector<std::string> tmplTags = normalizeTags(tmpl.Tags);
  const std::vector<MediaSchedule>& media = facts.media();
  for (size_t i = 0; i < media.size(); ++i) {
    if (facts.kind(i) != admitted || (!music && facts.exact(i))) continue;
    if (facts.admits(tmpl, tmplTags, i)) out.push_back(i);
  }
  return out;
}

std::vector<size_t> eligibleAmong(mediaFacts& facts, const std::vector<size_t>& admitted) {
  std::vector<size_t> out;
  out.reserve(admitted.size());
  for (size_t i : admitted) {
    if (facts.eligible(i)) out.push_back(i);
  }
  return out;
}

std::vector<size_t> musicIndexes(mediaFacts& facts, const TemplateSchedule& tmpl) {
  return eligibleAmong(facts, admittedBy(facts, tmpl, true));
}

std::vector<size_t> commercialIndexes(mediaFacts& facts, const TemplateSchedule& tmpl) {
  return eligibleAmong(facts, admittedBy(facts, tmpl, false));
}

// musicIndexes or commercialIndexes, kept in the index's stretch: within it
// the answer depends on the template's kind and tags alone. What the
// template admits whatever the time is kept in the index for good, so a new
// stretch only asks the eligibility of those.
std::vector<size_t> matchesOf(mediaFacts& facts, const TemplateSchedule& tmpl, bool music) {
  ProgrammeIndex::Stretch* s = facts.stretch();
  if (!s) return music ? musicIndexes(facts, tmpl) : commercialIndexes(facts, tmpl);
  std::string key(1, music ? 'm' : 'c');
  if (!music) key.append(NormalizeKind(tmpl.Kind));
  key.push_back(tmpl.Tags.empty() ? '*' : '=');
  for (const std::string& t : normalizeTags(tmpl.Tags)) {
    key += '\x1f';
    key += t;
  }
  auto it = s->matches.find(key);
  if (it == s->matches.end()) {
    auto& admitted = facts.index().Admitted();
    auto a = admitted.find(key);
    if (a == admitted.end()) a = admitted.emplace(key, admittedBy(facts, tmpl, music)).first;
    it = s->matches.emplace(std::move(key), eligibleAmong(facts, a->second)).first;
  }
  return it->second;
}

std::vector<MediaSchedule> copiesOf(const std::vector<MediaSchedule>& media, const std::vector<size_t>& indexes) {
  std::vector<MediaSchedule> out;
  out.reserve(indexes.size());
  for (size_t i : indexes) out.push_back(media[i]);
  return out;
}

std::pair<std::optional<MusicMatchAt>, bool> selectByBankShareIn(const std::vector<activeTmpl>& active,
                                                                 mediaFacts& facts, size_t start,
                                                                 const BankPacer& bank,
                                                                 std::vector<std::optional<std::vector<size_t>>>& found);

}  // namespace

std::vector<MediaSchedule> matchingMusic(const std::vector<MediaSchedule>& media, const TemplateSchedule& tmpl,
                                         const EligibilityContext& ctx) {
  ProgrammeIndex index(media);
  mediaFacts facts(index, ctx);
  return copiesOf(media, musicIndexes(facts, tmpl));
}

std::vector<MediaSchedule> matchingCommercial(const std::vector<MediaSchedule>& media, const TemplateSchedule& tmpl,
                                              const EligibilityContext& ctx) {
  ProgrammeIndex index(media);
  mediaFacts facts(index, ctx);
  return copiesOf(media, commercialIndexes(facts, tmpl));
}

windowScope windowScopeOf(const TemplateSchedule& tmpl) {
  const ScheduleConstraint& c = tmpl.Constraints;
  windowScope s;
  auto start = parseClock(c.AllowTimeStart), end = parseClock(c.AllowTimeEnd);
  if (start || end) {
    int64_t a = start ? minutesOfClock(*start) : 0;
    int64_t b = end ? minutesOfClock(*end) : 1439;
    int64_t len = b >= a ? b - a + 1 : b - a + 1441;
    s.minutes = std::clamp<int64_t>(len, 1, 1440);
  }
  std::set<int64_t> days(c.DaysOfWeek.begin(), c.DaysOfWeek.end());
  s.weekdays = days.empty() || days.size() > 6 ? 7 : static_cast<int64_t>(days.size());
  auto from = parseDate(std::string_view(c.AllowDateStart).substr(0, 10));
  auto to = parseDate(std::string_view(c.AllowDateEnd).substr(0, 10));
  if (from && to) {
    int64_t secs = to->UnixSeconds() - from->UnixSeconds();
    s.days = std::max<int64_t>(secs / 86400, 0) + 1;
  }
  return s;
}

std::vector<TemplateSchedule> effectiveLines(const std::vector<TemplateSchedule>& templates) {
  std::vector<TemplateSchedule> out;
  std::vector<std::string> keys;
  for (const TemplateSchedule& t : templates) {
    std::string k = BankKey(t.Tags);
    auto it = std::ranges::find(keys, k);
    if (it == keys.end()) {
      keys.push_back(k);
      out.push_back(t);
      continue;
    }
    TemplateSchedule& kept = out[static_cast<size_t>(it - keys.begin())];
    if (windowScopeOf(t).less(windowScopeOf(kept))) kept = t;
  }
  return out;
}

std::vector<BankShare> ComputeBankShares(const std::vector<TemplateSchedule>& templates) {
  std::vector<TemplateSchedule> lines = effectiveLines(templates);
  if (lines.empty()) return {};
  double n = static_cast<double>(lines.size()), unset = 0, sum = 0;
  for (const TemplateSchedule& t : lines) {
    if (t.Percentual <= 0) {
      unset += 1;
    } else {
      sum += static_cast<double>(t.Percentual);
    }
  }
  std::vector<double> raw;
  double total = 0;
  for (const TemplateSchedule& t : lines) {
    double r;
    if (t.Percentual > 0) {
      r = static_cast<double>(t.Percentual);
    } else if (unset == n) {
      r = 100.0 / unset;
    } else {
      r = std::max(100.0 - sum, 0.0) / unset;
    }
    raw.push_back(r);
    total += r;
  }
  std::vector<BankShare> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out.push_back(BankShare{BankKey(lines[i].Tags), total > 0 ? raw[i] / total : 1.0 / n});
  }
  return out;
}

double BankPacer::Credit(const std::string& key) const {
  auto it = credits.find(key);
  return it == credits.end() ? 0.0 : it->second;
}

std::pair<std::string, bool> BankPacer::Choose(const std::vector<BankShare>& shares) const {
  if (shares.empty()) return {"", false};
  size_t best = 0;
  double bestScore = 0;
  for (size_t i = 0; i < shares.size(); ++i) {
    double score = shares[i].Share + Credit(shares[i].Key);
    if (shares.size() > 1 && hasLast && shares[i].Key == last) score -= 0.5;
    if (i == 0 || score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  return {shares[best].Key, true};
}

BankPacer BankPacer::Commit(const std::vector<BankShare>& shares, const std::string& chosen) const {
  if (std::ranges::none_of(shares, [&](const BankShare& s) { return s.Key == chosen; })) return *this;
  BankPacer next;
  next.credits = credits;
  for (const BankShare& s : shares) next.credits[s.Key] += s.Share;
  next.credits[chosen] -= 1;
  for (auto& [key, credit] : next.credits) credit = std::clamp(credit, -3.0, 3.0);
  next.last = chosen;
  next.hasLast = true;
  return next;
}

namespace {

// `found` keeps the music candidates of each template position, so that the
// rotation that follows an undecided bank choice does not match them again.
std::pair<std::optional<MusicMatchAt>, bool> selectByBankShareIn(const std::vector<activeTmpl>& active,
                                                                 mediaFacts& facts, size_t start,
                                                                 const BankPacer& bank,
                                                                 std::vector<std::optional<std::vector<size_t>>>& found) {
  std::vector<TemplateSchedule> collected;
  std::set<std::string> keys;
  for (size_t i = 0; i < active.size(); ++i) {
    if (!IsMusic(active[i].tmpl.Kind)) continue;
    found[i] = matchesOf(facts, active[i].tmpl, true);
    if (found[i]->empty()) continue;
    collected.push_back(active[i].tmpl);
    keys.insert(BankKey(active[i].tmpl.Tags));
  }
  if (keys.size() < 2) return {std::nullopt, false};
  std::vector<BankShare> shares = ComputeBankShares(collected);
  auto [chosen, ok] = bank.Choose(shares);
  if (!ok) return {std::nullopt, false};
  for (size_t k = 0; k < active.size(); ++k) {
    size_t pos = (start + k) % active.size();
    if (!found[pos] || found[pos]->empty() || BankKey(active[pos].tmpl.Tags) != chosen) continue;
    MusicMatchAt m{makeMatch(active, pos, {}), std::move(*found[pos])};
    m.Match.BankShares = std::move(shares);
    return {std::move(m), true};
  }
  return {std::nullopt, false};
}

std::optional<TemplateMatch> withCandidates(const ProgrammeIndex& media, std::optional<MusicMatchAt> at) {
  if (!at) return std::nullopt;
  at->Match.CandidateMedia = copiesOf(media.Media(), at->Candidates);
  return std::move(at->Match);
}

}  // namespace

std::pair<std::optional<TemplateMatch>, bool> selectByBankShare(const std::vector<activeTmpl>& active,
                                                                const std::vector<MediaSchedule>& media, size_t start,
                                                                const EligibilityContext& ctx, const BankPacer& bank) {
  ProgrammeIndex index(media);
  mediaFacts facts(index, ctx);
  std::vector<std::optional<std::vector<size_t>>> found(active.size());
  auto [match, decided] = selectByBankShareIn(active, facts, start, bank, found);
  return {withCandidates(index, std::move(match)), decided};
}

std::optional<TemplateMatch> SelectMusicTemplate(const std::vector<PlaylistSchedule>& playlists,
                                                 const std::vector<MediaSchedule>& media,
                                                 const std::optional<TemplateIdentity>& next,
                                                 const EligibilityContext& ctx,
                                                 const std::vector<std::string>& lastMusicTags, const BankPacer& bank) {
  return SelectMusicTemplate(playlists, ProgrammeIndex(media), next, ctx, lastMusicTags, bank);
}

std::optional<TemplateMatch> SelectMusicTemplate(const std::vector<PlaylistSchedule>& playlists,
                                                 const ProgrammeIndex& media,
                                                 const std::optional<TemplateIdentity>& next,
                                                 const EligibilityContext& ctx,
                                                 const std::vector<std::string>& lastMusicTags, const BankPacer& bank) {
  return withCandidates(media, musicMatchPositions(playlists, media, next, ctx, lastMusicTags, bank));
}

std::optional<MusicMatchAt> musicMatchPositions(const std::vector<PlaylistSchedule>& playlists,
                                                const ProgrammeIndex& media,
                                                const std::optional<TemplateIdentity>& next,
                                                const EligibilityContext& ctx,
                                                const std::vector<std::string>& lastMusicTags, const BankPacer& bank) {
  std::vector<activeTmpl> active = activeTemplates(playlists, ctx);
  if (active.empty()) return std::nullopt;
  std::vector<std::string> last = normalizeTags(lastMusicTags);
  bool avoid = ctx.CommercialWindow.Contains(ctx.DateTime) && !last.empty();
  size_t start = rotationStart(active, next);
  mediaFacts facts(media, ctx);
  std::vector<std::optional<std::vector<size_t>>> found(active.size());
  if (auto [match, decided] = selectByBankShareIn(active, facts, start, bank, found); decided) return match;

  std::optional<MusicMatchAt> fallback;
  for (size_t k = 0; k < active.size(); ++k) {
    size_t pos = (start + k) % active.size();
    const TemplateSchedule& t = active[pos].tmpl;
    if (!IsMusic(t.Kind)) continue;
    if (!found[pos]) found[pos] = matchesOf(facts, t, true);
    if (found[pos]->empty()) continue;
    // A template without tags never counts as different from the last one.
    bool differs = !normalizeTags(t.Tags).empty() && !tagsOverlap(last, t.Tags);
    if (avoid && !differs) {
      if (!fallback) fallback = MusicMatchAt{makeMatch(active, pos, {}), *found[pos]};
      continue;
    }
    return MusicMatchAt{makeMatch(active, pos, {}), std::move(*found[pos])};
  }
  return fallback;
}

namespace {

// Calls f(active, pos, found) for each commercial template in rotation order
// that admits some media.
template <class F>
void eachCommercialMatch(const std::vector<PlaylistSchedule>& playlists, const ProgrammeIndex& media,
                         const std::optional<TemplateIdentity>& next, const EligibilityContext& ctx, F&& f) {
  std::vector<activeTmpl> active = activeTemplates(playlists, ctx);
  if (active.empty()) return;
  size_t start = rotationStart(active, next);
  mediaFacts facts(media, ctx);
  for (size_t k = 0; k < active.size(); ++k) {
    size_t pos = (start + k) % active.size();
    if (IsMusic(active[pos].tmpl.Kind)) continue;
    std::vector<size_t> found = matchesOf(facts, active[pos].tmpl, false);
    if (!found.empty()) f(active, pos, std::move(found));
  }
}

}  // namespace

std::vector<TemplateMatch> SelectCommercialMatches(const std::vector<PlaylistSchedule>& playlists,
                                                   const std::vector<MediaSchedule>& media,
                                                   const std::optional<TemplateIdentity>& next,
                                                   const EligibilityContext& ctx) {
  return SelectCommercialMatches(playlists, ProgrammeIndex(media), next, ctx);
}

std::vector<TemplateMatch> SelectCommercialMatches(const std::vector<PlaylistSchedule>& playlists,
                                                   const ProgrammeIndex& media,
                                                   const std::optional<TemplateIdentity>& next,
                                                   const EligibilityContext& ctx) {
  std::vector<TemplateMatch> out;
  eachCommercialMatch(playlists, media, next, ctx,
                      [&](const std::vector<activeTmpl>& active, size_t pos, std::vector<size_t> found) {
                        out.push_back(makeMatch(active, pos, copiesOf(media.Media(), found)));
                      });
  return out;
}

std::vector<CommercialMatchAt> commercialMatchPositions(const std::vector<PlaylistSchedule>& playlists,
                                                        const ProgrammeIndex& media,
                                                        const std::optional<TemplateIdentity>& next,
                                                        const EligibilityContext& ctx) {
  std::vector<CommercialMatchAt> out;
  eachCommercialMatch(playlists, media, next, ctx,
                      [&](const std::vector<activeTmpl>& active, size_t pos, std::vector<size_t> found) {
                        out.push_back({active[pos].ident, active[(pos + 1) % active.size()].ident, std::move(found)});
                      });
  return out;
}

}  // namespace core
