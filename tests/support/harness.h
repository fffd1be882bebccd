#pragma once
// Runs an App on the headless backend, in a sandbox directory of its own, for one test.
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <thread>

#include "runtime/app.h"
#include "runtime/headless/headless.h"

namespace zov::test {

// A temporary directory removed with everything in it at the end of the test.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;
  const std::filesystem::path& path() const { return dir_; }
  std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
  // Writes a file (creating its directories).
  void write(const std::string& name, const std::string& bytes) const;
  std::optional<std::string> read(const std::string& name) const;

 private:
  std::filesystem::path dir_;
};

struct HarnessOptions {
  bool config_dir = true;  // whether the application has a configuration directory
  runtime::AppInfo info{"test.zov", {"zov"}, "/", {"zov"}};
};

class AppHarness {
 public:
  explicit AppHarness(HarnessOptions options = {});
  ~AppHarness();

  runtime::App& app() { return *app_; }
  runtime::headless::HeadlessBackend& backend() { return *backend_; }
  Sandbox& sandbox() { return sandbox_; }
  // The configuration directory (inside the sandbox), when there is one.
  std::filesystem::path config_dir() const { return sandbox_.path() / "config"; }

  // Runs the event loop on a thread of its own and waits until the setup has run; false when it did not.
  bool start(runtime::App::RunEventHandler on_run_event = {});
  // Waits for the loop to end; the exit code, or none on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Waits until every task given to the worker pool so far has run, then until what they posted to the main
  // thread has run too: a test that checks nothing happened checks after the work had its chance. False on
  // time-out (a task still busy).
  bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Builds plain windows of these labels on a desk page, with no handlers; false when one did not build.
  bool open_windows(std::initializer_list<const char*> labels, const std::string& url = "https://desk.test/desk");

 private:
  Sandbox sandbox_;
  runtime::headless::HeadlessBackend* backend_;
  std::unique_ptr<runtime::App> app_;
  std::thread loop_;
  std::shared_ptr<std::optional<int>> code_ = std::make_shared<std::optional<int>>();
  std::shared_ptr<std::atomic<bool>> done_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zov::test
