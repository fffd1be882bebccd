#include "net/ws_event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.h"

namespace zov::net {
namespace {

using namespace std::chrono_literals;

std::string message_script(int i, std::size_t size = 0) {
  std::string data = std::to_string(i);
  data.resize(std::max(size, data.size()), 'x');
  return ws_event_script({WsEvent::Kind::Message, 7, data, 0});
}

// Two desk windows on the headless backend, and a way to keep the main thread busy.
class PageEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness_.start());
    ASSERT_TRUE(harness_.open_windows({"main", "desk-2"}));
  }
  void TearDown() override { release(); }

  // The main thread takes a job that waits until release(): whatever is emitted meanwhile waits too.
  void hold_main() {
    auto held = std::make_shared<std::promise<void>>();
    auto released = release_.get_future().share();
    ASSERT_TRUE(harness_.backend().post([held, released] {
      held->set_value();
      (void)released.wait_for(30s);
    }));
    held->get_future().wait();
  }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

  std::vector<std::string> evaluated(const std::string& label) {
    auto w = harness_.backend().window(label);
    return w ? w->evaluated : std::vector<std::string>();
  }
  std::vector<std::string> settled(const std::string& label) {
    EXPECT_TRUE(harness_.settle());
    return evaluated(label);
  }

  test::AppHarness harness_;
  std::promise<void> release_;
  bool released_ = false;
};

// Emitting never waits for the main thread, and what piled up meanwhile reaches each page in one hop,
// each event its own evaluation, in the order emitted.
TEST_F(PageEventsTest, EventsWaitingForTheMainThreadGoToEachPageInOneHop) {
  auto events = std::make_shared<PageEvents>();
  hold_main();
  const std::size_t posted = harness_.backend().posted();
  std::vector<std::string> main, desk;
  for (int i = 0; i < 300; ++i) {
    main.push_back(message_script(i));
    ASSERT_TRUE(events->emit(harness_.app(), "main", main.back()));
    if (i % 3 == 0) {
      desk.push_back(message_script(-i));
      ASSERT_TRUE(events->emit(harness_.app(), "desk-2", desk.back()));
    }
  }
  EXPECT_TRUE(evaluated("main").empty());
  // One hop for each window, however many events.
  EXPECT_EQ(harness_.backend().posted() - posted, 2u);
  release();
  EXPECT_EQ(settled("main"), main);
  EXPECT_EQ(evaluated("desk-2"), desk);
  // Once taken, the next event is a take of its own.
  const std::size_t taken = harness_.backend().posted();
  ASSERT_TRUE(events->emit(harness_.app(), "main", message_script(300)));
  EXPECT_EQ(harness_.backend().posted() - taken, 1u);
  EXPECT_EQ(settled("main").size(), 301u);
}

// One hop takes at most the batch's events and bytes (one event always goes, whatever its size); the
// rest follows in later hops, every event still its own evaluation, in order.
TEST_F(PageEventsTest, AHopKeepsToItsBatchBounds) {
  const std::size_t one = message_script(0, 100).size();
  struct Case {
    PageEventLimits limits;
    std::vector<std::size_t> sizes;  // data sizes, in order
    std::size_t hops;
  };
  const Case cases[] = {
      {{3, 1 << 20}, {100, 100, 100, 100, 100, 100, 100}, 3},
      {{7, 1 << 20}, {100, 100, 100, 100, 100, 100, 100}, 1},
      {{1024, 2 * one + 1}, {100, 100, 100, 100, 100}, 3},
      {{1024, 2 * one + 1}, {100, 5000, 100, 100}, 3},
      {{1024, 1 << 20}, {100, 5000, 100, 100}, 1},
  };
  // What settling posts by itself, so the hops are what remains.
  ASSERT_TRUE(harness_.settle());
  const std::size_t quiet = harness_.backend().posted();
  ASSERT_TRUE(harness_.settle());
  const std::size_t settling = harness_.backend().posted() - quiet;
  for (const auto& c : cases) {
    auto events = std::make_shared<PageEvents>(c.limits);
    const std::size_t before = evaluated("main").size();
    hold_main();
    const std::size_t posted = harness_.backend().posted();
    std::vector<std::string> scripts;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      scripts.push_back(message_script(static_cast<int>(i), c.sizes[i]));
      ASSERT_TRUE(events->emit(harness_.app(), "main", scripts.back()));
    }
    release();
    auto got = settled("main");
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(got, scripts);
    EXPECT_EQ(harness_.backend().posted() - posted - settling, c.hops)
        << c.limits.batch_events << " " << c.limits.batch_bytes;
    release_ = {};
    released_ = false;
  }
}

