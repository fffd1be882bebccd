#pragma once
// The shared async runtime: a thread pool made on first use. Tasks are started and forgotten.
#include <chrono>
#include <functional>

namespace zov::runtime {

// Runs the task on a worker thread of the shared pool.
void spawn(std::function<void()> task);
// Runs the task on a worker thread once the delay has passed.
void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);
// Number of worker threads of the shared pool.
unsigned pool_threads();

}  // namespace zov::runtime
