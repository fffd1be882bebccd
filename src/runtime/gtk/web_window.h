#pragma once
// The GTK backend's own parts, shared by its sources: the main thread's mailbox, a window as the
// backend holds it, and the backend itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/backend.h"
#include "runtime/data_protection.h"
#include "runtime/gtk/instance_lock.h"
#include "runtime/gtk/secret_store.h"
#include "runtime/gtk/sni_tray.h"

namespace zov::runtime::gtk {

class GtkBackend;

// Work handed to the main thread. Shared, so a handle some thread still holds (a page's call not yet
// answered) can ask safely after the backend is gone: the loop is then simply not running.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  bool on_main() const { return std::this_thread::get_id() == main_id_; }
  void set_main() { main_id_ = std::this_thread::get_id(); }

  bool post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    queue_.push_back(std::move(fn));
    // One wake-up at a time: the idle callback empties the whole queue.
    if (!source_) {
      source_ = g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            (*static_cast<std::shared_ptr<Mailbox>*>(data))->drain();
            return G_SOURCE_REMOVE;
          },
          new std::shared_ptr<Mailbox>(shared_from_this()),
          [](gpointer data) { delete static_cast<std::shared_ptr<Mailbox>*>(data); });
    }
    return true;
  }

  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) {
          source_ = 0;
          return;
        }
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }

  void start() {
    std::lock_guard lock(mutex_);
    running_ = true;
  }

  // Refuses new work, runs what was handed over before (so no caller waits for it forever) and leaves
  // no wake-up behind that could run after the loop.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    drain();
    std::lock_guard lock(mutex_);
    if (source_) g_source_remove(source_);
    source_ = 0;
  }

 private:
  std::thread::id main_id_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  guint source_ = 0;
};

struct WebWindow {
  GtkBackend* owner = nullptr;
  std::string label;
  std::string first_url;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // The address of a load the shell started itself: its navigation is not the page's doing.
  std::optional<std::string> own_load;
  // The current navigation was let through at its response.
  bool response_allowed = false;
  // Nothing is loaded until the top-document filter is in place; the address asked for meanwhile.
  bool held = false;
  std::string held_url;
  GdkWindowState state = GdkWindowState(0);
};

// A view the engine asked for on window.open: kept hidden only until its requested geometry is known.
struct PendingPopup {
  GtkBackend* owner = nullptr;
  std::string label;
  std::string url;
  WebKitWebView* view = nullptr;
  bool reported = false;
  bool user_gesture = false;
  guint idle = 0;  // the pending drop, once reported
};

class GtkBackend final : public Backend {
 public:
  GtkBackend() = default;
  ~GtkBackend() override;

  void attach(BackendHost& host) override { host_ = &host; }
  base::Result<bool> claim_single_instance(const std::string& app_id, const std::vector<std::string>& argv,
                                           const std::string& cwd) override;
  int run_loop() override;
  void quit_loop(int code) override;
  bool post(std::function<void()> fn) override { return mailbox_->post(std::move(fn)); }
  bool is_main_thread() const override { return mailbox_->on_main(); }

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

  BackendHost& host() { return *host_; }
  const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }
  bool shutting_down() const { return shutting_down_; }
  WebWindow* find(const std::string& label);
  void forget(WebWindow* w);
  void adopt(std::unique_ptr<PendingPopup> popup) { popups_.emplace(popup.get(), std::move(popup)); }
  void popup_done(PendingPopup* popup, const NewWindowFeatures& features);
  void drop_popup(PendingPopup* popup) { popups_.erase(popup); }
  void serve_local(WebKitURISchemeRequest* request);
  void load(WebWindow& w, const std::string& url);
  void top_filter_ready(const std::string& rules, WebKitUserContentFilter* filter, const std::string& error);

 private:
  void make_context();
  void guard_top(WebWindow& w, const std::vector<std::string>& origins);

  BackendHost* host_ = nullptr;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  int exit_code_ = 0;
  bool shutting_down_ = false;
  std::string app_id_;
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentFilterStore* filter_store_ = nullptr;
  std::map<std::string, WebKitUserContentFilter*> filters_;         // by rules
  std::map<std::string, std::vector<std::string>> filter_waiting_;  // rules -> labels held for them
  std::shared_ptr<char> alive_ = std::make_shared<char>();
  std::map<std::string, std::unique_ptr<WebWindow>> windows_;
  std::map<PendingPopup*, std::unique_ptr<PendingPopup>> popups_;
  std::map<std::string, std::unique_ptr<SniTray>> trays_;
  std::unique_ptr<InstanceLock> instance_;
  std::mutex services_mutex_;
  std::shared_ptr<SecretCredentialStore> store_;
  std::shared_ptr<DataProtection> protection_;
  bool notify_ready_ = false;
};

}  // namespace zov::runtime::gtk
