#include "serverlink/download_progress.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

using Clock = dlProgress::Clock;

TEST(IsCacheableKind, Table) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},          {"  MUSIC \n", true}, {"spot", true},     {"event", true},  {"musica", true},
      {"musical", true},   {"AudioAds", true},   {"comercial", true}, {"live_trigger", true},
      {"jingle", false},   {"live-trigger", false}, {"vinheta", false},
  };
  for (auto [kind, want] : cases) EXPECT_EQ(isCacheableKind(kind), want) << kind;
}

TEST(TakesPart, NeedsIdUrlAndKind) {
  ServerMediaFile f{.Kind = "music", .ID = 3, .URL = "https://h/a"};
  EXPECT_TRUE(takesPart(f));
  auto g = f;
  g.ID = 0;
  EXPECT_FALSE(takesPart(g));
  g = f;
  g.URL.clear();
  EXPECT_FALSE(takesPart(g));
  g = f;
  g.Kind = "jingle";
  EXPECT_FALSE(takesPart(g));
}

TEST(DlProgress, SpeedAndEtaOnlyAfterFirstFifthOfASecond) {
  Clock::time_point now{};
  dlProgress p([&] { return now; });
  p.begin(4);
  p.file("a.mp3");
  p.addBytes(1000);
  p.addBytes(-5);
  now += std::chrono::milliseconds(100);
  dlSnap s = p.snap();
  EXPECT_TRUE(s.Active);
  EXPECT_EQ(s.Name, "a.mp3");
  EXPECT_EQ(s.Bytes, 1000);
  EXPECT_EQ(s.Speed, 0);
  EXPECT_EQ(s.Remain, 4);

  now += std::chrono::milliseconds(900);
  p.finishFile(true);
  p.file("b.mp3");
  p.finishFile(false);
  s = p.snap();
  EXPECT_DOUBLE_EQ(s.Speed, 1000.0);
  EXPECT_DOUBLE_EQ(s.ETASec, 1.0);  // 1 s for 2 files, 2 left
  EXPECT_EQ(s.Done, 2);
  EXPECT_EQ(s.Fail, 1);
  EXPECT_EQ(s.Name, "");

  p.end();
  s = p.snap();
  EXPECT_FALSE(s.Active);
  EXPECT_EQ(s.Done, 2);  // counts stay until the next run
  EXPECT_EQ(s.Speed, 0);

  p.begin(0);
  EXPECT_FALSE(p.snap().Active);
}

TEST(ComposeCacheSync, RadioRunWithBothInventories) {
  dlSnap radioLive{.Active = true, .Done = 1, .Total = 3, .Name = "r.mp3", .Bytes = 10, .Speed = 5, .ETASec = 8};
  dlSnap deskLive{.Done = 2, .Total = 2, .Name = "old", .Speed = 99, .ETASec = 1};
  dlSnap radioInv{.Done = 7, .Total = 9};
  dlSnap deskInv{.Done = 2, .Total = 4};
  dlSnap s = composeCacheSync(radioInv, deskInv, radioLive, deskLive);
  EXPECT_TRUE(s.Active);
  EXPECT_EQ(s.Name, "r.mp3");
  EXPECT_EQ(s.Speed, 5);
  EXPECT_EQ(s.ETASec, 8);
  EXPECT_EQ(s.Done, 9);
  EXPECT_EQ(s.Total, 13);
  EXPECT_EQ(s.Remain, 4);
  EXPECT_EQ(s.RadioDone, 7);
  EXPECT_EQ(s.RadioTotal, 9);
  EXPECT_EQ(s.DeskDone, 2);
  EXPECT_EQ(s.DeskTotal, 4);
}

TEST(ComposeCacheSync, LiveRunWithoutInventory) {
  dlSnap live{.Active = true, .Done = 1, .Total = 3};
  dlSnap s = composeCacheSync({}, {}, live, {});
  EXPECT_EQ(s.Done, 1);
  EXPECT_EQ(s.Total, 3);
  EXPECT_EQ(s.Remain, 2);
  EXPECT_TRUE(s.Active);
  EXPECT_FALSE(composeCacheSync({}, {}, {}, {}).Active);
}

TEST(MergeDL, BothActiveTakesLongerEta) {
  dlSnap r{.Active = true, .Done = 1, .Total = 4, .Speed = 2, .ETASec = 3};
  dlSnap d{.Active = true, .Done = 1, .Total = 2, .Name = "clip", .Speed = 1, .ETASec = 9};
  dlSnap m = mergeDL(r, d);
  EXPECT_EQ(m.Name, "clip");
  EXPECT_EQ(m.Speed, 3);
  EXPECT_EQ(m.ETASec, 9);
  EXPECT_EQ(m.Remain, 4);
}

TEST(DlSnapJSON, KeysInPageOrder) {
  std::string text = toJSON(dlSnap{}).dump();
  EXPECT_EQ(text,
            R"({"active":false,"done":0,"total":0,"fail":0,"remain":0,"name":"","bytes":0,"speed":0.0,)"
            R"("etaSec":0.0,"radioDone":0,"radioTotal":0,"deskDone":0,"deskTotal":0})");
}

TEST(CountReader, ReportsEachPositiveRead) {
  std::string data(100, 'x');
  BytesReader in(data);
  int64_t total = 0;
  int calls = 0;
  countReader r(in, [&](int64_t n) {
    total += n;
    ++calls;
  });
  std::vector<uint8_t> buf(30);
  for (;;) {
    ReadResult rr = r.Read(buf);
    if (rr.eof || rr.error) break;
  }
  EXPECT_EQ(total, 100);
  EXPECT_EQ(calls, 4);
}

}  // namespace
}  // namespace radio
