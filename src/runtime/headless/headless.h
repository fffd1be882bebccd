#pragma once
// An in-memory backend that tests drive and inspect. Its main thread is a loop thread of its own,
// started by App::run; every driver method below may be called from the test's thread and waits
// until the main thread has done the work.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/backend.h"

namespace zov::runtime::headless {

// Platform operations a test can make fail on purpose.
enum class Op {
  CreateWindow,
  DestroyWindow,
  WindowUrl,
  Show,
  Hide,
  Minimize,
  Unminimize,
  IsMinimized,
  Focus,
  SetTitle,
  Navigate,
  Eval,
  WindowPlace,
  RestorePlace,
  CreateTray,
  TraySetTooltip,
  TraySetVisible,
  TrayIsVisible,
  TraySetItemText,
  Notify,
  OpenUrl,
  RegisterScheme,
  CredentialStore,
  DataProtection,
  SingleInstance,
  Post,
};

// A window as built (its spec; `url`, `title`, `focused` and the rest follow what happens to it later)
// and what the page and the shell did with it since. As on the desktop, a hidden window has no place:
// hiding forgets its position, and a window shown with none is placed afresh (none here) unless a
// place was restored first.
struct WindowRecord : WindowSpec {
  bool shown = true;
  bool minimized = false;
  std::vector<std::string> evaluated;  // scripts evaluated in the page, in order
  int order = 0;                       // creation order
};

struct TrayRecord {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;
  bool visible = false;
  bool has_icon = false;
  bool menu_on_left_click = false;
};

struct Notification {
  std::string title;
  std::optional<std::string> body;
};

// The outcome of a command call as the page sees it.
struct Answer {
  bool ok = false;
  Json value;  // the result, or the error text as a JSON string
};

class HeadlessBackend final : public Backend {
 public:
  // config_dir: where the configuration directory is (none to have none).
  explicit HeadlessBackend(std::optional<std::filesystem::path> config_dir = std::nullopt);
  ~HeadlessBackend() override;

