/*
 * Runs an App for a test on a thread of its own while the test thread drives it from outside, with
 * a temporary directory for its files. The loop thread stores the exit code first and raises the
 * finished flag after it, so whoever sees the flag set may read the code. The destructor asks a
 * loop that still runs to exit and joins it. Settling first drains the worker pool and then the
 * main thread, in that order, because pool tasks may post work to the main thread.
 */
#include "support/harness.h"

#include <stdlib.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "runtime/async.h"

namespace zov::test {

Sandbox::Sandbox() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zov-test-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so the buffer must be writable and holds the
  // real path afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("no sandbox directory");
  dir_ = tmpl;
}

Sandbox::~Sandbox() {
  // With an error code a failed removal is ignored instead of throwing out of a destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

void Sandbox::write(const std::string& name, const std::string& bytes) const {
  auto p = dir_ / name;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::optional<std::string> Sandbox::read(const std::string& name) const {
  std::ifstream in(dir_ / name, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

AppHarness::AppHarness(HarnessOptions options) {
  auto backend = std::make_unique<runtime::headless::HeadlessBackend>(
      options.config_dir ? std::optional<std::filesystem::path>(config_dir()) : std::nullopt);
  // Taken before the move below gives the backend to the App; the pointer is good for as long as
  // app_ lives.
  backend_ = backend.get();
  app_ = std::make_unique<runtime::App>(std::move(backend), std::move(options.info));
}

AppHarness::~AppHarness() {
  if (loop_.joinable()) {
    if (!*done_) app_->exit(0);
    loop_.join();
  }
}

bool AppHarness::start(runtime::App::RunEventHandler on_run_event) {
  loop_ = std::thread([this, on_run_event = std::move(on_run_event), code = code_, done = done_]() mutable {
    *code = app_->run(std::move(on_run_event));
    *done = true;
  });
  return backend_->wait_ready();
}

std::optional<int> AppHarness::wait_exit(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (!*done_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (!*done_) return std::nullopt;
  // Joining here leaves nothing for the destructor to do, and a second call returns the same code
  // again.
  if (loop_.joinable()) loop_.join();
  return *code_;
}

bool AppHarness::settle(std::chrono::milliseconds timeout) {
  // The pool takes tasks first in, first out: once every worker holds one of these gates at the same time,
  // each task queued before them has ended.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    unsigned arrived = 0;
    bool open = false;
  };
  const unsigned workers = runtime::pool_threads();
  auto gate = std::make_shared<Gate>();
  for (unsigned i = 0; i < workers; ++i) {
    // With 4 workers the first three gates block and the fourth opens them all. The gate is shared
    // because tasks may outlive a settle that timed out.
    runtime::spawn([gate, workers] {
      std::unique_lock lock(gate->mutex);
      if (++gate->arrived == workers) gate->open = true;
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->open; });
    });
  }
  bool all = false;
  {
    std::unique_lock lock(gate->mutex);
    all = gate->cv.wait_for(lock, timeout, [&] { return gate->open; });
    gate->open = true;  // let the gates go either way
  }
  gate->cv.notify_all();
  if (!all) return false;
  backend_->sync([] {});
  return true;
}

bool AppHarness::open_windows(std::initializer_list<const char*> labels, const std::string& url) {
  for (const char* label : labels) {
    runtime::WindowBuilder b;
    b.label = label;
    b.url = runtime::WindowUrl::external(url);
    if (!app_->build_window(std::move(b)).ok()) return false;
  }
  return true;
}

}  // namespace zov::test
