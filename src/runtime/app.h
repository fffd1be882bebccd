#pragma once
// The webview application framework the shell runs on: managed state, the command call path with its
// access check, windows, tray, notifications, opener, single instance, deep links, window state,
// the configuration directory, the local origin and the exit.
//
// Threads: run() makes the calling thread the main thread. Window, tray and service operations may be
// called from any thread; off the main thread they are carried out there and waited for (so never call
// them while holding a lock the main thread may need), all but Window::eval_soon, which never waits.
// Handlers and events always run on the main thread.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "base/result.h"
#include "runtime/backend.h"
#include "runtime/call.h"
#include "runtime/clock.h"
#include "runtime/platform.h"
#include "runtime/types.h"

namespace zov::runtime {

// Prints the message on standard error and ends the process (exit code 101).
[[noreturn]] void fatal(std::string_view message);

class Window;

// Which step of a window's top-level load its page-load handler hears of: the commit (the page was
// replaced) and the end of a committed load. A load that starts and never commits leaves the page as it
// was, so the handler hears nothing of it. `committed` is the window's own record of the load in progress.
std::optional<PageLoad> page_load_of(LoadStage stage, bool& committed);

// The four page handlers a window may carry. Each runs on the main thread.
struct WindowHandlers {
  // A top-level navigation; false keeps the page where it is.
  std::function<bool(Window&, const std::string& url)> on_navigation;
  // window.open or a link with a target: the engine never builds the window, this handler decides what to do.
  std::function<void(Window&, const std::string& url, const NewWindowFeatures&)> on_new_window;
  // Only for loads that replaced the page (see page_load_of).
  std::function<void(Window&, PageLoad, const std::string& url)> on_page_load;
  std::function<void(Window&, const std::string& title)> on_title;
};

struct WindowBuilder {
  std::string label;
  WindowUrl url;
  std::string title;
  std::optional<Size> inner_size;
  std::optional<Size> min_inner_size;
  std::optional<Position> position;
  std::optional<Rgba> background;
  bool focused = false;
  std::vector<std::string> init_scripts;
  std::vector<std::string> page_origins;  // see WindowSpec::page_origins
  WindowHandlers handlers;
};

enum class WindowEventKind { CloseRequested, Destroyed };

struct WindowEvent {
  WindowEventKind kind;
  // For CloseRequested: refuse the close.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

enum class RunEvent { Ready, ExitRequested, Exit };

struct TrayBuilder {
  std::string id;
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::optional<Icon> icon;
  bool menu_on_left_click = false;
  std::function<void(App&, const std::string& item_id)> on_menu;
  std::function<void(App&)> on_click;  // a left click on the icon
};

class Window {
 public:
  Window(App& app, std::string label) : app_(app), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  App& app() const { return app_; }

  base::Result<std::string> url() const;
  // A window hidden by hide() comes back where it stood when it was hidden.
  base::Result<void> show() const;
  // Keeps the window's place first: once hidden, the platform no longer knows it.
  base::Result<void> hide() const;
  base::Result<void> minimize() const;
  base::Result<void> unminimize() const;
  base::Result<bool> is_minimized() const;
  base::Result<void> focus() const;
  base::Result<void> set_title(const std::string& title) const;
  base::Result<void> navigate(const std::string& url) const;
  base::Result<void> eval(const std::string& script) const;
  // Evaluates scripts in the page without waiting for the main thread: `scripts` is called there when
  // the loop gets to it, and each script it returns is evaluated on its own, in order (none once the
  // window is gone). What one thread hands over runs in that order. Fails only when the loop is not running.
  base::Result<void> eval_soon(std::function<std::vector<std::string>()> scripts) const;
  // Destroys the window without a close request.
  base::Result<void> destroy() const;

 private:
  friend class App;
  // Where the window stands, or stood when it was last on the screen; none when unknown. Main thread.
  std::optional<WindowPlace> last_place() const;

