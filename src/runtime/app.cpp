#include "runtime/app.h"

#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "base/url.h"
#include "runtime/async.h"
#include "runtime/window_state.h"

namespace zov::runtime {

std::string local_url(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return std::string(local_origin) + "/" + std::string(path);
}

bool is_local_url(const base::Url& url) {
  if (url.scheme() == local_scheme) return url.hostname() == "localhost";
  if (url.scheme() == "http" || url.scheme() == "https") {
    return url.hostname() == std::string(local_scheme) + ".localhost" && !url.port_number();
  }
  return false;
}

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

App::App(std::unique_ptr<Backend> backend, AppInfo info) : backend_(std::move(backend)), info_(std::move(info)) {
  backend_->attach(*this);
  answer_gate_->backend = backend_.get();
}

App::~App() {
  join_threads();
  std::lock_guard lock(answer_gate_->mutex);
  answer_gate_->backend = nullptr;
}

void App::start_thread(std::function<void()> fn) {
  std::lock_guard lock(threads_mutex_);
  // Threads that have ended are joined here, so the list stays short.
  std::erase_if(threads_, [](Thread& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([fn = std::move(fn), done] {
    fn();
    done->store(true);
  });
  threads_.push_back(Thread{std::move(thread), std::move(done)});
}

void App::join_threads() {
  std::vector<Thread> joining;
  {
    std::lock_guard lock(threads_mutex_);
    joining.swap(threads_);
  }
  for (auto& t : joining) t.thread.join();
}

void App::manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  if (!state_.emplace(type, std::move(value)).second) fatal(std::string("state managed twice: ") + type.name());
}

std::shared_ptr<void> App::state_any(std::type_index type) const {
  std::lock_guard lock(state_mutex_);
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

void App::set_access_check(AccessCheck check) { access_check_ = std::move(check); }
void App::set_invoke_handler(InvokeHandler handler) { invoke_ = std::move(handler); }
void App::set_setup(Setup setup) { setup_ = std::move(setup); }
void App::add_window_event_listener(WindowEventListener listener) { window_listeners_.push_back(std::move(listener)); }
void App::set_second_instance(SecondInstance handler) { second_instance_ = std::move(handler); }
void App::set_local_files(LocalFiles files) { local_files_ = std::move(files); }
void App::set_default_icon(std::optional<Icon> icon) { default_icon_ = std::move(icon); }

int App::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  auto first = backend_->claim_single_instance(info_.app_id, info_.argv, info_.cwd);
  // Without a way to find the first instance this launch carries on as the first one.
  if (first.ok() && !*first) return 0;
  if (auto dir = config_dir()) kept_places_ = read_window_state(*dir / window_state_file);
  int code = backend_->run_loop();
  if (on_run_event_) on_run_event_(*this, RunEvent::Exit);
  // Nothing that holds the application outlives it: its threads and the tasks end here.
  join_threads();
  stop_tasks();
  return code;
}

void App::host_ready() {
  if (setup_) {
    auto done = setup_(*this);
    if (!done) fatal("the application's setup failed: " + done.error());
  }
  if (on_run_event_) on_run_event_(*this, RunEvent::Ready);
  deliver_deep_links(info_.argv);
}

void App::exit(int code) {
  auto finish = [this, code] {
    {
      std::lock_guard lock(exit_mutex_);
      if (exit_requested_) return;
      exit_requested_ = true;
      exit_code_ = code;
    }
    if (on_run_event_) on_run_event_(*this, RunEvent::ExitRequested);
    (void)save_window_state();
    backend_->quit_loop(code);
  };
  if (on_main_thread()) {
    finish();
  } else if (!backend_->post(finish)) {
    std::lock_guard lock(exit_mutex_);
    exit_code_ = code;
  }
}

std::optional<int> App::exit_code() const {
  std::lock_guard lock(exit_mutex_);
  return exit_code_;
}

bool App::on_main_thread() const { return backend_->is_main_thread(); }

base::Result<void> App::run_on_main_thread(std::function<void()> fn) {
  if (!backend_->post(std::move(fn))) return base::fail("the event loop is not running");
  return {};
}

bool App::post_and_wait(std::function<void()> fn) {
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
  };
  // Signals the waiter when the job has run, and also when the loop drops it unrun (it is ending).
  struct Signal {
    std::shared_ptr<Wait> wait;
    ~Signal() {
      std::lock_guard lock(wait->m);
      wait->done = true;
      wait->cv.notify_all();
    }
  };
  auto wait = std::make_shared<Wait>();
  auto signal = std::make_shared<Signal>();
  signal->wait = wait;
  bool posted = backend_->post([signal, fn = std::move(fn)] {
    fn();
    std::lock_guard lock(signal->wait->m);
    signal->wait->ran = true;
  });
  signal.reset();
  std::unique_lock lock(wait->m);
  wait->cv.wait(lock, [&] { return wait->done; });
  return posted && wait->ran;
}

base::Result<std::shared_ptr<Window>> App::build_window(WindowBuilder b) {
  return on_main([&]() -> base::Result<std::shared_ptr<Window>> {
    auto window = std::make_shared<Window>(*this, b.label);
    {
      std::lock_guard lock(windows_mutex_);
      if (windows_.count(b.label)) return base::fail("a window labelled " + b.label + " exists already");
      window->handlers_ = std::move(b.handlers);
      windows_.emplace(b.label, window);
    }
    WindowSpec spec;
    spec.label = b.label;
    spec.url = b.url.kind == WindowUrl::Kind::App ? local_url(b.url.value) : b.url.value;
    spec.title = b.title;
    spec.inner_size = b.inner_size;
    spec.min_inner_size = b.min_inner_size;
    spec.position = b.position;
    spec.background = b.background;
    spec.focused = b.focused;
    spec.init_scripts = std::move(b.init_scripts);
    spec.page_origins = std::move(b.page_origins);
    spec.icon = default_icon_;
    if (auto place = kept_place(b.label)) {
      // A window maximised (or fullscreen) since it was first seen has its state kept but no size.
      if (place->width > 0 && place->height > 0) {
        spec.inner_size = Size{place->width, place->height};
        if (backend_->place_on_screen(*place)) spec.position = Position{place->x, place->y};
      }
      spec.maximized = place->maximized;
      spec.fullscreen = place->fullscreen;
    }
    auto made = backend_->create_window(spec);
    if (!made) {
      std::lock_guard lock(windows_mutex_);
      windows_.erase(b.label);
      return std::move(made).take_error();
    }
    return window;
  });
}

std::optional<WindowPlace> App::kept_place(const std::string& label) const {
  auto it = kept_places_.find(label);
  if (it == kept_places_.end()) return std::nullopt;
  const WindowPlace& p = it->second;
  if ((p.width <= 0 || p.height <= 0) && !p.maximized && !p.fullscreen) return std::nullopt;
  return p;
}

std::shared_ptr<Window> App::window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Window>> App::windows() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::shared_ptr<Window>> out;
  for (auto& [_, w] : windows_) out.push_back(w);
  return out;
}

