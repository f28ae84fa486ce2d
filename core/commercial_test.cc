#include "core/commercial.h"

#include <gtest/gtest.h>

#include <set>

#include "core/programme_index.h"
#include "core/testutil_test.h"

namespace core {
namespace {

using fixture::At;
using fixture::Ctx;
using fixture::Spot;

QuotaStatus Due(QuotaMode mode, int64_t debt, int64_t remaining) {
  QuotaStatus s;
  s.Mode = mode;
  s.Debt = debt;
  s.Remaining = remaining;
  s.Required = remaining;
  s.DueByNow = debt;
  s.EligibleNow = true;
  return s;
}

TEST(SelectDueQuota, DrawsOnlyFromTheLeadingTier) {
  std::vector<MediaSchedule> media = {Spot("10", "Frios.mp3", {}, 5), Spot("11", "Carnes.mp3", {}, 5),
                                      Spot("12", "Peixe.mp3", {}, 5)};
  QuotaStatuses st = {{"10", Due(QuotaDistributed, 3, 5)}, {"11", Due(QuotaDistributed, 3, 5)},
                      {"12", Due(QuotaDistributed, 3, 4)}};
  Time now = At(2024, 5, 1, 12);
  BurnRotationSnapshot pools;
  std::set<std::string> picked;
  for (int i = 0; i < 6; ++i) {
    auto sel = SelectDueQuota(media, st, pools, Ctx(now), {}, {}, Time(), now);
    ASSERT_TRUE(sel);
    EXPECT_EQ(sel->Reason, CommercialReason::DistributedQuota);
    picked.insert(sel->Media.ID);
    pools = sel->Rotation;
  }
  EXPECT_EQ(picked, (std::set<std::string>{"10", "11"}));
}

TEST(SelectDueQuota, OverdueJingleBeatsRankAndBlockTags) {
  std::vector<MediaSchedule> media = {Spot("1", "Carnes.mp3", {"acougue"}, 3),
                                      Spot("2", "Jingle Loja.mp3", {"institucional"}, 3)};
  QuotaStatuses st = {{"1", Due(QuotaDaily, 3, 3)}, {"2", Due(QuotaDaily, 1, 3)}};
  Time now = At(2024, 5, 1, 12);
  auto sel = SelectDueQuota(media, st, {}, Ctx(now), {"institucional"}, {}, Time(), now);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->Media.ID, "2");
  EXPECT_EQ(sel->Reason, CommercialReason::DailyQuota);
  // A jingle aired five minutes ago is too soon: the other spot plays.
  sel = SelectDueQuota(media, st, {}, Ctx(now), {"institucional"}, {}, now.Add(-std::chrono::minutes(5)), now);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->Media.ID, "1");
}

TEST(SelectDueQuota, AvoidsBlockTagsUnlessEveryCandidateHasThem) {
  std::vector<MediaSchedule> media = {Spot("1", "Carnes.mp3", {"Acougue"}, 3), Spot("2", "Frios.mp3", {"frios"}, 3)};
  QuotaStatuses st = {{"1", Due(QuotaDaily, 3, 3)}, {"2", Due(QuotaDaily, 1, 3)}};
  Time now = At(2024, 5, 1, 12);
  auto sel = SelectDueQuota(media, st, {}, Ctx(now), {"acougue"}, {}, now, now);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->Media.ID, "2");
  EXPECT_EQ(sel->BlockTags, (std::vector<std::string>{"acougue", "frios"}));
  EXPECT_EQ(sel->BlockFamilies, (std::vector<std::string>{"frios mp3"}));
  sel = SelectDueQuota(media, st, {}, Ctx(now), {"acougue", "frios"}, {}, now, now);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->Media.ID, "1");
}

TEST(CommercialPickers, NeverRepeatAFamilyInTheBlock) {
  Time now = At(2024, 5, 1, 12);
  std::vector<MediaSchedule> media = {Spot("1", "Oferta Carnes Nobres.mp3", {}, 3)};
  QuotaStatuses st = {{"1", Due(QuotaDaily, 3, 3)}};
  EXPECT_FALSE(SelectDueQuota(media, st, {}, Ctx(now), {}, {"carnes"}, Time(), now));
  EXPECT_TRUE(SelectDueQuota(media, st, {}, Ctx(now), {}, {"frios"}, Time(), now));

  TemplateMatch match;
  match.Template = fixture::Tmpl("t", 1, "spot");
  match.CandidateMedia = {Spot("2", "Carnes Nobres Hoje.mp3")};
  EXPECT_FALSE(SelectTaggedCommercial({}, {}, match, {"carnes nobres"}, Time(), now));
}

