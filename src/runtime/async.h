#pragma once
// The shared async runtime: a thread pool made on first use. Tasks are started and forgotten.
#include <chrono>
#include <functional>

namespace boost::asio {
class thread_pool;
}  // namespace boost::asio

namespace zov::runtime {

// Runs the task on a worker thread of the shared pool.
void spawn(std::function<void()> task);
// Runs the task on a worker thread once the delay has passed.
void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);
// Number of worker threads of the shared pool.
unsigned pool_threads();
// The shared pool itself, for code that runs its own I/O on it.
boost::asio::thread_pool& shared_pool();

}  // namespace zov::runtime