void App::listen(const std::string& event, EventHandler handler) {
  std::lock_guard lock(events_mutex_);
  listeners_.emplace(event, std::move(handler));
}

void App::emit(const std::string& event, const std::string& payload) {
  auto deliver = [this, event, payload] {
    std::vector<EventHandler> handlers;
    {
      std::lock_guard lock(events_mutex_);
      auto [a, b] = listeners_.equal_range(event);
      for (auto it = a; it != b; ++it) handlers.push_back(it->second);
    }
    for (auto& h : handlers) h(payload);
  };
  if (on_main_thread())
    deliver();
  else
    backend_->post(deliver);
}

base::Result<std::shared_ptr<TrayIcon>> App::build_tray(TrayBuilder b) {
  return on_main([&]() -> base::Result<std::shared_ptr<TrayIcon>> {
    if (tray_by_id(b.id)) return base::fail("a tray icon with the id " + b.id + " exists already");
    TraySpec spec{b.id, info_.name, b.tooltip, b.menu, b.icon, b.menu_on_left_click};
    auto made = backend_->create_tray(spec);
    if (!made) return std::move(made).take_error();
    auto tray = std::make_shared<TrayIcon>(*this, b.id);
    tray->on_menu_ = std::move(b.on_menu);
    tray->on_click_ = std::move(b.on_click);
    std::lock_guard lock(windows_mutex_);
    trays_.emplace(b.id, tray);
    return tray;
  });
}

std::shared_ptr<TrayIcon> App::tray_by_id(std::string_view id) const {
  std::lock_guard lock(windows_mutex_);
  auto it = trays_.find(id);
  return it == trays_.end() ? nullptr : it->second;
}

base::Result<void> App::notify(const std::string& title, const std::optional<std::string>& body) {
  return on_main([&] { return backend_->notify(title, body); });
}

