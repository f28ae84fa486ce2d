#include "playback/trustedclock.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

constexpr int64_t kHour = 3'600'000;
constexpr int64_t kMinute = 60'000;

// Device and monotonic clocks the test moves by hand.
struct Clocks {
  int64_t device = 1'710'000'000'000;  // 2024-03-09T16:00:00Z
  int64_t elapsed = 0;
  TrustedClock make() {
    return TrustedClock([this] { return device; }, [this] { return elapsed; });
  }
};

TEST(TrustedClock, FollowsDeviceClockWithoutContact) {
  Clocks c;
  auto clock = c.make();
  EXPECT_EQ(clock.NowMillis(), c.device);
  c.device += 5000;
  EXPECT_EQ(clock.NowMillis(), c.device);
  EXPECT_FALSE(clock.Trusted(Zone::UTC()));
}

TEST(TrustedClock, RestoredContactAheadOfDeviceCountsOnFromIt) {
  Clocks c;
  auto clock = c.make();
  int64_t contact = c.device + kHour;
  clock.RestoreLastContact(contact);
  EXPECT_EQ(clock.NowMillis(), contact);
  c.elapsed += 1500;
  c.device += 1500;
  EXPECT_EQ(clock.NowMillis(), contact + 1500);
  // The user sets the device clock back: the trusted now does not follow.
  c.device -= 10 * kHour;
  EXPECT_EQ(clock.NowMillis(), contact + 1500);
}

TEST(TrustedClock, RestoredContactBehindDeviceFollowsDevice) {
  Clocks c;
  auto clock = c.make();
  clock.RestoreLastContact(c.device - kHour);
  EXPECT_EQ(clock.NowMillis(), c.device);
  // Without a base, a device clock set back below the contact stands at it.
  c.device -= 2 * kHour;
  EXPECT_EQ(clock.NowMillis(), c.device + kHour);
}

TEST(TrustedClock, ServerTimeAnchorsWhateverTheDeviceDoes) {
  Clocks c;
  auto clock = c.make();
  clock.OnServerTime(0);
  clock.OnServerTime(-5);
  EXPECT_FALSE(clock.Trusted(Zone::UTC()));
  int64_t server = c.device + 7 * kMinute;
  clock.OnServerTime(server);
  c.elapsed += 250;
  c.device -= 3 * kHour;
  EXPECT_EQ(clock.NowMillis(), server + 250);
  EXPECT_TRUE(clock.Trusted(Zone::UTC()));
  // A later server time that is behind is taken as it comes.
  int64_t before = clock.NowMillis();
  clock.OnServerTime(before - kMinute);
  EXPECT_EQ(clock.NowMillis(), before - kMinute);
  // A monotonic reading behind the base never runs the clock backwards.
  c.elapsed -= 1000;
  EXPECT_EQ(clock.NowMillis(), before - kMinute);
}

TEST(TrustedClock, TrustedOnTheDayOfLastContactInTheStoreZone) {
  auto sp = LoadZone("America/Sao_Paulo").value();
  Clocks c;
  // 2024-03-10 01:00 in São Paulo (-03:00) is 04:00Z.
  c.device = Time::Date(2024, 3, 10, 1, 0, 0, 0, sp).UnixMilli();
  auto clock = c.make();
  // Last contact: 23:30 the day before, in the store's zone.
  clock.RestoreLastContact(Time::Date(2024, 3, 9, 23, 30, 0, 0, sp).UnixMilli());
  EXPECT_FALSE(clock.Trusted(sp));
  // In UTC both fall on 2024-03-10.
  EXPECT_TRUE(clock.Trusted(Zone::UTC()));
  int64_t contact = clock.OnServerContact();
  EXPECT_EQ(contact, c.device);
  EXPECT_TRUE(clock.Trusted(sp));
  // Past the next midnight with no further contact, trust lapses.
  c.device += 23 * kHour;
  c.elapsed += 23 * kHour;
  EXPECT_FALSE(clock.Trusted(sp));
}

TEST(TrustedClock, ContactNeverMovesBackAndRestoreNeverLowers) {
  Clocks c;
  auto clock = c.make();
  int64_t first = clock.OnServerContact();
  c.device -= kHour;  // set back by the user
  int64_t second = clock.OnServerContact();
  EXPECT_GE(second, first);
  clock.RestoreLastContact(first - kHour);
  EXPECT_GE(clock.NowMillis(), second);
}

}  // namespace
}  // namespace radio