TEST(SelectTaggedCommercial, BlockConflictsFallBackAndAudioAdsNeverConflict) {
  Time now = At(2024, 5, 1, 12);
  TemplateMatch match;
  match.Template = fixture::Tmpl("t", 1, "spot");
  match.CandidateMedia = {Spot("1", "Carnes.mp3", {"acougue"}), Spot("2", "Picanha.mp3", {"ACOUGUE "})};
  auto sel = SelectTaggedCommercial({}, {"acougue"}, match, {}, Time(), now);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->Reason, CommercialReason::CyclicBlockFallback);
  EXPECT_EQ(sel->BlockTags, (std::vector<std::string>{"acougue", "acougue"}));
  EXPECT_EQ(sel->Rotation.RandomCounter, 1);

  // With a non-conflicting candidate in the pool, it is preferred.
  match.CandidateMedia.push_back(Spot("3", "Frios.mp3", {"frios"}));
  sel = SelectTaggedCommercial({}, {"acougue"}, match, {}, Time(), now);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->Media.ID, "3");
  EXPECT_EQ(sel->Reason, CommercialReason::Cyclic);

  TemplateMatch ads;
  ads.Template = fixture::Tmpl("a", 1, "audioads");
  MediaSchedule ad = Spot("9", "Marca Parceira.mp3", {"acougue"});
  ad.Kind = "audioads";
  ads.CandidateMedia = {ad};
  sel = SelectTaggedCommercial({}, {"acougue"}, ads, {}, Time(), now);
  ASSERT_TRUE(sel);
  EXPECT_EQ(sel->Reason, CommercialReason::Cyclic);
  EXPECT_EQ(sel->BlockTags, (std::vector<std::string>{"acougue"}));
}

TEST(SelectTaggedCommercial, QuotaAndExactMediaAreNotFree) {
  Time now = At(2024, 5, 1, 12);
  TemplateMatch match;
  match.Template = fixture::Tmpl("t", 1, "spot");
  MediaSchedule exact = Spot("2", "Hora Certa.mp3");
  exact.AllowTimeStart = exact.AllowTimeEnd = "12:00:00";
  match.CandidateMedia = {Spot("1", "Carnes.mp3", {}, 2), exact};
  EXPECT_FALSE(SelectTaggedCommercial({}, {}, match, {}, Time(), now));
}

TEST(ReconcileCycle, PlansOncePerDayAndOnlyWhenStale) {
  std::vector<MediaSchedule> media = {Spot("1", "a.mp3"), Spot("2", "b.mp3"), Spot("3", "c.mp3"),
                                      Spot("4", "d.mp3", {}, 3), fixture::Music("5")};
  Time noon = At(2024, 5, 1, 12);
  CommercialCycleSnapshot plan = ReconcileCycle({}, media, Ctx(noon));
  EXPECT_EQ(plan.ScheduleDate, At(2024, 5, 1));
  EXPECT_EQ(plan.ShuffleRound, 1);
  EXPECT_EQ(plan.Cursor, 0);
  std::multiset<std::string> ids(plan.PlannedMediaIDs.begin(), plan.PlannedMediaIDs.end());
  EXPECT_EQ(ids, (std::multiset<std::string>{"1", "2", "3"}));
  // Deterministic for the same inputs.
  EXPECT_EQ(ReconcileCycle({}, media, Ctx(noon)), plan);

  // A newly eligible commercial does not make the plan stale.
  auto more = media;
  more.push_back(Spot("6", "e.mp3"));
  EXPECT_EQ(ReconcileCycle(plan, more, Ctx(noon.Add(std::chrono::hours(1)))), plan);
  // A planned commercial that is gone does.
  std::vector<MediaSchedule> fewer = {media[0], media[1]};
  auto replanned = ReconcileCycle(plan, fewer, Ctx(noon));
  EXPECT_EQ(replanned.ShuffleRound, 2);
  EXPECT_EQ(replanned.PlannedMediaIDs.size(), 2u);
  // Next day: re-planned inside the window, untouched outside it.
  EXPECT_EQ(ReconcileCycle(plan, media, Ctx(At(2024, 5, 2, 23))), plan);
  EXPECT_EQ(ReconcileCycle(plan, media, Ctx(At(2024, 5, 2, 8))).ScheduleDate, At(2024, 5, 2));
}

// One kept index remembers a plan found whole while the media's windows
// stay as they are; once a planned commercial's window closes, the same plan
// is stale there as it is to a fresh look.
TEST(ReconcileCycle, AKeptIndexReplansWhenAPlannedCommercialLeavesItsWindow) {
  MediaSchedule morning = Spot("1", "a.mp3");
  morning.AllowTimeStart = "10:00";
  morning.AllowTimeEnd = "11:00";
  std::vector<MediaSchedule> media = {morning, Spot("2", "b.mp3"), Spot("3", "c.mp3")};
  ProgrammeIndex kept(media);
  CommercialCycleSnapshot plan = ReconcileCycle({}, kept, Ctx(At(2024, 5, 1, 10, 30)));
  ASSERT_EQ(plan.PlannedMediaIDs.size(), 3u);
  for (int minute : {31, 45, 59}) {
    EXPECT_EQ(ReconcileCycle(plan, kept, Ctx(At(2024, 5, 1, 10, minute))), plan) << minute;
  }
  Time closed = At(2024, 5, 1, 11, 1);
  CommercialCycleSnapshot fresh = ReconcileCycle(plan, media, Ctx(closed));
  EXPECT_EQ(fresh.PlannedMediaIDs.size(), 2u);
  EXPECT_EQ(ReconcileCycle(plan, kept, Ctx(closed)), fresh);
}

}  // namespace
}  // namespace core