  App& app_;
  std::string label_;
  WindowHandlers handlers_;
  bool load_committed_ = false;  // the top-level load in progress replaced the page
  // Main thread only. Set by hide() and cleared by show(): the window is off the screen, and the
  // place it had when it was last on it (none when that could not be read).
  mutable bool hidden_ = false;
  mutable std::optional<WindowPlace> hidden_place_;
};

class TrayIcon {
 public:
  TrayIcon(App& app, std::string id) : app_(app), id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  base::Result<void> set_tooltip(const std::string& text) const;
  base::Result<void> set_visible(bool visible) const;
  // Whether the person can see the icon now; an icon that exists need not be on a tray.
  base::Result<bool> is_visible() const;
  base::Result<void> set_item_text(const std::string& item_id, const std::string& text) const;

 private:
  friend class App;
  App& app_;
  std::string id_;
  std::function<void(App&, const std::string&)> on_menu_;
  std::function<void(App&)> on_click_;
};

class App final : private BackendHost {
 public:
  // Answers whether a call may go on: no value to let it through, or the refusal text.
  using AccessCheck = std::function<std::optional<std::string>(const std::string& command, const std::string& label,
                                                               const std::string& document_url)>;
  // Returns false for a command it does not know (the call is then refused as not found).
  using InvokeHandler = std::function<bool(Call call)>;
  using Setup = std::function<base::Result<void>(App&)>;
  using WindowEventListener = std::function<void(Window&, WindowEvent&)>;
  using RunEventHandler = std::function<void(App&, RunEvent)>;
  using SecondInstance = std::function<void(App&, std::vector<std::string> argv, std::string cwd)>;
  using LocalFiles = std::function<std::optional<LocalFile>(const std::string& path)>;
  using EventHandler = std::function<void(const std::string& payload)>;

  App(std::unique_ptr<Backend> backend, AppInfo info);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Managed state: one value per type; a second registration is fatal.
  template <class T>
  void manage(std::shared_ptr<T> value) {
    manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    return std::static_pointer_cast<T>(state_any(typeid(T)));
  }
  template <class T>
  T& state() const {
    auto v = try_state<T>();
    if (!v) fatal(std::string("state not managed: ") + typeid(T).name());
    return *v;
  }

  // Installed before run().
  void set_access_check(AccessCheck check);
  void set_invoke_handler(InvokeHandler handler);
  void set_setup(Setup setup);
  void add_window_event_listener(WindowEventListener listener);
  void set_second_instance(SecondInstance handler);
  void set_local_files(LocalFiles files);
  void set_default_icon(std::optional<Icon> icon);
  const std::optional<Icon>& default_icon() const { return default_icon_; }
  const AppInfo& info() const { return info_; }
  // The monotonic clock the application's own threads wait on (the system's unless a test sets one).
  void set_clock(std::shared_ptr<Clock> clock) { clock_ = std::move(clock); }
  Clock& clock() const { return *clock_; }
  // For a thread that may still sleep on the clock after the application is gone.
  std::shared_ptr<Clock> shared_clock() const { return clock_; }

  // Claims the single instance (a second launch hands its argv over and returns 0), runs setup on the
  // main thread, then the event loop until exit. Returns the exit code.
  int run(RunEventHandler on_run_event);
  // Raises ExitRequested, then ends the loop with this code. Any thread.
  void exit(int code);
  std::optional<int> exit_code() const;

  bool on_main_thread() const;
  // Hands fn to the main thread without waiting; an error when the loop is not running.
  base::Result<void> run_on_main_thread(std::function<void()> fn);
  // Runs fn on a thread of its own. run() joins every such thread once the loop has ended (and then the
  // task pool), before the application can go: fn must end by itself once waits on the main thread fail.
  void start_thread(std::function<void()> fn);

  // Windows. A label can be built once while its window exists.
  base::Result<std::shared_ptr<Window>> build_window(WindowBuilder builder);
  std::shared_ptr<Window> window(std::string_view label) const;
  std::vector<std::shared_ptr<Window>> windows() const;

