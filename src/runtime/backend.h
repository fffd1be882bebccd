#pragma once
// The seam between the platform-neutral runtime and a platform (headless for tests, GTK for the desktop).
// The runtime calls every method but post() and is_main_thread() on the main thread only; the backend
// calls BackendHost on the main thread only. Shared pre- and post-conditions live in the runtime.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "runtime/call.h"
#include "runtime/platform.h"
#include "runtime/types.h"

namespace zov::runtime {

struct WindowSpec {
  std::string label;
  std::string url;  // the full address the webview loads first
  std::string title;
  std::optional<Size> inner_size;
  std::optional<Size> min_inner_size;
  std::optional<Position> position;
  std::optional<Rgba> background;  // window and webview
  bool focused = false;
  bool maximized = false;
  bool fullscreen = false;
  std::vector<std::string> init_scripts;  // run at document start in the top frame, in order
  // The origins of the window's own pages: only their top documents get the init scripts (and the
  // backend's own), and no other origin's document is requested at the top. Empty: no such limit.
  std::vector<std::string> page_origins;
  std::optional<Icon> icon;
};

struct TraySpec {
  std::string id;
  std::string title;  // the application's name, shown where the system has no tooltip
  std::string tooltip;
  std::vector<MenuItem> menu;
  std::optional<Icon> icon;
  bool menu_on_left_click = false;
};

struct AppInfo {
  std::string app_id;
  std::vector<std::string> argv;  // this launch's command line, program path first
  std::string cwd;
  std::vector<std::string> deep_link_schemes;
  std::string version;  // the build's own version
  // The application's own names for the runtime's parts that the system and pages see: `name` for the
  // window class, notifications, the desktop entry, credential labels and the tray title; `file_name`
  // for the runtime's own files and directories; `ipc_global` for the pages' call channel.
  std::string name;
  std::string file_name;
  std::string ipc_global;
};

class BackendHost {
 public:
  virtual ~BackendHost() = default;
  // The application's identity and launch (any thread).
  virtual const AppInfo& host_info() const = 0;
  // The event loop runs: the runtime's setup follows.
  virtual void host_ready() = 0;
  // A page called a command. document_url is the address of the document that really made the call,
  // as the engine knows it (never a value the page can write); call_text is the call as the page wrote
  // it, read by the runtime (see read_page_call). `answer` is called once, on the main thread.
  virtual void host_call(const std::string& label, const std::string& document_url, std::string_view call_text,
                         Responder::Sink answer) = 0;
  // A top-level navigation is about to happen; false keeps the page.
  virtual bool host_navigation(const std::string& label, const std::string& url) = 0;
  // The page asked for a new window; the engine never builds one itself.
  virtual void host_new_window(const std::string& label, const std::string& url, const NewWindowFeatures& features) = 0;
  // A step of the window's top-level load (the runtime decides which count as a page load).
  virtual void host_load(const std::string& label, LoadStage stage, const std::string& url) = 0;
  virtual void host_title(const std::string& label, const std::string& title) = 0;
  // The person asked to close the window; false refuses the close.
  virtual bool host_close_requested(const std::string& label) = 0;
  // The window is gone (after destroy_window or a close that went ahead).
  virtual void host_destroyed(const std::string& label) = 0;
  virtual void host_tray_click(const std::string& tray_id) = 0;
  virtual void host_tray_menu(const std::string& tray_id, const std::string& item_id) = 0;
  virtual void host_second_instance(std::vector<std::string> argv, std::string cwd) = 0;
  // A file of the local origin; path starts with "/" and carries no query.
  virtual std::optional<LocalFile> host_local_file(const std::string& path) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual void attach(BackendHost& host) = 0;
  // True when this process is the first instance; otherwise argv and cwd went to the first one.
  virtual base::Result<bool> claim_single_instance(const std::string& app_id, const std::vector<std::string>& argv,
                                                   const std::string& cwd) = 0;
  // Runs the event loop on the calling thread (which becomes the main thread) until quit_loop.
  virtual int run_loop() = 0;
  virtual void quit_loop(int code) = 0;
  // Any thread: runs fn on the main thread. False when the loop is not running.
  virtual bool post(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;

  // The runtime has checked that no window of this label exists.
  virtual base::Result<void> create_window(const WindowSpec& spec) = 0;
  // Destroys without a close request; host_destroyed follows.
  virtual base::Result<void> destroy_window(const std::string& label) = 0;
  virtual base::Result<std::string> window_url(const std::string& label) = 0;
  virtual base::Result<void> show(const std::string& label) = 0;
  virtual base::Result<void> hide(const std::string& label) = 0;
  virtual base::Result<void> minimize(const std::string& label) = 0;
  virtual base::Result<void> unminimize(const std::string& label) = 0;
  virtual base::Result<bool> is_minimized(const std::string& label) = 0;
  virtual base::Result<void> focus(const std::string& label) = 0;
  virtual base::Result<void> set_title(const std::string& label, const std::string& title) = 0;
  virtual base::Result<void> navigate(const std::string& label, const std::string& url) = 0;
  virtual base::Result<void> eval(const std::string& label, const std::string& script) = 0;
  // Where the window stands on the screen. A hidden window has no place of its own: what this gives
  // for one is the platform's, not where it stood.
  virtual base::Result<WindowPlace> window_place(const std::string& label) = 0;
  // For a hidden window, before it is shown again: the place it is to come back to (moved and sized, or
  // maximised or fullscreen), so the window manager does not place it afresh.
  virtual base::Result<void> restore_place(const std::string& label, const WindowPlace& place) = 0;
  // Whether a window at this place would be seen on some monitor.
  virtual bool place_on_screen(const WindowPlace& place) = 0;

  // The runtime has checked that no tray icon of this id exists.
  virtual base::Result<void> create_tray(const TraySpec& spec) = 0;
  virtual base::Result<void> tray_set_tooltip(const std::string& id, const std::string& text) = 0;
  virtual base::Result<void> tray_set_visible(const std::string& id, bool visible) = 0;
  // Whether the icon is on a tray now, where the person can reach it (made visible and taken by a tray).
  virtual base::Result<bool> tray_is_visible(const std::string& id) = 0;
  virtual base::Result<void> tray_set_item_text(const std::string& id, const std::string& item,
                                                const std::string& text) = 0;

  virtual base::Result<void> notify(const std::string& title, const std::optional<std::string>& body) = 0;
  // The runtime has checked that the address is a web address (http or https).
  virtual base::Result<void> open_url(const std::string& url) = 0;
  // File work only (the desktop's handler files), so it may run on any thread.
  virtual base::Result<void> register_scheme(const std::string& scheme) = 0;
  virtual std::optional<std::filesystem::path> config_dir(const std::string& app_id) = 0;
  virtual base::Result<std::shared_ptr<CredentialStore>> credential_store(const std::string& app_id) = 0;
  virtual base::Result<std::shared_ptr<DataProtection>> data_protection(const std::string& app_id) = 0;
};

}  // namespace zov::runtime
