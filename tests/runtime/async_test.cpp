/*
 * Checks the life of a loop that runs on a thread of its own: work is taken in order while it has
 * something to wait for, and refused once it has ended. The function given to start_own_loop runs
 * on that thread and sets up timers whose pending waits keep the loop going. The tests use
 * promises to learn that this setup has happened before they go on.
 */
#include "runtime/async.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zov::runtime {
namespace {

using namespace std::chrono_literals;

// Records where and whether it was destroyed.
struct Witness {
  Witness(std::atomic<bool>* g, std::thread::id* w) : gone(g), where(w) {}
  // A copy would report its own destruction as well and set the flag too early.
  Witness(const Witness&) = delete;
  std::atomic<bool>* gone;
  std::thread::id* where;
  ~Witness() {
    *where = std::this_thread::get_id();
    *gone = true;
  }
};

TEST(OwnLoop, RunsItsWorkInOrderOnOneThreadAndRefusesPostsOnceItEnds) {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::promise<void> started;
  auto loop = start_own_loop([&](boost::asio::io_context& io, const std::shared_ptr<OwnLoop>&) {
    // Keeps the loop alive until the posts below have come in.
    auto hold = std::make_shared<boost::asio::steady_timer>(io, 200ms);
    // The handler owns the timer, so the timer lives until it fires even though hold is local.
    hold->async_wait([hold](const boost::system::error_code&) {});
    std::lock_guard lock(mutex);
    threads.push_back(std::this_thread::get_id());
    started.set_value();
  });
  // These posts may come in before the start function has finished; they must still run after one
  // another, on the same thread as that function.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(loop->post([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    }));
  }
  started.get_future().wait();
  // The loop runs out of work when the timer fires; then it takes nothing more.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (loop->post([] {}) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // A refused post means the loop has ended, so the lists checked below can no longer grow.
  EXPECT_FALSE(loop->post([] {}));
  std::lock_guard lock(mutex);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (const auto& id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

TEST(OwnLoop, StopTasksEndsALoopStillWaitingAndDestroysItsWorkOnItsOwnThread) {
  std::atomic<bool> gone{false};
  std::thread::id destroyed_on;
  std::thread::id ran_on;
  std::promise<void> waiting;
  auto loop = start_own_loop([&](boost::asio::io_context& io, const std::shared_ptr<OwnLoop>&) {
    ran_on = std::this_thread::get_id();
    // An hour is far longer than the test, so the loop cannot run out of work by itself.
    auto timer = std::make_shared<boost::asio::steady_timer>(io, 1h);
    auto witness = std::make_shared<Witness>(&gone, &destroyed_on);
    // The pending handler holds the last references to the timer and the witness, so the witness
    // goes only when the handler is destroyed.
    timer->async_wait([timer, witness](const boost::system::error_code&) {});
    waiting.set_value();
  });
  waiting.get_future().wait();
  EXPECT_FALSE(gone);
  // Returns only once the loop's thread is done with everything it held.
  stop_tasks();
  EXPECT_TRUE(gone);
  // Reading the plain thread id is sound here because stop_tasks() has waited for the loop's
  // thread, which wrote it.
  EXPECT_EQ(destroyed_on, ran_on);
  EXPECT_FALSE(loop->post([] {}));
}

}  // namespace
}  // namespace zov::runtime
