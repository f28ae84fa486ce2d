#include "internal/base/context.h"

#include <thread>

#include <gtest/gtest.h>

namespace radio {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancelParent] = WithCancel(Context::Background());
  auto [child, cancelChild] = WithCancel(parent);
  auto [grandchild, cancelGrand] = WithTimeout(child, 1h);
  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_EQ(grandchild.Err().Code(), ErrorCode::Canceled);
  EXPECT_FALSE(parent.Done());
  EXPECT_TRUE(parent.Err().Text().empty());
  cancelChild();  // a second call is harmless
  cancelParent();
  EXPECT_TRUE(parent.Done());
}

TEST(Context, ChildOfCancelledParentStartsCancelled) {
  auto [parent, cancel] = WithCancel(Context::Background());
  cancel();
  auto [child, unused] = WithCancel(parent);
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(child.Err().Text(), "context canceled");
}

TEST(Context, DeadlineEndsSleepAndIsInherited) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  auto [child, unused] = WithTimeout(ctx, 1h);
  ASSERT_TRUE(child.Deadline());
  EXPECT_EQ(*child.Deadline(), *ctx.Deadline());
  // The sleep is far longer than the deadline; it must end at the deadline.
  auto start = Context::Clock::now();
  EXPECT_FALSE(child.Sleep(1h));
  EXPECT_LT(Context::Clock::now() - start, 10min);
  EXPECT_EQ(child.Err().Code(), ErrorCode::Deadline);
}

TEST(Context, CancelWakesSleeperOnAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  bool slept = true;
  std::thread t([&, c = ctx] { slept = c.Sleep(1h); });
  cancel();
  t.join();
  EXPECT_FALSE(slept);
}

TEST(Context, WaitSeesConditionOrCancel) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::mutex mu;
  std::condition_variable_any cv;
  bool ready = false;
  std::thread t([&] {
    std::lock_guard lk(mu);
    ready = true;
    cv.notify_all();
  });
  {
    std::unique_lock lk(mu);
    EXPECT_TRUE(ctx.Wait(cv, lk, [&] { return ready; }));
  }
  t.join();
  cancel();
  std::unique_lock lk(mu);
  EXPECT_FALSE(ctx.Wait(cv, lk, [] { return false; }));
  EXPECT_TRUE(Context::Background().Sleep(0ms));
}

}  // namespace
}  // namespace radio
