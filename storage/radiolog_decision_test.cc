#include <string>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "storage/radiolog.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using core::SelectionSource;

Time fixedClock() { return Time::Date(2026, 3, 10, 14, 5, 7, 0, Zone::Fixed(-3 * 3600)); }
const Time kNoon = Time::Date(2026, 3, 10, 12, 0, 0, 0, Zone::Fixed(-3 * 3600));

std::string lastLine(const std::string& path) {
  auto text = ReadFile(path);
  if (!text || text->empty()) return "";
  size_t end = text->size() - 1;
  size_t start = text->rfind('\n', end - 1);
  return text->substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

core::Decision musicDecision() {
  core::Decision d;
  d.Media.ID = "42";
  d.Media.Kind = "music";
  d.Media.Filename = "song.mp3";
  d.Media.Tags = {"pop"};
  d.Source = SelectionSource::MusicTemplate;
  d.Reservation.ID = 7;
  d.Reservation.MediaID = "42";
  d.Reservation.Source = SelectionSource::MusicTemplate;
  d.Reservation.Template = core::TemplateIdentity{"pl1", "t2"};
  d.Reservation.TemplateTags = {"pop"};
  d.Reservation.CadenceAfter.SlotIndex = 2;
  core::PoolRotationRecord a, b;
  a.BurnedIDs = {"41", "42"};
  b.BurnedIDs = {"42", "43", "41"};
  d.Reservation.BurnAfter.Records = {a, b};
  d.State.Cadence.SlotIndex = 1;
  return d;
}

class DecisionTrace : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* n : {"DEBUG_TYPE", "QVRADIO_DEBUG_TYPE"}) unsetenv(n);
    auto l = NewRadioLog(tmp_.Path(), "U", fixedClock);
    ASSERT_TRUE(l) << l.error().Text();
    log_ = *l;
  }
  std::string lastJSON() { return lastLine(log_.Dir() + "/session.jsonl"); }
  std::string lastText() { return lastLine(log_.Dir() + "/session.log"); }

  testing::TempDir tmp_;
  RadioLog log_;
};

TEST_F(DecisionTrace, MusicDecisionLines) {
  core::Decision d = musicDecision();
  log_.Decision(&d, core::DefaultCadence(), core::DefaultCommercialWindow(), kNoon, 25, 30);
  EXPECT_EQ(lastJSON(),
            R"({"burnedIds":["41","42","43"],"cadencePattern":"MMCCCMMCC","cadenceSlot":"M","cataloged":30,)"
            R"("event":"playback.decide","filename":"song.mp3","kind":"music","mediaId":"42","nextSlotIndex":2,)"
            R"("playableCached":25,"requiredPlays":0,"reservationId":7,"seq":1,"slotIndex":1,)"
            R"("source":"MUSIC_TEMPLATE","tags":["pop"],"template":"pl1/t2","templateTags":["pop"],)"
            R"("ts":"2026-03-10T14:05:07-03:00",)"
            R"j("why":"cadence MMCCCMMCC slot M[1] → music template [pop]: 42 (song.mp3)"})j");
  EXPECT_EQ(lastText(),
            "2026-03-10T14:05:07-03:00 playback.decide burnedIds=[41 42 43] cadencePattern=MMCCCMMCC "
            "cadenceSlot=M cataloged=30 filename=song.mp3 kind=music mediaId=42 nextSlotIndex=2 "
            "playableCached=25 requiredPlays=0 reservationId=7 seq=1 slotIndex=1 source=MUSIC_TEMPLATE "
            "tags=[pop] template=pl1/t2 templateTags=[pop] "
            "why=cadence MMCCCMMCC slot M[1] → music template [pop]: 42 (song.mp3)");
}

TEST_F(DecisionTrace, CommercialDecisionWithQuotaExactTimeAndRetry) {
  core::Decision d;
  d.Media.ID = "9";
  d.Media.Kind = "commercial";
  d.Media.RequiredPlays = 4;  // no tag list
  d.Source = SelectionSource::ExactTime;
  d.Reservation.ID = 8;
  d.Reservation.CommercialReason = core::CommercialReason::DailyQuota;
  d.Reservation.Quota = core::QuotaReservation{3, "9", kNoon};
  d.Reservation.QuotaRequired = 4;
  core::ExactTimeOccurrence occ;
  occ.ScheduledAt = Time::Date(2026, 3, 10, 14, 30, 0, 500000000, Zone::Fixed(-3 * 3600));
  occ.Key.Stable = "9|2026-03-10T14:30";
  d.Reservation.Exact = occ;
  d.Reservation.BlockTagsAfter = {"promo"};
  d.State.PendingRetry = core::PendingRetry{};
  d.State.PendingRetry->MediaID = "5";
  d.State.Cadence.SlotIndex = 2;

  core::Decision first = musicDecision();
  log_.Decision(&first, core::DefaultCadence(), core::DefaultCommercialWindow(), kNoon, 1, 1);
  log_.Decision(&d, core::DefaultCadence(), core::DefaultCommercialWindow(), kNoon, 1, 1);

  auto j = nlohmann::json::parse(lastJSON());
  EXPECT_EQ(j["seq"], 2);
  EXPECT_EQ(j["cadenceSlot"], "C");
  EXPECT_TRUE(j["tags"].is_null());
  EXPECT_EQ(j["commercialReason"], "DAILY_QUOTA");
  EXPECT_EQ(j["quotaReservation"], 3);
  EXPECT_EQ(j["quotaRequired"], 4);
  EXPECT_EQ(j["exactKey"], "9|2026-03-10T14:30");
  EXPECT_EQ(j["exactAt"], "2026-03-10T14:30:00-03:00");
  EXPECT_EQ(j["pendingRetry"], "5");
  EXPECT_EQ(j["blockTags"], nlohmann::json::array({"promo"}));
  EXPECT_EQ(j["why"], "exact-time beats cadence: play 9 (commercial) at 14:30:00");
  for (const char* absent : {"template", "templateTags", "burnedIds"}) EXPECT_FALSE(j.contains(absent)) << absent;
  EXPECT_NE(lastText().find(" tags=[] "), std::string::npos);
}

