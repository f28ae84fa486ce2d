#include "serverlink/conn_stats.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

// Both clocks at one reading, in step.
linkTime at(int64_t sec, int64_t ms = 0) {
  return {Time::FromUnixMilli(sec * 1000 + ms),
          std::chrono::steady_clock::time_point(std::chrono::milliseconds(sec * 1000 + ms))};
}

TEST(ConnStats, ReportBeforeAnyConnection) {
  connStats s;
  EXPECT_EQ(s.state(), "connecting");
  EXPECT_EQ(s.report(at(100)), (nlohmann::json{{"connected", false},
                                               {"dials", 0},
                                               {"reconnects", 0},
                                               {"lastError", ""},
                                               {"pingAgeSec", -1},
                                               {"pongAgeSec", -1},
                                               {"uptimeSec", 0}}));
}

TEST(ConnStats, ReportWhileOpenAndAfterClose) {
  connStats s;
  s.sessionOpened(at(1000));
  s.sessionClosed(at(1001));
  s.sessionOpened(at(1700000000));
  s.pingSent(at(1700000010, 900));
  s.pongSeen(at(1700000011));
  auto r = s.report(at(1700000020, 999));
  EXPECT_EQ(s.state(), "up");
  EXPECT_EQ(r["connected"], true);
  EXPECT_EQ(r["dials"], 2);
  EXPECT_EQ(r["reconnects"], 1);
  EXPECT_EQ(r["pingAgeSec"], 10);  // 10.099 s: the fraction is dropped
  EXPECT_EQ(r["pongAgeSec"], 9);
  EXPECT_EQ(r["uptimeSec"], 20);
  EXPECT_EQ(r["since"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(r["endedAt"], "1970-01-01T00:16:41Z");

  s.failed(Error("read: i/o timeout"));
  s.sessionClosed(at(1700000030));
  r = s.report(at(1700000031));
  EXPECT_EQ(s.state(), "down");
  EXPECT_EQ(r["connected"], false);
  EXPECT_EQ(r["lastError"], "read: i/o timeout");
  EXPECT_EQ(r["pingAgeSec"], -1);  // a closed connection forgets its ping and pong
  EXPECT_EQ(r["uptimeSec"], 0);
  EXPECT_FALSE(r.contains("since"));
  EXPECT_EQ(r["endedAt"], "2023-11-14T22:13:50Z");
}

TEST(ConnStats, StalledAndSuspectFollowTheFirstUnansweredPing) {
  connStats s;
  s.pingSent(at(10));  // not open: ignored
  EXPECT_FALSE(s.stalled(at(100), std::chrono::seconds(15)));
  s.sessionOpened(at(10));
  s.pingSent(at(20));
  s.pingSent(at(30));  // the first unanswered one stays
  EXPECT_FALSE(s.stalled(at(35), std::chrono::seconds(15)));
  EXPECT_TRUE(s.stalled(at(36), std::chrono::seconds(15)));
  // Suspect also needs the reader idle; the later of the two counts.
  EXPECT_FALSE(s.suspect(at(40), std::chrono::seconds(5)));
  s.readIdle(at(33));
  EXPECT_FALSE(s.suspect(at(38), std::chrono::seconds(5)));
  EXPECT_TRUE(s.suspect(at(39), std::chrono::seconds(5)));
  s.pongSeen(at(40));
  EXPECT_FALSE(s.stalled(at(100), std::chrono::seconds(15)));
  EXPECT_FALSE(s.suspect(at(100), std::chrono::seconds(5)));
  EXPECT_EQ(s.age(at(70)), std::chrono::seconds(60));
}

// Ages and graces go by the steady clock: the wall clock set back an hour
// neither hides a stalled link nor stops its uptime, and still shows the
// times of day it read.
TEST(ConnStats, AWallClockSetBackChangesNoAgeOrGrace) {
  connStats s;
  s.sessionOpened(at(1000));
  s.pingSent(at(1010));
  linkTime later = at(1030);
  later.wall = later.wall.Add(-std::chrono::hours(1));
  EXPECT_TRUE(s.stalled(later, std::chrono::seconds(15)));
  s.readIdle(at(1012));
  EXPECT_TRUE(s.suspect(later, std::chrono::seconds(5)));
  EXPECT_EQ(s.age(later), std::chrono::seconds(30));
  auto r = s.report(later);
  EXPECT_EQ(r["uptimeSec"], 30);
  EXPECT_EQ(r["pingAgeSec"], 20);
  EXPECT_EQ(r["since"], "1970-01-01T00:16:40Z");
}

}  // namespace
}  // namespace radio
