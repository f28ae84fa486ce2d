#include "core/document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/testutil_test.h"

namespace core {
namespace {

using testutil::At;

constexpr std::string_view kEmpty =
    R"({"Playback":{"NextTemplate":null,"CadencePattern":"","Cadence":{"SlotIndex":0,"ExpandedCommercialsUsed":0},)"
    R"("LastMusicTags":null,"BlockTags":null,"BlockFamilies":null,"Burn":{"Records":null,"RandomSeed":0,"RandomCounter":0},)"
    R"("Cycle":{"ScheduleDate":"0001-01-01T00:00:00Z","PlannedMediaIDs":null,"Cursor":0,"ShuffleRound":0},)"
    R"("PendingRetry":null,"ExactLedger":{"Consumed":null},"LastExactScan":"0001-01-01T00:00:00Z",)"
    R"("LastJingleAt":"0001-01-01T00:00:00Z","Active":null,"NextReservationID":0,"ConfirmedStarts":0,)"
    R"("Pacing":{"Date":"0001-01-01T00:00:00Z","Plays":null,"FirstSeen":null},"QuotaSpotsSinceFree":0},)"
    R"("Quota":{"Records":null,"Active":null,"NextReservationID":0},"PendingExactCredits":null})";

TEST(Document, EmptyState) {
  EXPECT_EQ(EncodeCoreState(CoreState{}), kEmpty);
  auto back = DecodeCoreState(kEmpty);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, CoreState{});
  EXPECT_EQ(EncodeCoreState(*back), kEmpty);
}

CoreState FullState() {
  auto sp = testutil::SaoPaulo();
  auto z = testutil::Minus3();
  CoreState s;
  RotationState& p = s.Playback;
  p.NextTemplate = TemplateIdentity{"pl", "t2"};
  p.CadencePattern = "MMCCCMMCC";
  p.Cadence = {4, 1};
  p.LastMusicTags = {"rock", "pop"};
  p.BlockTags = List<std::string>::Emptied();
  p.BlockFamilies = {"fam:a"};
  p.Burn.Records = {
      PoolRotationRecord{RotationPoolKey{FamilyMusic, {"rock"}}, {"1", "2"}, "2", {"9", "2"}},
      PoolRotationRecord{RotationPoolKey{FamilyQuota, {"default"}}, {"5"}, "5", {}},
  };
  p.Burn.RandomSeed = -12;
  p.Burn.RandomCounter = INT64_MAX;
  p.Cycle = CommercialCycleSnapshot{At(sp, 2024, 5, 1), {"7", "8"}, 0, 3};
  p.PendingRetry = PendingRetry{"7", CommercialReason::DailyQuota, {2, 0}, {"x"}, {}, p.Cycle};
  p.ExactLedger.Consumed = {ConsumedOccurrence{{"scheduled|EXACT_SPOT|2024-05-01T10:00:00-03:00|3"}, "3",
                                               At(z, 2024, 5, 1, 10), PlaybackOutcome::Interrupted}};
  p.LastExactScan = At(sp, 2024, 5, 1, 12, 0, 0, 250'000'000);
  p.LastJingleAt = At(radio::Zone::UTC(), 2024, 5, 1, 15, 0, 0, 1);
  p.NextReservationID = 41;
  p.ConfirmedStarts = 40;
  p.Pacing.Date = At(sp, 2024, 5, 1);
  p.Pacing.Plays["b"] = PlayRecord{2, At(sp, 2024, 5, 1, 11)};
  p.Pacing.Plays["a"] = PlayRecord{1, At(sp, 2024, 5, 1, 9)};
  p.Pacing.FirstSeen = Table<Time>::Made();
  p.QuotaSpotsSinceFree = 2;
  s.Quota.Records = {QuotaRecord{At(z, 2024, 5, 1), "7", 3, At(z, 2024, 5, 1, 11)}};
  s.Quota.Active = List<QuotaReservation>::Emptied();
  s.Quota.NextReservationID = 9;
  s.PendingExactCredits = {ExactPlayCredit{"k", "3", At(z, 2024, 5, 1), 1}};
  return s;
}

TEST(Document, FullRoundTrip) {
  CoreState s = FullState();
  std::string doc = EncodeCoreState(s);
  // Spot checks of the form: offsets kept, fractions trimmed, tables in byte
  // order, empty recent lists left out, emptied lists as [].
  for (std::string_view part : {
           R"("LastExactScan":"2024-05-01T12:00:00.25-03:00")",
           R"("LastJingleAt":"2024-05-01T15:00:00.000000001Z")",
           R"("Plays":{"a":{"Count":1,"Last":"2024-05-01T09:00:00-03:00"},"b":)",
           R"("FirstSeen":{})",
           R"("BlockTags":[],)",
           R"({"PoolKey":{"Family":3,"SelectorTags":["default"]},"BurnedIDs":["5"],"LastStartedID":"5"})",
           R"("RecentIDs":["9","2"])",
           R"("Reason":1,)",
           R"("Outcome":2})",
           R"("RandomSeed":-12,"RandomCounter":9223372036854775807)",
           R"("Active":[],)",
       }) {
    EXPECT_NE(doc.find(part), std::string::npos) << part << "\nin " << doc;
  }
  EXPECT_EQ(doc.find_first_of(" \t\n"), std::string::npos);
  auto back = DecodeCoreState(doc);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(*back, s);
  EXPECT_EQ(EncodeCoreState(*back), doc);
  EXPECT_EQ(back->Playback.Cycle.ScheduleDate.Fields().hour, 0);  // same wall clock as written
}

TEST(Document, RuntimeOnlyFieldsAreNotStored) {
  CoreState s = FullState();
  Reservation r;
  r.ID = 41;
  r.MediaID = "3";
  s.Playback.Active = r;
  s.Playback.Bank = BankPacer{}.Commit({{"rock", 1.0}}, "rock");
  s.Playback.Pacing.Failed["x"] = At(radio::Zone::UTC(), 2024, 5, 1);
  s.Playback.Pacing.FailedDate = At(radio::Zone::UTC(), 2024, 5, 1);
  s.Playback.Pacing.QuotasInBlock = 2;
  std::string doc = EncodeCoreState(s);
  EXPECT_EQ(doc, EncodeCoreState(FullState()));
  EXPECT_TRUE(s.Playback.Active.has_value());  // the caller's state is untouched

  std::string withActive = doc;
  withActive.replace(withActive.find(R"("Active":null)"), 13, R"("Active":{"ID":41,"MediaID":"3","Phase":1})");
  auto back = DecodeCoreState(withActive);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->Playback.Active.has_value());
  EXPECT_EQ(*back, FullState());
}

