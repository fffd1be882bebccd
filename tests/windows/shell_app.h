/*
 * Gives the window tests a running application: ShellApp builds a Shell, hands it to the app
 * during setup, and by default opens "main" before a test body begins. Tests then act through
 * app() and shell() and observe the result through backend(), the layout file or captured standard
 * error. The shell runs on a manual clock that the test moves itself. Window changes and output
 * from other threads are waited for with a time limit, not assumed to be there at once.
 */
#pragma once
// An application on the headless backend with a window registry in place, for the windows tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/headless/manual_clock.h"
#include "support/harness.h"
#include "windows/labels.h"
#include "windows/shell.h"
#include "windows/window_builder.h"

namespace zov::test {

inline constexpr const char* kStart = "https://desk.test/desk?desktop=1";
inline constexpr const char* kOrigin = "https://desk.test";

// Meant for addresses that parse; one that does not is reported as a test failure with its text.
inline base::Url url(std::string_view text) {
  auto parsed = base::Url::parse(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return std::move(parsed).value();
}

// Standard error sent to a file while it lives, so lines written by worker threads can be awaited.
class StderrCapture {
 public:
  explicit StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
    // Text already buffered belongs to the old target, so it is flushed before descriptor 2
    // changes.
    std::fflush(stderr);
    // The duplicate keeps the original standard error open; the destructor needs it to put
    // descriptor 2 back.
    saved_ = ::dup(2);
    // The file is emptied on opening, so a capture starts with no text from an earlier one at the
    // same path.
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() {
    // Flushed while descriptor 2 still points at the file, so the last lines do not land in the
    // restored stream.
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  std::string text() const {
    // Pushes out this process's buffered output first; the file is then read again from its start,
    // so each call returns everything captured so far.
    std::fflush(stderr);
    std::ifstream in(file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Waits until the text holds `part`; the text either way.
  std::string wait_for(const std::string& part, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
    // The steady clock sets the limit, since changes to the system time must not stretch or
    // shorten it. On a timeout the caller gets the last text read, which makes a useful failure
    // message.
    auto until = std::chrono::steady_clock::now() + timeout;
    std::string now = text();
    while (now.find(part) == std::string::npos && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      now = text();
    }
    return now;
  }

 private:
  std::filesystem::path file_;
  int saved_ = -1;
};

// Without a layout file or a clock the settings carry nullopt and null; ShellApp passes both.
inline std::shared_ptr<windows::Shell> make_shell(std::optional<std::filesystem::path> layout_file,
                                                  bool vault_on = false,
                                                  std::shared_ptr<runtime::Clock> clock = nullptr) {
  return std::make_shared<windows::Shell>(
      windows::ShellSettings{url(kStart), kOrigin, std::move(layout_file), vault_on, std::move(clock)});
}

// Runs the app with a Shell (layout file in the configuration directory) and, by default, "main".
class ShellApp {
 public:
  struct Options {
    bool open_main = true;
    bool vault_on = false;
  };
  ShellApp() : ShellApp(Options{}) {}
  explicit ShellApp(Options options) {
    shell_ = make_shell(harness_.config_dir() / "layout.json", options.vault_on, clock_);
    // The setup captures `this`, so it may use shell_ only because shell_ is assigned above,
    // before start(). The options are copied, as the constructor's parameter ends with the
    // constructor.
    harness_.app().set_setup([this, options](runtime::App& app) -> base::Result<void> {
      // The shell is registered before "main" is built, so it is already in place during that
      // build.
      app.manage<windows::Shell>(shell_);
      if (!options.open_main) return {};
      auto b = windows::window_builder(app, windows::MainKind{}, windows::shell_page_url(kStart));
      b.focused = true;
      auto built = app.build_window(std::move(b));
      if (!built) return std::move(built).take_error();
      return {};
    });
    started_ = harness_.start();
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // start is recorded and the test goes on.
    EXPECT_TRUE(started_);
  }

  runtime::App& app() { return harness_.app(); }
  runtime::headless::HeadlessBackend& backend() { return harness_.backend(); }
  windows::Shell& shell() { return *shell_; }
  AppHarness& harness() { return harness_; }
  bool settle() { return harness_.settle(); }
  runtime::headless::ManualClock& clock() const { return *clock_; }
  std::optional<std::string> layout_file_text() { return harness_.sandbox().read("config/layout.json"); }
  std::filesystem::path layout_path() const { return harness_.config_dir() / "layout.json"; }
  std::unique_ptr<StderrCapture> capture_stderr() {
    // Every capture uses this same file, and opening it empties it, so keep one alive at a time.
    return std::make_unique<StderrCapture>(harness_.sandbox() / "stderr.txt");
  }

  // Waits until the window exists (or is gone) in the backend.
  bool wait_window(const std::string& label, bool present = true) {
    return backend().wait_for([&] { return backend().window(label).has_value() == present; });
  }

 private:
  // Declared first and so destroyed last: the harness outlives this object's own pointers to the
  // clock and the shell.
  AppHarness harness_;
  std::shared_ptr<runtime::headless::ManualClock> clock_ = std::make_shared<runtime::headless::ManualClock>();
  std::shared_ptr<windows::Shell> shell_;
  bool started_ = false;
};

}  // namespace zov::test