  // Test driver (any thread but the main thread).
  // Waits until the loop runs (setup done) or the process would have ended; false on time-out.
  bool wait_ready(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Calls a command from a window at a document address; waits for the answer (tasks included).
  std::optional<Answer> call(const std::string& label, const std::string& document_url, const std::string& name,
                             Payload payload = Json::object(),
                             std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The same with the call's text as a page's end of the channel writes it ({"cmd": ..., "args": ...}).
  std::optional<Answer> call_text(const std::string& label, const std::string& document_url, std::string text,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The steps of a top-level load as an engine reports them. begin_load leaves the window's document (and
  // its address) as it was; only commit_load replaces it.
  void begin_load(const std::string& label, const std::string& url);
  void commit_load(const std::string& label, const std::string& url);
  void fail_load(const std::string& label, const std::string& url);
  void finish_load(const std::string& label, const std::string& url);
  // A new document (or a reload) replaces the page: the load begins and commits.
  void start_load(const std::string& label, const std::string& url);
  // A page-driven navigation; the verdict of the handler (the address changes when allowed).
  bool request_navigation(const std::string& label, const std::string& url);
  void request_new_window(const std::string& label, const std::string& url, const NewWindowFeatures& features = {});
  void page_title(const std::string& label, const std::string& title);
  // The person's close; true when the close was refused.
  bool request_close(const std::string& label);
  // The person (or the window manager) moves, sizes, maximises or unmaximises the window.
  void place_window(const std::string& label, const WindowPlace& place);
  void launch_second(std::vector<std::string> argv, std::string cwd = "/");
  void click_tray(const std::string& id);
  void choose_menu(const std::string& tray_id, const std::string& item_id);
  // Serves a file of the local origin as the engine would request it.
  std::optional<LocalFile> fetch_local(const std::string& path);
  // Runs fn on the main thread and waits.
  void sync(std::function<void()> fn);
  // Waits until pred holds (checked on the main thread) or the time-out passes.
  bool wait_for(std::function<bool()> pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Inspection (any thread).
  std::vector<WindowRecord> windows() const;  // in creation order
  std::optional<WindowRecord> window(const std::string& label) const;
  std::optional<TrayRecord> tray(const std::string& id) const;
  std::vector<Notification> notifications() const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::string> registered_schemes() const;
  std::optional<int> exit_code() const;
  // How many jobs were handed to the main thread so far: the most times it was woken.
  std::size_t posted() const;
  // The position a test says the monitors cover (default: 0,0 to 3840x2160).
  void set_screen(WindowPlace screen);
  // Hands every evaluated script to fn (on the main thread, under the backend's lock) instead of keeping
  // it in the window's record; for benchmarks that evaluate more than a record should hold.
  void set_eval_observer(std::function<void(const std::string& label, const std::string& script)> fn);

  // Failure injection: every later call of op fails with this text, until cleared.
  void fail(Op op, std::string error);
  void clear_failure(Op op);
  // Building the window of this one label fails with this text (others build as usual).
  void fail_window(std::string label, std::string error);
  // Whether this launch is the first instance (false makes run() hand over and return 0).
  void set_first_instance(bool first);
  // The credential store and data protection the backend offers (in-memory ones by default).
  void set_credential_store(std::shared_ptr<CredentialStore> store);
  void set_data_protection(std::shared_ptr<DataProtection> protection);

  // Backend
  void attach(BackendHost& host) override;
  base::Result<bool> claim_single_instance(const std::string& app_id, const std::vector<std::string>& argv,
                                           const std::string& cwd) override;
  int run_loop() override;
  void quit_loop(int code) override;
  bool post(std::function<void()> fn) override;
  bool is_main_thread() const override;
  base::Result<void> create_window(const WindowSpec& spec) override;
  base::Result<void> destroy_window(const std::string& label) override;
  base::Result<std::string> window_url(const std::string& label) override;
  base::Result<void> show(const std::string& label) override;
  base::Result<void> hide(const std::string& label) override;
  base::Result<void> minimize(const std::string& label) override;
  base::Result<void> unminimize(const std::string& label) override;
  base::Result<bool> is_minimized(const std::string& label) override;
  base::Result<void> focus(const std::string& label) override;
  base::Result<void> set_title(const std::string& label, const std::string& title) override;
  base::Result<void> navigate(const std::string& label, const std::string& url) override;
  base::Result<void> eval(const std::string& label, const std::string& script) override;
  base::Result<WindowPlace> window_place(const std::string& label) override;
  base::Result<void> restore_place(const std::string& label, const WindowPlace& place) override;
  bool place_on_screen(const WindowPlace& place) override;
  base::Result<void> create_tray(const TraySpec& spec) override;
  base::Result<void> tray_set_tooltip(const std::string& id, const std::string& text) override;
  base::Result<void> tray_set_visible(const std::string& id, bool visible) override;
  base::Result<bool> tray_is_visible(const std::string& id) override;
  base::Result<void> tray_set_item_text(const std::string& id, const std::string& item,
                                        const std::string& text) override;
  base::Result<void> notify(const std::string& title, const std::optional<std::string>& body) override;
  base::Result<void> open_url(const std::string& url) override;
  base::Result<void> register_scheme(const std::string& scheme) override;
  std::optional<std::filesystem::path> config_dir(const std::string& app_id) override;
  base::Result<std::shared_ptr<CredentialStore>> credential_store(const std::string& app_id) override;
  base::Result<std::shared_ptr<DataProtection>> data_protection(const std::string& app_id) override;

 private:
  std::optional<std::string> failure(Op op) const;
  WindowRecord* find(const std::string& label);
  template <class F>
  auto with_window(Op op, const std::string& label, F&& fn);
  template <class F>
  auto with_tray(Op op, const std::string& id, F&& fn);

  BackendHost* host_ = nullptr;
  std::optional<std::filesystem::path> config_dir_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t posted_ = 0;
  bool running_ = false;
  bool ready_ = false;
  bool finished_ = false;
  std::optional<int> quit_code_;
  std::thread::id main_id_;
  std::map<std::string, WindowRecord> windows_;
  int next_order_ = 0;
  std::map<std::string, TrayRecord> trays_;
  std::vector<Notification> notes_;
  std::vector<std::string> opened_;
  std::vector<std::string> schemes_;
  std::map<Op, std::string> failures_;
  std::map<std::string, std::string> window_failures_;
  WindowPlace screen_{0, 0, 3840, 2160, false, false};
  std::function<void(const std::string&, const std::string&)> eval_observer_;
  bool first_instance_ = true;
  std::shared_ptr<CredentialStore> store_;
  std::shared_ptr<DataProtection> protection_;
};

// An in-memory credential store (what the headless backend offers by default).
class MemoryCredentialStore final : public CredentialStore {
 public:
  base::Result<std::optional<std::string>> read(const std::string& service, const std::string& user) override;
  base::Result<void> write(const std::string& service, const std::string& user, const std::string& secret) override;
  base::Result<void> remove(const std::string& service, const std::string& user) override;
  std::map<std::pair<std::string, std::string>, std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace zov::runtime::headless