namespace {

// The scheme as written before the first ":", compared without regard to case.
bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

base::Result<void> App::open_url(const std::string& url) {
  // The browser gets web addresses only: any other scheme could start any program.
  if (!has_scheme(url, "https") && !has_scheme(url, "http")) return base::fail("only web addresses are opened");
  return on_main([&] { return backend_->open_url(url); });
}

base::Result<void> App::register_deep_link_schemes() {
  for (const auto& scheme : info_.deep_link_schemes) {
    auto done = backend_->register_scheme(scheme);
    if (!done) return done;
  }
  return {};
}

base::Result<void> App::save_window_state(StateFlags flags) {
  return on_main([&]() -> base::Result<void> {
    auto dir = config_dir();
    if (!dir) return base::fail("no configuration directory");
    for (auto& w : windows()) {
      auto place = w->last_place();
      if (!place) continue;
      WindowPlace& kept = kept_places_[w->label()];
      // A maximised or fullscreen window keeps the size it will come back to.
      if (flags.size && !place->maximized && !place->fullscreen) {
        kept.width = place->width;
        kept.height = place->height;
      }
      if (flags.position && !place->maximized && !place->fullscreen) {
        kept.x = place->x;
        kept.y = place->y;
      }
      if (flags.maximized) kept.maximized = place->maximized;
      if (flags.fullscreen) kept.fullscreen = place->fullscreen;
    }
    return write_window_state(*dir / window_state_file, kept_places_);
  });
}

std::optional<std::filesystem::path> App::config_dir() const { return backend_->config_dir(info_.app_id); }

base::Result<std::shared_ptr<CredentialStore>> App::credential_store() {
  return backend_->credential_store(info_.app_id);
}

base::Result<std::shared_ptr<DataProtection>> App::data_protection() { return backend_->data_protection(info_.app_id); }

void App::deliver_deep_links(const std::vector<std::string>& argv) {
  // Only a launch with exactly one argument that parses as a link of one of our schemes carries a deep link.
  if (argv.size() != 2) return;
  auto url = base::Url::parse(argv[1]);
  if (!url) return;
  for (const auto& s : info_.deep_link_schemes) {
    if (s == url->scheme()) {
      // A launch's bytes need not be UTF-8: written with U+FFFD, never thrown on.
      emit("deep-link://new-url", base::to_compact_json(Json::array({argv[1]})));
      return;
    }
  }
}

void App::host_call(const std::string& label, const std::string& document_url, std::string_view call_text,
                    Responder::Sink answer) {
  // Answers reach the backend on the main thread, whichever thread gives them.
  Responder responder([gate = answer_gate_, answer = std::move(answer)](bool ok, Json value) {
    auto give = [answer, ok, value = std::move(value)]() mutable { answer(ok, std::move(value)); };
    {
      std::lock_guard lock(gate->mutex);
      if (gate->backend == nullptr) return;  // the application is gone; so is the page
      if (!gate->backend->is_main_thread()) {
        gate->backend->post(std::move(give));
        return;
      }
    }
    give();
  });
  auto read = read_page_call(call_text);
  if (!read) {
    responder.reject(read.error());
    return;
  }
  auto& [name, payload] = *read;
  auto win = window(label);
  if (!win) {
    responder.reject("command " + name + " came from no window of this application");
    return;
  }
  if (!access_check_) {
    responder.reject("command " + name + " is not allowed: no access table");
    return;
  }
  if (auto refused = access_check_(name, label, document_url)) {
    responder.reject(*refused);
    return;
  }
  Call call{name, std::move(payload), win, this, responder};
  if (!invoke_ || !invoke_(std::move(call))) responder.reject("command " + name + " not found");
}

bool App::host_navigation(const std::string& label, const std::string& url) {
  auto win = window(label);
  if (!win || !win->handlers_.on_navigation) return true;
  return win->handlers_.on_navigation(*win, url);
}

void App::host_new_window(const std::string& label, const std::string& url, const NewWindowFeatures& features) {
  auto win = window(label);
  if (win && win->handlers_.on_new_window) win->handlers_.on_new_window(*win, url, features);
}

std::optional<PageLoad> page_load_of(LoadStage stage, bool& committed) {
  switch (stage) {
    case LoadStage::Started:
    case LoadStage::Failed:
      committed = false;
      return std::nullopt;
    case LoadStage::Committed:
      committed = true;
      return PageLoad::Started;
    case LoadStage::Finished:
      if (!committed) return std::nullopt;
      committed = false;
      return PageLoad::Finished;
  }
  return std::nullopt;
}

void App::host_load(const std::string& label, LoadStage stage, const std::string& url) {
  auto win = window(label);
  if (!win) return;
  auto event = page_load_of(stage, win->load_committed_);
  if (event && win->handlers_.on_page_load) win->handlers_.on_page_load(*win, *event, url);
}

void App::host_title(const std::string& label, const std::string& title) {
  auto win = window(label);
  if (win && win->handlers_.on_title) win->handlers_.on_title(*win, title);
}

bool App::host_close_requested(const std::string& label) {
  auto win = window(label);
  if (!win) return true;
  WindowEvent event{WindowEventKind::CloseRequested};
  for (auto& l : window_listeners_) l(*win, event);
  return !event.close_prevented;
}

void App::host_destroyed(const std::string& label) {
  std::shared_ptr<Window> win;
  bool last = false;
  {
    std::lock_guard lock(windows_mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    win = it->second;
    windows_.erase(it);
    last = windows_.empty();
  }
  WindowEvent event{WindowEventKind::Destroyed};
  for (auto& l : window_listeners_) l(*win, event);
  // As on every desktop framework: the application ends with its last window.
  if (last) exit(0);
}

void App::host_tray_click(const std::string& tray_id) {
  auto tray = tray_by_id(tray_id);
  if (tray && tray->on_click_) tray->on_click_(*this);
}

void App::host_tray_menu(const std::string& tray_id, const std::string& item_id) {
  auto tray = tray_by_id(tray_id);
  if (tray && tray->on_menu_) tray->on_menu_(*this, item_id);
}

void App::host_second_instance(std::vector<std::string> argv, std::string cwd) {
  // The deep-link facility sees the arguments before the application's own handler.
  deliver_deep_links(argv);
  if (second_instance_) second_instance_(*this, std::move(argv), std::move(cwd));
}

std::optional<LocalFile> App::host_local_file(const std::string& path) {
  if (!local_files_) return std::nullopt;
  return local_files_(path);
}

base::Result<std::string> Window::url() const {
  return app_.on_main([&] { return app_.backend().window_url(label_); });
}
base::Result<void> Window::show() const {
  return app_.on_main([&]() -> base::Result<void> {
    Backend& backend = app_.backend();
    if (hidden_ && hidden_place_) (void)backend.restore_place(label_, *hidden_place_);
    auto shown = backend.show(label_);
    if (shown) {
      hidden_ = false;
      hidden_place_.reset();
    }
    return shown;
  });
}
std::optional<WindowPlace> Window::last_place() const {
  // A hidden window is asked nothing: the platform would give its own placement, not where it stood.
  if (hidden_) return hidden_place_;
  auto now = app_.backend().window_place(label_);
  if (!now) return std::nullopt;
  return *now;
}
base::Result<void> Window::hide() const {
  return app_.on_main([&]() -> base::Result<void> {
    Backend& backend = app_.backend();
    const std::optional<WindowPlace> place = last_place();
    auto done = backend.hide(label_);
    if (done) {
      hidden_ = true;
      hidden_place_ = place;
    }
    return done;
  });
}
base::Result<void> Window::minimize() const {
  return app_.on_main([&] { return app_.backend().minimize(label_); });
}
base::Result<void> Window::unminimize() const {
  return app_.on_main([&] { return app_.backend().unminimize(label_); });
}
base::Result<bool> Window::is_minimized() const {
  return app_.on_main([&] { return app_.backend().is_minimized(label_); });
}
base::Result<void> Window::focus() const {
  return app_.on_main([&] { return app_.backend().focus(label_); });
}
base::Result<void> Window::set_title(const std::string& title) const {
  return app_.on_main([&] { return app_.backend().set_title(label_, title); });
}
base::Result<void> Window::navigate(const std::string& url) const {
  return app_.on_main([&] { return app_.backend().navigate(label_, url); });
}
base::Result<void> Window::eval(const std::string& script) const {
  return app_.on_main([&] { return app_.backend().eval(label_, script); });
}
base::Result<void> Window::eval_soon(std::function<std::vector<std::string>()> scripts) const {
  return app_.run_on_main_thread([&app = app_, label = label_, scripts = std::move(scripts)] {
    for (const std::string& text : scripts()) {
      if (!app.window(label)) return;
      (void)app.backend().eval(label, text);
    }
  });
}
base::Result<void> Window::destroy() const {
  return app_.on_main([&] { return app_.backend().destroy_window(label_); });
}

base::Result<void> TrayIcon::set_tooltip(const std::string& text) const {
  return app_.on_main([&] { return app_.backend().tray_set_tooltip(id_, text); });
}
base::Result<void> TrayIcon::set_visible(bool visible) const {
  return app_.on_main([&] { return app_.backend().tray_set_visible(id_, visible); });
}
base::Result<bool> TrayIcon::is_visible() const {
  return app_.on_main([&] { return app_.backend().tray_is_visible(id_); });
}
base::Result<void> TrayIcon::set_item_text(const std::string& item_id, const std::string& text) const {
  return app_.on_main([&] { return app_.backend().tray_set_item_text(id_, item_id, text); });
}

}  // namespace zov::runtime
