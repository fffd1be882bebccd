#pragma once
// The shared async runtime: a thread pool made on first use, and I/O loops with a thread each. Tasks
// are started and forgotten.
//
// Shutdown: stop_tasks() lets the tasks already running finish, drops those not yet started (they are
// destroyed unrun) and joins the workers, the own loops' threads too; a task must therefore finish or
// give up on its own once the event loop has ended (waits on the main thread fail then). A later spawn
// starts a fresh pool.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace zov::runtime {

// Runs the task on a worker thread of the shared pool.
void spawn(std::function<void()> task);
// Runs the task on a worker thread once the delay has passed.
void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);
// Number of worker threads of the shared pool.
unsigned pool_threads();

// An I/O loop on a thread of its own, for work whose every hop between threads shows: a socket's
// relay keeps each step of a round trip on its one thread. The loop runs until it has no work left or
// stop_tasks stops it; its pending work is then destroyed on its own thread, so whatever lives on the
// loop must be reached from other threads only through post.
class OwnLoop {
 public:
  // Hands fn to the loop's thread, after everything posted before; false once the loop has ended.
  bool post(std::function<void()> fn);

 private:
  friend struct OwnLoopAccess;
  std::mutex mutex_;
  boost::asio::io_context* io_ = nullptr;  // while the loop's context exists
};
// Starts a loop whose first work is start(io, loop) on its thread; what start sets going on io keeps
// the loop alive. Throws std::system_error when no thread can be started.
std::shared_ptr<OwnLoop> start_own_loop(
    std::function<void(boost::asio::io_context&, const std::shared_ptr<OwnLoop>&)> start);
// Stops the pool and the own loops and joins their threads (never from a task).
void stop_tasks();

}  // namespace zov::runtime
