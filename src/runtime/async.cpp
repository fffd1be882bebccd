#include "runtime/async.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <mutex>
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

}  // namespace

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
  if (!stopping) return;
  stopping->stop();
  stopping->join();
}

}  // namespace zov::runtime