TEST(Document, ReaderRules) {
  // Keys match without regard to case; unknown keys are ignored; missing
  // ones keep their zero value; enumeration values outside the table stay.
  auto s = DecodeCoreState(
      R"({"playback":{"CADENCEPATTERN":"MC","extra":{"deep":[1,2]},"ExactLedger":{"consumed":[{"outcome":17}]}},"Other":5})");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->Playback.CadencePattern, "MC");
  ASSERT_EQ(s->Playback.ExactLedger.Consumed.size(), 1u);
  EXPECT_EQ(String(s->Playback.ExactLedger.Consumed[0].Outcome), "UNKNOWN");
  EXPECT_TRUE(s->Quota.Records.IsNil());

  EXPECT_EQ(CoreStateFromDocument("null"), CoreState{});
  EXPECT_EQ(CoreStateFromDocument(R"({"Playback":null,"Quota":{"Records":null}})"), CoreState{});
  EXPECT_EQ(CoreStateFromDocument(R"({"Playback":{"LastJingleAt":"2024-05-01T10:00:00-03:00"}})").Playback.LastJingleAt,
            At(testutil::Minus3(), 2024, 5, 1, 10));
}

TEST(Document, UndecodableDocumentsGiveTheEmptyState) {
  for (std::string_view bad : {
           "",
           "not json",
           R"({"Playback":{})",
           "[1]",
           R"({"Playback":[]})",
           R"({"Playback":{"NextReservationID":"1"}})",
           R"({"Playback":{"NextReservationID":1.5}})",
           R"({"Playback":{"NextReservationID":1e30}})",
           R"({"Playback":{"NextReservationID":18446744073709551615}})",
           R"({"Playback":{"LastJingleAt":"yesterday"}})",
           R"({"Playback":{"LastJingleAt":5}})",
           R"({"Playback":{"NextTemplate":"p/t"}})",
           R"({"Playback":{"Pacing":{"Plays":{"a":{"Count":"x"}}}}})",
           R"({"Playback":{"Pacing":{"Plays":[]}}})",
           R"({"Quota":{"Records":{}}})",
           R"({"Quota":{"Records":[5]}})",
           R"({"PendingExactCredits":[{"Delta":true}]})",
           R"({"Playback":{"CadencePattern":"x"}} trailing)",
       }) {
    EXPECT_FALSE(DecodeCoreState(bad).has_value()) << bad;
    EXPECT_EQ(CoreStateFromDocument(bad), CoreState{}) << bad;
  }
}