  // Events by name (e.g. "deep-link://new-url"), delivered on the main thread.
  void listen(const std::string& event, EventHandler handler);
  void emit(const std::string& event, const std::string& payload);

  base::Result<std::shared_ptr<TrayIcon>> build_tray(TrayBuilder builder);
  std::shared_ptr<TrayIcon> tray_by_id(std::string_view id) const;

  base::Result<void> notify(const std::string& title, const std::optional<std::string>& body);
  base::Result<void> open_url(const std::string& url);
  // Registers every deep-link scheme with the system; stops at the first failure. On the calling thread,
  // whichever it is: it writes files and touches no window.
  base::Result<void> register_deep_link_schemes();
  // Writes .window-state.json for every open window.
  base::Result<void> save_window_state(StateFlags flags = {});
  std::optional<std::filesystem::path> config_dir() const;
  base::Result<std::shared_ptr<CredentialStore>> credential_store();
  base::Result<std::shared_ptr<DataProtection>> data_protection();

  Backend& backend() { return *backend_; }

  // Runs fn on the main thread and waits for its result; runs it at once when already there.
  template <class F>
  auto on_main(F&& fn) -> decltype(fn());

 private:
  void manage_any(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> state_any(std::type_index type) const;
  bool post_and_wait(std::function<void()> fn);
  void deliver_deep_links(const std::vector<std::string>& argv);
  void join_threads();
  std::optional<WindowPlace> kept_place(const std::string& label) const;

  // BackendHost
  const AppInfo& host_info() const override { return info_; }
  void host_ready() override;
  void host_call(const std::string& label, const std::string& document_url, std::string_view call_text,
                 Responder::Sink answer) override;
  bool host_navigation(const std::string& label, const std::string& url) override;
  void host_new_window(const std::string& label, const std::string& url, const NewWindowFeatures& features) override;
  void host_load(const std::string& label, LoadStage stage, const std::string& url) override;
  void host_title(const std::string& label, const std::string& title) override;
  bool host_close_requested(const std::string& label) override;
  void host_destroyed(const std::string& label) override;
  void host_tray_click(const std::string& tray_id) override;
  void host_tray_menu(const std::string& tray_id, const std::string& item_id) override;
  void host_second_instance(std::vector<std::string> argv, std::string cwd) override;
  std::optional<LocalFile> host_local_file(const std::string& path) override;

  std::unique_ptr<Backend> backend_;
  AppInfo info_;
  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  AccessCheck access_check_;
  InvokeHandler invoke_;
  Setup setup_;
  std::vector<WindowEventListener> window_listeners_;
  SecondInstance second_instance_;
  LocalFiles local_files_;
  RunEventHandler on_run_event_;
  std::optional<Icon> default_icon_;
  std::shared_ptr<Clock> clock_ = steady_clock();
  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;
  std::map<std::string, std::shared_ptr<TrayIcon>, std::less<>> trays_;
  std::mutex events_mutex_;
  std::multimap<std::string, EventHandler> listeners_;
  mutable std::mutex exit_mutex_;
  std::optional<int> exit_code_;
  bool exit_requested_ = false;
  std::map<std::string, WindowPlace> kept_places_;  // read from .window-state.json at run()
  struct Thread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::vector<Thread> threads_;
  // What an answer given after the application is gone finds: no backend, so it is dropped.
  struct AnswerGate {
    std::mutex mutex;
    Backend* backend = nullptr;
  };
  std::shared_ptr<AnswerGate> answer_gate_ = std::make_shared<AnswerGate>();
};

template <class F>
auto App::on_main(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  if (on_main_thread()) return fn();
  std::optional<R> out;
  if (!post_and_wait([&] { out.emplace(fn()); })) return base::fail("the event loop is not running");
  return std::move(*out);
}

}  // namespace zov::runtime
