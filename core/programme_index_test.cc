#include "core/programme_index.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/commercial.h"
#include "core/quota.h"
#include "core/template.h"
#include "core/testutil_test.h"
#include "core/timeutil.h"

namespace core {
namespace {

using testutil::At;
using testutil::Ctx;
using testutil::Media;

MediaSchedule With(MediaSchedule m, int64_t required, std::vector<std::string> tags = {}) {
  m.RequiredPlays = required;
  m.Tags = std::move(tags);
  return m;
}

std::vector<std::string> IDsAt(const ProgrammeIndex& index, const std::vector<size_t>& positions) {
  std::vector<std::string> out;
  for (size_t i : positions) out.push_back(index[i].ID + "@" + std::to_string(i));
  return out;
}

// A programme with every kind of media, and IDs listed twice: the first
// entry of an ID decides its quota status, every entry may be a free
// commercial when it is eligible.
std::vector<MediaSchedule> Mixed() {
  MediaSchedule event = Media("ev", "event");
  event.EventStartTime = "12:00";
  return {Media("m", "Musica"),
          With(Media("free", "spot"), 0, {" Acougue", "acougue", "FRIOS"}),
          With(Media("q", "spot", "08:00", "18:00"), 2),
          Media("exact", "spot", "10:00:00", "10:00:30"),
          With(Media("exactq", "spot", "11:00", "11:00"), 1),
          event,
          Media("ads", "audioads"),
          Media("twice", "spot"),
          With(Media("twice", "spot"), 3),
          With(Media("q", "spot"), 0)};
}

TEST(ProgrammeIndex, SortsTheMediaOnceByWhatDecisionsAskOfThem) {
  ProgrammeIndex index(Mixed(), {Media("uncached", "music")});
  EXPECT_EQ(IDsAt(index, index.QuotaMedia()), (std::vector<std::string>{"q@2", "exactq@4", "twice@7"}));
  EXPECT_EQ(IDsAt(index, index.FreeCommercials()),
            (std::vector<std::string>{"free@1", "ads@6", "twice@7", "q@9"}));
  EXPECT_EQ(index.Commercials().size(), 8u);
  EXPECT_EQ(index.Exact().Media().size(), 3u);
  EXPECT_EQ(index.Find("twice"), 7u);
  EXPECT_EQ(index.Find("none"), index.size());
  EXPECT_TRUE(index.Known("uncached"));
  EXPECT_TRUE(index.Known("ads"));
  EXPECT_FALSE(index.Known("none"));
  EXPECT_TRUE(index.HasRepeatedIDs());
  EXPECT_EQ(index.Tags(1), (std::vector<std::string>{"acougue", "frios"}));
  EXPECT_EQ(index.Rules(0).kind, MediaRules::kMusic);
  EXPECT_EQ(index.Rules(6).kind, MediaRules::kAudioAds);
  EXPECT_TRUE(index.Rules(3).exact);
  EXPECT_FALSE(ProgrammeIndex({Media("a", "spot"), Media("b", "spot")}).HasRepeatedIDs());
}

TEST(ProgrammeIndex, SubsetKeepsItsMediasFactsAndSortsThemAgain) {
  ProgrammeIndex index(Mixed(), {Media("uncached", "music")});
  ProgrammeIndex some = index.Subset({1, 2, 8});
  ASSERT_EQ(some.size(), 3u);
  EXPECT_EQ(some[2].RequiredPlays, 3);
  EXPECT_EQ(some.Tags(0), index.Tags(1));
  EXPECT_EQ(IDsAt(some, some.QuotaMedia()), (std::vector<std::string>{"q@1", "twice@2"}));
  EXPECT_EQ(IDsAt(some, some.FreeCommercials()), (std::vector<std::string>{"free@0"}));
  EXPECT_FALSE(some.HasRepeatedIDs());
  EXPECT_TRUE(some.Known("uncached"));
}

TEST(ProgrammeIndex, QuotaStatusesAndPruningMatchTheListForms) {
  auto z = testutil::SaoPaulo();
  std::vector<MediaSchedule> media = Mixed();
  QuotaLedger l;
  for (int day = 1; day <= 9; ++day) {
    for (const char* id : {"q", "twice", "exactq", "uncached", "gone"}) {
      l.Records.push_back(QuotaRecord{At(z, 2024, 5, day), id, day % 3, At(z, 2024, 5, day, 9)});
    }
  }
  l.Active.push_back(QuotaReservation{1, "gone", At(z, 2024, 5, 1)});
  ProgrammeIndex index(media, {Media("uncached", "music")});
  for (int hour : {0, 9, 13, 23}) {
    EligibilityContext ctx = Ctx(At(z, 2024, 5, 8, hour, 30));
    QuotaLedger a = l, b = l;
    EXPECT_EQ(a.QuotaMediaStatuses(index, ctx), b.QuotaMediaStatuses(media, ctx)) << hour;
    a.Prune(ctx.DateTime, index);
    b.Prune(ctx.DateTime, {"q", "twice", "exactq", "uncached", "m", "free", "ads", "exact", "ev"});
    EXPECT_EQ(a, b) << hour;
    EXPECT_EQ(a.Records.size(), 4u * 7 + 1) << hour;  // a week of the four known and the open record
  }
}

// Media whose answers change at every kind of edge: daily windows (one over
// midnight), weekdays, date ranges across changes of the zone's offset, a
// clock that does not parse, the clock-trust flag, events and exact-time
// items.
std::vector<MediaSchedule> AtEveryEdge() {
  MediaSchedule weekdays = With(Media("weekdays", "music"), 0, {"pop"});
  weekdays.DaysOfWeek = {1, 3};
  MediaSchedule overnight = With(Media("overnight", "spot", "22:00", "06:00"), 3, {"frios"});
  overnight.DaysOfWeek = {5, 0};
  MediaSchedule gap = Media("gap", "spot", "01:30", "03:30");
  gap.AllowDateStart = gap.AllowDateEnd = "2024-03-10";
  MediaSchedule ambiguous = Media("ambiguous", "audioads", "01:00", "01:30");
  ambiguous.AllowDateStart = "2024-11-03";
  MediaSchedule saoPaulo = With(Media("sp", "spot", "00:00:00", "00:59:59"), 0, {"frios"});
  saoPaulo.AllowDateEnd = "2018-11-04";
  MediaSchedule trusted = With(Media("trusted", "spot", "09:00", "17:00"), 4);
  trusted.NeedCorrectDatetime = true;
  MediaSchedule event = Media("event", "event");
  event.EventStartTime = "12:00";
  return {Media("music", "music"),
          With(Media("day", "music", "09:00", "17:00"), 0, {"pop"}),
          weekdays,
          overnight,
          gap,
          ambiguous,
          saoPaulo,
          trusted,
          Media("bad", "spot", "25:00", "26:00"),
          With(Media("ads", "audioads", "10:00:30", "10:05"), 2),
          With(Media("late", "spot", "20:00", "23:59:59"), 0),
          With(Media("daily", "spot"), 5),
          Media("exact", "spot", "10:00", "10:00:30"),
          event};
}

std::vector<std::string> MatchIDs(const std::vector<TemplateMatch>& matches) {
  std::vector<std::string> out;
  for (const TemplateMatch& m : matches) {
    out.push_back("|" + m.Template.ID);
    for (const MediaSchedule& c : m.CandidateMedia) out.push_back(c.ID);
  }
  return out;
}

// One index kept across a walk over the edges of every window, days either
// side of offset changes and back again answers as a fresh look at each
// instant does.
TEST(ProgrammeIndex, KeptAnswersAgreeWithFreshOnesAtEveryEdge) {
  std::vector<MediaSchedule> media = AtEveryEdge();
  PlaylistSchedule pl;
  pl.ID = "p";
  pl.Active = true;
  pl.Templates = {fixture::Tmpl("all", 1, "music"), fixture::Tmpl("pop", 2, "music", {"pop"}),
                  fixture::Tmpl("spots", 3, "spot"), fixture::Tmpl("frios", 4, "spot", {"frios"}),
                  fixture::Tmpl("ads", 5, "audioads"), fixture::Tmpl("blank", 6, "spot", {" "})};
  std::vector<PlaylistSchedule> playlists = {pl};
  auto newYork = radio::LoadZone("America/New_York");
  ASSERT_TRUE(newYork.has_value());
  struct Day {
    radio::Zone zone;
    int y, mo, d;
  };
  std::vector<Day> days;
  for (int d : {9, 10, 11}) days.push_back({*newYork, 2024, 3, d});
  for (int d : {2, 3, 4}) days.push_back({*newYork, 2024, 11, d});
  for (int d : {3, 4, 5}) days.push_back({testutil::SaoPaulo(), 2018, 11, d});
  for (int d : {6, 7, 8}) days.push_back({testutil::Minus3(), 2024, 6, d});  // Thursday to Saturday
  std::vector<int> edges = {0, 3600, 5400, 7200, 12600, 21600, 25200, 32400, 36000, 36030, 36300,
                            43200, 61200, 72000, 79200, 79259, 86399};
  CommercialWindow overnightWindow{true, clock(20, 0, 0), clock(2, 0, 0)};
  ProgrammeIndex kept(media);
  // A play of each quota media on each day, in and out of its slots.
  QuotaLedger ledger;
  for (const Day& day : days) {
    for (const char* id : {"overnight", "trusted", "ads", "daily"}) {
      ledger.Records.push_back(QuotaRecord{At(day.zone, day.y, day.mo, day.d), id, 1,
                                           At(day.zone, day.y, day.mo, day.d, 10, 1)});
    }
  }
  auto check = [&](const EligibilityContext& ctx, const std::string& where, bool derived) {
    for (size_t i = 0; i < media.size(); ++i) {
      ASSERT_EQ(kept.Eligible(i, ctx), IsEligibleAt(media[i], ctx)) << media[i].ID << " at " << where;
    }
    if (!derived) return;
    // Against each template's media worked out alone (no stretch kept).
    std::vector<TemplateMatch> expected;
    for (const TemplateSchedule& t : pl.Templates) {
      // A playlist without constraints rests in the day's last second's
      // fraction, as music without a window does.
      if (IsMusic(t.Kind) || !ConstraintEligible(ctx.DateTime, pl.Constraints)) continue;
      TemplateMatch m;
      m.Template = t;
      m.CandidateMedia = matchingCommercial(media, t, ctx);
      if (!m.CandidateMedia.empty()) expected.push_back(m);
    }
    ASSERT_EQ(MatchIDs(SelectCommercialMatches(playlists, kept, std::nullopt, ctx)), MatchIDs(expected)) << where;
    if (auto m = SelectMusicTemplate(playlists, kept, std::nullopt, ctx, {"pop"}, BankPacer{})) {
      TemplateMatch alone = *m;
      alone.CandidateMedia = matchingMusic(media, m->Template, ctx);
      ASSERT_EQ(MatchIDs({*m}), MatchIDs({alone})) << where;
    }
    CommercialCycleSnapshot cycle;
    ASSERT_EQ(ReconcileCycle(cycle, kept, ctx), ReconcileCycle(cycle, media, ctx)) << where;
  };
  // Quota statuses against each media's status worked out alone.
  auto checkQuota = [&](const EligibilityContext& ctx) {
    QuotaLedger fast = ledger, plain = ledger;
    QuotaStatuses statuses = fast.QuotaMediaStatuses(kept, ctx);
    for (size_t i : kept.QuotaMedia()) {
      ASSERT_EQ(statuses.at(media[i].ID), plain.Status(media[i], ctx))
          << media[i].ID << " at " << radio::FormatRFC3339(ctx.DateTime);
    }
  };
  auto instant = [&](const Day& day, int edge, int dsec, int ns) -> std::optional<Time> {
    int sec = edge + dsec;
    if (sec < 0 || sec > 86399) return std::nullopt;
    return At(day.zone, day.y, day.mo, day.d, sec / 3600, sec / 60 % 60, sec % 60, ns);
  };
  const std::vector<std::pair<int, int>> nearEdge = {{-1, 0}, {0, 0}, {0, 1}};
  // Through each day in order, trust and commercial window fixed: every
  // edge is crossed by consecutive instants.
  std::vector<EligibilityContext> days1;
  for (const CommercialWindow& w : {DefaultCommercialWindow(), overnightWindow}) {
    for (bool trusted : {true, false}) {
      for (const Day& day : days) {
        for (int edge : edges) {
          for (auto [dsec, ns] : nearEdge) {
            if (auto t = instant(day, edge, dsec, ns)) days1.push_back(Ctx(*t, trusted, w));
          }
        }
      }
    }
  }
  for (const EligibilityContext& ctx : days1) check(ctx, radio::FormatRFC3339(ctx.DateTime), true);
  for (const Day& day : days) {
    for (int edge : edges) {
      for (auto [dsec, ns] : nearEdge) {
        if (auto t = instant(day, edge, dsec, ns)) checkQuota(Ctx(*t));
      }
    }
  }
  for (size_t k = days1.size(); k-- > 0;) check(days1[k], "back " + radio::FormatRFC3339(days1[k].DateTime), false);
  // At one instant the trust, then the commercial window, change alone;
  // and one time of day from day to day.
  for (const Day& day : days) {
    for (int edge : edges) {
      if (auto t = instant(day, edge, 0, 0)) {
        check(Ctx(*t, true), "trust at " + radio::FormatRFC3339(*t), true);
        check(Ctx(*t, true, overnightWindow), "window at " + radio::FormatRFC3339(*t), true);
        check(Ctx(*t, false, overnightWindow), "trust at " + radio::FormatRFC3339(*t), true);
        check(Ctx(*t, false), "window at " + radio::FormatRFC3339(*t), true);
      }
    }
  }
  for (int edge : edges) {
    for (const Day& day : days) {
      if (auto t = instant(day, edge, 0, 0)) check(Ctx(*t), "day of " + radio::FormatRFC3339(*t), false);
    }
  }
}

}  // namespace
}  // namespace core
