#pragma once
// The shared async runtime: a thread pool made on first use. Tasks are started and forgotten.
//
// Shutdown: stop_tasks() lets the tasks already running finish, drops those not yet started (they are
// destroyed unrun) and joins the workers; a task must therefore finish or give up on its own once the
// event loop has ended (waits on the main thread fail then). A later spawn starts a fresh pool.
#include <chrono>
#include <functional>

namespace zov::runtime {

// Runs the task on a worker thread of the shared pool.
void spawn(std::function<void()> task);
// Runs the task on a worker thread once the delay has passed.
void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);
// Number of worker threads of the shared pool.
unsigned pool_threads();
// Stops the pool and joins its workers (never from a task).
void stop_tasks();

}  // namespace zov::runtime
