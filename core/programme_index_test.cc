#include "core/programme_index.h"

#include <gtest/gtest.h>

#include "core/quota.h"
#include "core/testutil_test.h"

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

}  // namespace
}  // namespace core