// Beyond its bound a window's backlog holds the emitter until the main thread takes some, and no
// longer than the limits' wait: a page that takes nothing stops the socket rather than the memory.
TEST_F(PageEventsTest, ABacklogAtItsBoundHoldsTheEmitterUntilTheMainThreadTakes) {
  PageEventLimits limits;
  limits.waiting_bytes = 1;
  limits.wait = 300ms;
  auto events = std::make_shared<PageEvents>(limits);
  hold_main();
  ASSERT_TRUE(events->emit(harness_.app(), "main", message_script(1)));
  EXPECT_FALSE(events->emit(harness_.app(), "main", message_script(2)));
  // Another window's backlog is its own.
  EXPECT_TRUE(events->emit(harness_.app(), "desk-2", message_script(3)));

  limits.wait = 30s;
  auto patient = std::make_shared<PageEvents>(limits);
  ASSERT_TRUE(patient->emit(harness_.app(), "main", message_script(4)));
  auto second =
      std::async(std::launch::async, [&] { return patient->emit(harness_.app(), "main", message_script(5)); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  release();
  EXPECT_TRUE(second.get());
  EXPECT_EQ(settled("main"), (std::vector<std::string>{message_script(1), message_script(4), message_script(5)}));
}

// A settle is an evaluation of its own, between what came before it and what comes after, and it never waits
// for a backlog (the main thread settles, and it is what takes).
TEST_F(PageEventsTest, ASettleIsItsOwnEvaluationInOrderAndNeverWaits) {
  PageEventLimits limits;
  limits.waiting_bytes = 1;
  limits.wait = 30s;
  auto events = std::make_shared<PageEvents>(limits);
  auto unbounded = std::make_shared<PageEvents>();
  hold_main();
  ASSERT_TRUE(events->emit(harness_.app(), "main", message_script(1)));
  EXPECT_TRUE(events->settle(harness_.app(), "main"));
  for (int i = 2; i <= 3; ++i) ASSERT_TRUE(unbounded->emit(harness_.app(), "desk-2", message_script(i)));
  ASSERT_TRUE(unbounded->settle(harness_.app(), "desk-2"));
  ASSERT_TRUE(unbounded->emit(harness_.app(), "desk-2", message_script(4)));
  release();
  EXPECT_EQ(settled("main"), (std::vector<std::string>{message_script(1), std::string(kSettleScript)}));
  EXPECT_EQ(evaluated("desk-2"), (std::vector<std::string>{message_script(2), message_script(3),
                                                           std::string(kSettleScript), message_script(4)}));
}

// A window that is gone when the main thread gets to its events takes nothing, and later emits say so.
TEST_F(PageEventsTest, AWindowGoneBeforeItsTakeTakesNothing) {
  auto events = std::make_shared<PageEvents>();
  EXPECT_FALSE(events->emit(harness_.app(), "desk-9", message_script(1)));
  hold_main();
  const std::size_t posted = harness_.backend().posted();
  auto gone = std::async(std::launch::async, [&] { return harness_.app().window("desk-2")->destroy(); });
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (harness_.backend().posted() == posted && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(events->emit(harness_.app(), "desk-2", message_script(2)));
  release();
  EXPECT_TRUE(gone.get().ok());
  EXPECT_TRUE(settled("main").empty());
  EXPECT_FALSE(harness_.backend().window("desk-2"));
  EXPECT_FALSE(events->emit(harness_.app(), "desk-2", message_script(3)));
}

}  // namespace
}  // namespace zov::net
