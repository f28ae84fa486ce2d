#include "playback/programhub.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

ServerMediaFile file(int64_t id, std::string kind = "music", int64_t priority = 0) {
  ServerMediaFile f;
  f.ID = id;
  f.Kind = std::move(kind);
  f.Priority = priority;
  f.Filename = "f" + std::to_string(id) + ".mp3";
  f.URL = "https://example.invalid/x";
  f.Checksum = "0123456789abcdef0123456789abcdef";
  return f;
}

TEST(ProgramHub, SetFilesMapsEntries) {
  ProgramHub hub;
  ServerMediaFile full = file(7, "spot", -1);
  full.Tags = {"a"};
  full.DaysOfWeek = {1, 3};
  full.AllowTimeStart = "08:00";
  full.AllowTimeEnd = "18:00";
  full.AllowDateStart = "2024-01-01";
  full.AllowDateEnd = "2024-12-31";
  full.EventStartTime = "12:00";
  full.EventInstance = "ev";
  full.InterruptMusic = true;
  full.NeedCorrectDatetime = true;
  full.RequiredPlays = 4;
  full.DurationSec = 30;
  hub.SetFiles({file(0), file(-1), full, file(8, ""), file(9, " ")});
  auto s = hub.Snapshot();
  ASSERT_TRUE(s.media);
  ASSERT_EQ(s.media->size(), 3u);
  const auto& m = (*s.media)[0];
  EXPECT_EQ(m.ID, "7");
  EXPECT_EQ(m.Kind, "spot");
  EXPECT_EQ(m.Priority, -1);
  EXPECT_EQ(m.Filename, "f7.mp3");
  EXPECT_EQ(m.Tags, std::vector<std::string>{"a"});
  EXPECT_EQ(m.DaysOfWeek, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(m.AllowTimeStart, "08:00");
  EXPECT_EQ(m.AllowTimeEnd, "18:00");
  EXPECT_EQ(m.AllowDateStart, "2024-01-01");
  EXPECT_EQ(m.AllowDateEnd, "2024-12-31");
  EXPECT_EQ(m.EventStartTime, "12:00");
  EXPECT_EQ(m.EventInstanceID, "ev");
  EXPECT_TRUE(m.InterruptMusic);
  EXPECT_TRUE(m.NeedCorrectDatetime);
  EXPECT_EQ(m.RequiredPlays, 4);
  EXPECT_EQ(m.DurationSec, 30);
  EXPECT_EQ((*s.media)[1].Kind, "music");
  EXPECT_EQ((*s.media)[1].Priority, 2);
  EXPECT_EQ((*s.media)[2].Kind, " ");
}

TEST(ProgramHub, PlaylistStates) {
  ProgramHub hub;
  EXPECT_FALSE(hub.Snapshot().playlists);
  hub.SetFiles({file(1)});
  auto s = hub.Snapshot();
  ASSERT_TRUE(s.playlists);
  ASSERT_EQ(s.playlists->size(), 1u);
  EXPECT_EQ((*s.playlists)[0].ID, "default");
  ASSERT_EQ((*s.playlists)[0].Templates.size(), 2u);
  EXPECT_EQ((*s.playlists)[0].Templates[1].Kind, "spot");

  core::PlaylistSchedule server;
  server.ID = "p1";
  hub.SetPlaylists({server});
  hub.SetPlaylists({});
  EXPECT_EQ((*hub.Snapshot().playlists)[0].ID, "p1");

  // After a clear the list is empty, not absent: new files bring no default.
  hub.Clear();
  hub.SetFiles({file(1), file(2), file(3)});
  s = hub.Snapshot();
  EXPECT_EQ(s.media->size(), 3u);
  EXPECT_FALSE(s.playlists);
  hub.SetPlaylists({server});
  EXPECT_TRUE(hub.Snapshot().playlists);
}

TEST(ProgramHub, SnapshotIsIsolatedFromLaterPushes) {
  ProgramHub hub;
  hub.SetFiles({file(1)});
  auto before = hub.Snapshot();
  hub.SetFiles({file(2), file(3)});
  EXPECT_EQ(before.media->size(), 1u);
  EXPECT_EQ((*before.media)[0].ID, "1");
}

TEST(ProgramHub, ZoneAndCadence) {
  struct Case {
    const char* name;
    const char* want;
  } cases[] = {
      {"", "America/Sao_Paulo"},      {"  Local  ", "America/Sao_Paulo"},
      {"Nowhere/City", "America/Sao_Paulo"}, {"UTC", "UTC"},
      {"America/Manaus", "America/Manaus"},  {"local", "America/Sao_Paulo"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveZone(c.name).Name(), c.want) << c.name;

  ProgramHub hub;
  EXPECT_EQ(hub.Snapshot().cadence.Pattern(), "MMCCCMMCC");
  hub.SetCadence("MC");
  hub.SetCadence("   ");
  EXPECT_EQ(hub.Snapshot().cadence.Pattern(), "MC");
  hub.SetCadence("xyz");
  EXPECT_EQ(hub.Snapshot().cadence.Pattern(), "MMCCCMMCC");
}

TEST(ProgramHub, NowIsTheTrustedClockInTheStoreZone) {
  int64_t device = Time::Date(2024, 3, 10, 12, 0, 0, 0, Zone::UTC()).UnixMilli();
  auto clock = std::make_shared<TrustedClock>([&] { return device; }, [] { return int64_t{0}; });
  ProgramHub hub(clock);
  hub.SetZone("America/Manaus");
  Time now = hub.Now();
  EXPECT_EQ(now.UnixMilli(), device);
  EXPECT_EQ(now.Fields().hour, 8);
  EXPECT_FALSE(hub.ClockTrusted());
  clock->OnServerTime(device);
  EXPECT_TRUE(hub.ClockTrusted());

  EXPECT_FALSE(ClockTrustedOf(nullptr));
  EXPECT_EQ(NowOf(nullptr).Location().Name(), "America/Sao_Paulo");
}

}  // namespace
}  // namespace radio
