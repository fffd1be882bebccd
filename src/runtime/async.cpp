#include "runtime/async.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <thread>

namespace zov::runtime {
namespace {

unsigned thread_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n < 4 ? 4 : n;
}

boost::asio::thread_pool& pool() {
  // Made on first use and never destroyed: tasks still running at exit go with the process.
  static auto* p = new boost::asio::thread_pool(thread_count());
  return *p;
}

}  // namespace

void spawn(std::function<void()> task) { boost::asio::post(pool(), std::move(task)); }

void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<boost::asio::steady_timer>(pool().get_executor(), delay);
  timer->async_wait([timer, task = std::move(task)](const boost::system::error_code&) { task(); });
}

unsigned pool_threads() { return thread_count(); }

boost::asio::thread_pool& shared_pool() { return pool(); }

}  // namespace zov::runtime
