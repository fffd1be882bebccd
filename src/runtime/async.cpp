#include "runtime/async.h"

#include <pthread.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace zov::runtime {
namespace {

unsigned thread_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n < 4 ? 4 : n;
}

std::mutex pool_mutex;
std::shared_ptr<boost::asio::thread_pool> current_pool;

std::shared_ptr<boost::asio::thread_pool> pool() {
  std::lock_guard lock(pool_mutex);
  if (!current_pool) current_pool = std::make_shared<boost::asio::thread_pool>(thread_count());
  return current_pool;
}

// The own loops still running; each thread takes itself out as its very last step. Never destroyed:
// a thread whose loop ended just before the process exits may still be taking itself out.
struct Loops {
  std::mutex mutex;
  std::condition_variable done;
  std::set<std::shared_ptr<OwnLoop>> live;
};
Loops& loops() {
  static Loops* const all = new Loops;
  return *all;
}

}  // namespace

struct OwnLoopAccess {
  static void attach(OwnLoop& loop, boost::asio::io_context* io) {
    std::lock_guard lock(loop.mutex_);
    loop.io_ = io;
  }
  static void stop(OwnLoop& loop) {
    std::lock_guard lock(loop.mutex_);
    if (loop.io_ != nullptr) loop.io_->stop();
  }
};

bool OwnLoop::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  if (io_ == nullptr || io_->stopped()) return false;
  boost::asio::post(*io_, std::move(fn));
  return true;
}

std::shared_ptr<OwnLoop> start_own_loop(
    std::function<void(boost::asio::io_context&, const std::shared_ptr<OwnLoop>&)> start) {
  auto loop = std::make_shared<OwnLoop>();
  auto io = std::make_unique<boost::asio::io_context>(1);
  // Attached before the thread runs: a post from the caller must not fail for being early.
  OwnLoopAccess::attach(*loop, io.get());
  boost::asio::post(*io, [&context = *io, loop, start = std::move(start)] { start(context, loop); });
  {
    std::lock_guard lock(loops().mutex);
    loops().live.insert(loop);
  }
  try {
    std::thread([loop, io = std::move(io)]() mutable {
      pthread_setname_np(pthread_self(), "zov-loop");
      io->run();
      OwnLoopAccess::attach(*loop, nullptr);
      io.reset();  // the work left unrun is destroyed here, on the loop's own thread
      Loops& all = loops();
      std::lock_guard lock(all.mutex);
      all.live.erase(loop);
      loop.reset();
      all.done.notify_all();
    }).detach();
  } catch (...) {
    // No thread (the process has run out of them): the context went with the refused work, and a
    // loop that never runs must not hold stop_tasks up.
    OwnLoopAccess::attach(*loop, nullptr);
    std::lock_guard lock(loops().mutex);
    loops().live.erase(loop);
    throw;
  }
  return loop;
}

void spawn(std::function<void()> task) { boost::asio::post(*pool(), std::move(task)); }

void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(pool()->get_executor(), delay);
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code&) { task(); });
}

unsigned pool_threads() { return thread_count(); }

void stop_tasks() {
  std::shared_ptr<boost::asio::thread_pool> stopping;
  {
    std::lock_guard lock(pool_mutex);
    stopping = std::move(current_pool);
  }
  if (stopping) {
    stopping->stop();
    stopping->join();
  }
  Loops& all = loops();
  std::unique_lock lock(all.mutex);
  for (const auto& loop : all.live) OwnLoopAccess::stop(*loop);
  all.done.wait(lock, [&] { return all.live.empty(); });
}

}  // namespace zov::runtime