TEST_F(DecisionTrace, PlainDecisionCarriesNoOptionalKeys) {
  core::Decision d;
  d.Media.ID = "1";
  d.Source = SelectionSource::CommercialCycle;
  log_.Decision(&d, core::DefaultCadence(), core::DefaultCommercialWindow(), kNoon, 0, 0);
  auto j = nlohmann::json::parse(lastJSON());
  for (const char* absent : {"template", "templateTags", "commercialReason", "quotaReservation", "quotaRequired",
                             "exactKey", "exactAt", "pendingRetry", "blockTags", "burnedIds"}) {
    EXPECT_FALSE(j.contains(absent)) << absent;
  }
}

TEST(ExplainDecision, BySource) {
  struct Case {
    SelectionSource source;
    std::optional<core::CommercialReason> reason;
    bool exact;
    const char* filename;
    const char* want;
  };
  const Case cases[] = {
      {SelectionSource::ExactTime, std::nullopt, false, "v.mp3", "exact-time beats cadence: play 5 (v.mp3)"},
      {SelectionSource::ExactTime, std::nullopt, true, "v.mp3", "exact-time beats cadence: play 5 (v.mp3) at 09:00:05"},
      {SelectionSource::MusicTemplate, std::nullopt, false, "", "cadence MMC slot M[3] → music template []: 5 (spot)"},
      {SelectionSource::CommercialCycle, core::CommercialReason::Cyclic, false, "a.mp3",
       "cadence MMC slot M[3] → commercial cycle (CYCLIC): 5 (a.mp3)"},
      {SelectionSource::CommercialCycle, std::nullopt, false, "a.mp3",
       "cadence MMC slot M[3] → commercial cycle (cycle): 5 (a.mp3)"},
      {SelectionSource::CommercialTemplate, std::nullopt, false, "a.mp3",
       "cadence MMC slot M[3] → commercial template (template): 5 (a.mp3)"},
      {SelectionSource::CommercialTemplate, core::CommercialReason::CyclicBlockFallback, false, "a.mp3",
       "cadence MMC slot M[3] → commercial template (CYCLIC_BLOCK_FALLBACK): 5 (a.mp3)"},
      {static_cast<SelectionSource>(9), std::nullopt, false, "a.mp3", "play 5 (a.mp3) source=UNKNOWN"},
  };
  for (const auto& c : cases) {
    core::Decision d;
    d.Media.ID = "5";
    d.Media.Kind = "spot";
    d.Media.Filename = c.filename;
    d.Source = c.source;
    d.Reservation.CommercialReason = c.reason;
    if (c.exact) {
      d.Reservation.Exact = core::ExactTimeOccurrence{};
      d.Reservation.Exact->ScheduledAt = Time::Date(2026, 3, 10, 9, 0, 5, 0, Zone::Fixed(-3 * 3600));
    }
    d.State.Cadence.SlotIndex = 3;
    EXPECT_EQ(explainDecision(d, "M", "MMC"), c.want);
  }
}

TEST_F(DecisionTrace, OutcomeFieldsAndCallerOverrides) {
  core::Decision d = musicDecision();
  log_.Outcome("playback.ended", &d, core::PlaybackOutcome::Interrupted, {{"error", "preempted"}, {"kind", "x"}});
  EXPECT_EQ(lastJSON(),
            R"({"error":"preempted","event":"playback.ended","filename":"song.mp3","kind":"x","mediaId":"42",)"
            R"("outcome":"INTERRUPTED","reservationId":7,"source":"MUSIC_TEMPLATE","ts":"2026-03-10T14:05:07-03:00"})");

  std::string before = lastJSON();
  log_.Outcome("playback.ended", nullptr, core::PlaybackOutcome::Completed);
  log_.Decision(nullptr, core::DefaultCadence(), core::DefaultCommercialWindow(), kNoon, 0, 0);
  EXPECT_EQ(lastJSON(), before);

  RadioLog none;
  none.Decision(&d, core::DefaultCadence(), core::DefaultCommercialWindow(), kNoon, 0, 0);
  none.Outcome("playback.ended", &d, core::PlaybackOutcome::Failed);
}

}  // namespace
}  // namespace radio
