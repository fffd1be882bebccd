#include "runtime/headless/manual_clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/harness.h"

namespace zov::runtime::headless {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, ASleeperWakesOnlyWhenItsTimeHasCome) {
  test::AppHarness h;
  auto clock = std::make_shared<ManualClock>();
  h.app().set_clock(clock);
  std::atomic<int> woke{0};
  std::thread sleeper([&] {
    h.app().clock().sleep_for(15s);
    ++woke;
  });
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(14999ms);
  // Back asleep once it has checked the new time; a sleeper that woke early never is.
  EXPECT_TRUE(clock->wait_for_sleepers(1));
  EXPECT_EQ(woke, 0);
  const auto before = h.app().clock().now();
  clock->advance(1ms);
  sleeper.join();
  EXPECT_EQ(woke, 1);
  EXPECT_EQ(h.app().clock().now() - before, 1ms);
}

}  // namespace
}  // namespace zov::runtime::headless