TEST(Document, InvalidTextIsReplacedNotFatal) {
  CoreState s;
  s.Playback.CadencePattern = std::string("M\xff", 2);
  std::string doc = EncodeCoreState(s);
  EXPECT_NE(doc.find("\"M\xef\xbf\xbd\""), std::string::npos);
  std::string raw = std::string(R"({"Playback":{"CadencePattern":"C)") + "\xfe" + R"("}})";
  auto back = DecodeCoreState(raw);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Playback.CadencePattern, "C\xef\xbf\xbd");
}


// The document is written straight into a string; its bytes must be those
// of a compact nlohmann dump of the same members in the same order, for
// every kind of text: quotes, backslashes, control characters, non-ASCII
// and invalid UTF-8.
TEST(Document, WrittenBytesAreACompactJSONDump) {
  CoreState s = FullState();
  std::vector<std::string> texts = {"plain", "a\"b", "back\\slash", std::string("nul\0x", 5), "\x01\x1f\x7f",
                                    "tab\tnl\ncr\rbs\bff\f", "a\xc3\xa7ougue", "caf\xc3\xa9 \xe2\x82\xac",
                                    std::string("bad\xff\xfe", 5), std::string("cut\xe2\x82", 5), "/slash/"};
  s.Playback.LastMusicTags = List<std::string>(texts);
  s.Playback.CadencePattern = texts[1] + texts[3];
  for (const auto& t : texts) s.Playback.Pacing.FirstSeen[t] = At(testutil::Minus3(), 2024, 5, 1, 8);
  std::string doc = EncodeCoreState(s);
  auto parsed = nlohmann::ordered_json::parse(doc, nullptr, false);
  ASSERT_FALSE(parsed.is_discarded()) << doc;
  EXPECT_EQ(parsed.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), doc);
  EXPECT_NE(doc.find(R"("nul\u0000x")"), std::string::npos);
  EXPECT_NE(doc.find(R"("\u0001\u001f)" "\x7f\""), std::string::npos);
  EXPECT_NE(doc.find("\"bad\xef\xbf\xbd\xef\xbf\xbd\""), std::string::npos);
  auto back = DecodeCoreState(doc);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->Playback.LastMusicTags[3], texts[3]);
  EXPECT_EQ(EncodeCoreState(*back), doc);
}

// Keys match their fields by case when one matches exactly; otherwise the
// first of the keys that match without regard to case (in byte order) is
// read; a key given twice takes its last value.
TEST(Document, KeysThatDifferOnlyInCase) {
  struct Case {
    std::string_view doc;
    std::string want;
  } cases[] = {
      {R"({"Playback":{"cadencepattern":"a","CadencePattern":"b"}})", "b"},
      {R"({"Playback":{"CadencePattern":"b","cadencepattern":"a"}})", "b"},
      {R"({"Playback":{"cadencepattern":"a","CADENCEPATTERN":"c"}})", "c"},
      {R"({"Playback":{"CadencePattern":"a","CadencePattern":"d"}})", "d"},
      {R"({"Playback":{"cADENCEPATTERN":"x","Cadencepattern":"y"}})", "y"},
  };
  for (const auto& c : cases) {
    auto s = DecodeCoreState(c.doc);
    ASSERT_TRUE(s.has_value()) << c.doc;
    EXPECT_EQ(s->Playback.CadencePattern, c.want) << c.doc;
  }
  // A byte-order mark before the document is skipped.
  EXPECT_EQ(CoreStateFromDocument("\xEF\xBB\xBF" R"({"Playback":{"CadencePattern":"MC"}})").Playback.CadencePattern,
            "MC");
}

}  // namespace
}  // namespace core
