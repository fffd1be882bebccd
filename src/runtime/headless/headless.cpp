/*
 * Runs the host without a desktop: windows, trays, notifications and opened addresses are only
 * records in memory. run_loop works through a queue of jobs on one thread, while other threads
 * play the user or the page through methods that hand a job over with sync or post and call the
 * host from there. mutex_ guards the records and the queue, and host callbacks run with it
 * released because the host may call back into this backend. attach must come before run_loop,
 * whose first job already uses the host. A failure set with fail() makes the matching operation
 * return that text instead of doing its work.
 */
#include "runtime/headless/headless.h"

#include <future>

#include "base/encoding.h"
#include "base/json.h"
#include "runtime/data_protection.h"

namespace zov::runtime::headless {

HeadlessBackend::HeadlessBackend(std::optional<std::filesystem::path> config_dir)
    : config_dir_(std::move(config_dir)), store_(std::make_shared<MemoryCredentialStore>()) {}

HeadlessBackend::~HeadlessBackend() = default;

void HeadlessBackend::attach(BackendHost& host) { host_ = &host; }

// Returns a copy, so the text stays good after the lock is released. It takes the lock itself,
// which is why the operations call it before they lock.
std::optional<std::string> HeadlessBackend::failure(Op op) const {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

void HeadlessBackend::fail(Op op, std::string error) {
  std::lock_guard lock(mutex_);
  failures_[op] = std::move(error);
}

void HeadlessBackend::clear_failure(Op op) {
  std::lock_guard lock(mutex_);
  failures_.erase(op);
}

// Applies to one label only, where fail(Op::CreateWindow) would stop the creation of every window.
void HeadlessBackend::fail_window(std::string label, std::string error) {
  std::lock_guard lock(mutex_);
  window_failures_[std::move(label)] = std::move(error);
}

void HeadlessBackend::set_first_instance(bool first) { first_instance_ = first; }
void HeadlessBackend::set_credential_store(std::shared_ptr<CredentialStore> store) { store_ = std::move(store); }
void HeadlessBackend::set_data_protection(std::shared_ptr<DataProtection> p) { protection_ = std::move(p); }
void HeadlessBackend::set_screen(WindowPlace screen) {
  std::lock_guard lock(mutex_);
  screen_ = screen;
}

base::Result<bool> HeadlessBackend::claim_single_instance(const std::string&, const std::vector<std::string>&,
                                                          const std::string&) {
  if (auto f = failure(Op::SingleInstance)) return base::fail(*f);
  return first_instance_;
}

int HeadlessBackend::run_loop() {
  {
    std::lock_guard lock(mutex_);
    main_id_ = std::this_thread::get_id();
    running_ = true;
    // Put at the front so that host_ready runs before jobs posted ahead of the loop. ready_ is set
    // after it returns, so wait_ready means the host has finished starting.
    queue_.push_front([this] {
      host_->host_ready();
      std::lock_guard lock(mutex_);
      ready_ = true;
      cv_.notify_all();
    });
  }
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return !queue_.empty() || quit_code_; });
      // A quit takes effect only when the queue is empty, so jobs accepted earlier still run. With
      // A and B queued and quit_loop(3) called during A, B runs next and then the loop returns 3.
      // The queue does run dry, because post refuses work once a quit is set.
      if (queue_.empty() && quit_code_) break;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, since jobs take it themselves.
    job();
  }
  std::lock_guard lock(mutex_);
  running_ = false;
  // Also wakes wait_ready, so a waiter does not sit out its timeout on a loop that has ended.
  finished_ = true;
  queue_.clear();
  cv_.notify_all();
  return *quit_code_;
}

void HeadlessBackend::quit_loop(int code) {
  std::lock_guard lock(mutex_);
  // The first code wins: quit_loop(1) followed by quit_loop(2) ends with 1. A quit set before the
  // loop starts still lets host_ready run once.
  if (!quit_code_) quit_code_ = code;
  cv_.notify_all();
}

// Jobs posted before run_loop are accepted and wait in the queue. After quit_loop the answer is
// false, even while the loop is still emptying its queue. posted_ counts accepted jobs only.
bool HeadlessBackend::post(std::function<void()> fn) {
  if (failure(Op::Post)) return false;
  std::lock_guard lock(mutex_);
  if (finished_ || quit_code_) return false;
  queue_.push_back(std::move(fn));
  ++posted_;
  cv_.notify_all();
  return true;
}

std::size_t HeadlessBackend::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

// Outside run_loop this is false for every thread, because main_id_ means something only while
// running_ is set.
bool HeadlessBackend::is_main_thread() const {
  std::lock_guard lock(mutex_);
  return running_ && std::this_thread::get_id() == main_id_;
}

bool HeadlessBackend::wait_ready(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The wait ends on ready_ or finished_, but only ready_ gives true. A loop that ended before it
  // was ready therefore gives false at once.
  return cv_.wait_for(lock, timeout, [&] { return ready_ || finished_; }) && ready_;
}

// Runs fn on the loop's thread and returns when it is done, so callers can capture their locals by
// reference. If post refuses, fn does not run and the caller's variables keep their starting
// values. Call it from another thread: on the loop's own thread it would wait for a job that only
// this thread can run.
void HeadlessBackend::sync(std::function<void()> fn) {
  // Shared because std::function needs a copyable callable and a promise can only be moved.
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  if (!post([fn = std::move(fn), done] {
        fn();
        done->set_value();
      }))
    return;
  fut.wait();
}

// Tests the condition on the loop's thread, between jobs, about every 5 ms. The deadline is
// checked after the test, so even a timeout of zero tests once.
bool HeadlessBackend::wait_for(std::function<bool()> pred, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    bool held = false;
    bool ran = false;
    sync([&] {
      ran = true;
      held = pred();
    });
    // ran tells a condition that was false from one that was not tried. When the loop takes no
    // more work, the condition is tested on the calling thread instead.
    if (!ran) held = pred();
    if (held) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<Answer> HeadlessBackend::call(const std::string& label, const std::string& document_url,
                                            const std::string& name, Payload payload,
                                            std::chrono::milliseconds timeout) {
  // Builds the message text a page would send. A call named save with the raw bytes 1, 2, 3
  // becomes {"cmd":"save","raw":"AQID"}, and a JSON payload goes under args instead.
  Json text = {{"cmd", name}};
  if (auto* raw = std::get_if<RawBytes>(&payload))
    text["raw"] = base::base64_encode(raw->bytes);
  else
    text["args"] = std::move(std::get<Json>(payload));
  return call_text(label, document_url, base::to_compact_json(text), timeout);
}

std::optional<Answer> HeadlessBackend::call_text(const std::string& label, const std::string& document_url,
                                                 std::string text, std::chrono::milliseconds timeout) {
  // The host may answer after this job has ended, or after the caller has given up, so the
  // callback shares ownership of the promise. A promise takes one value, so the host must answer a
  // call only once.
  auto answer = std::make_shared<std::promise<Answer>>();
  auto fut = answer->get_future();
  // Everything is captured by value, because on a timeout this method returns before the job has
  // necessarily run.
  bool posted = post([this, label, document_url, text = std::move(text), answer] {
    host_->host_call(label, document_url, text, [answer](bool ok, Json value) {
      answer->set_value(Answer{ok, std::move(value)});
    });
  });
  // A refused job and a late answer both give an empty result. Testing posted first avoids waiting
  // for a job that was not queued.
  if (!posted || fut.wait_for(timeout) != std::future_status::ready) return std::nullopt;
  return fut.get();
}

// Only tells the host. The record keeps its old address until commit_load.
void HeadlessBackend::begin_load(const std::string& label, const std::string& url) {
  sync([&] { host_->host_load(label, LoadStage::Started, url); });
}

void HeadlessBackend::commit_load(const std::string& label, const std::string& url) {
  sync([&] {
    {
      std::lock_guard lock(mutex_);
      // The address is stored before the host hears of the commit, so window_url already gives the
      // new one inside the callback. The inner block releases the lock before that call.
      if (auto* w = find(label)) w->url = url;
    }
    host_->host_load(label, LoadStage::Committed, url);
  });
}

void HeadlessBackend::fail_load(const std::string& label, const std::string& url) {
  sync([&] { host_->host_load(label, LoadStage::Failed, url); });
}

void HeadlessBackend::finish_load(const std::string& label, const std::string& url) {
  sync([&] { host_->host_load(label, LoadStage::Finished, url); });
}

// Stops at the committed stage, which leaves the page still loading until finish_load or fail_load
// is called.
void HeadlessBackend::start_load(const std::string& label, const std::string& url) {
  begin_load(label, url);
  commit_load(label, url);
}

bool HeadlessBackend::request_navigation(const std::string& label, const std::string& url) {
  // Stays false if the loop takes no more work. The host is asked first, without the lock, and the
  // address changes only when it agrees.
  bool allowed = false;
  sync([&] {
    allowed = host_->host_navigation(label, url);
    if (allowed) {
      std::lock_guard lock(mutex_);
      if (auto* w = find(label)) w->url = url;
    }
  });
  return allowed;
}

void HeadlessBackend::request_new_window(const std::string& label, const std::string& url,
                                         const NewWindowFeatures& features) {
  sync([&] { host_->host_new_window(label, url, features); });
}

void HeadlessBackend::page_title(const std::string& label, const std::string& title) {
  sync([&] { host_->host_title(label, title); });
}

bool HeadlessBackend::request_close(const std::string& label) {
  // True from the start, so an unknown label or a loop that has ended reads as refused.
  bool refused = true;
  sync([&] {
    {
      std::lock_guard lock(mutex_);
      if (!find(label)) return;
    }
    refused = !host_->host_close_requested(label);
    if (!refused) {
      {
        std::lock_guard lock(mutex_);
        // The record goes before host_destroyed is called, so the host finds the window already
        // gone. destroy_window keeps the same order.
        windows_.erase(label);
      }
      host_->host_destroyed(label);
    }
  });
  return refused;
}

void HeadlessBackend::launch_second(std::vector<std::string> argv, std::string cwd) {
  sync([&] { host_->host_second_instance(std::move(argv), std::move(cwd)); });
}

void HeadlessBackend::click_tray(const std::string& id) {
  sync([&] { host_->host_tray_click(id); });
}

void HeadlessBackend::choose_menu(const std::string& tray_id, const std::string& item_id) {
  sync([&] { host_->host_tray_menu(tray_id, item_id); });
}

// An empty result means either that the host gave no file or that the job could not run.
std::optional<LocalFile> HeadlessBackend::fetch_local(const std::string& path) {
  std::optional<LocalFile> file;
  sync([&] { file = host_->host_local_file(path); });
  return file;
}

std::vector<WindowRecord> HeadlessBackend::windows() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowRecord> out;
  for (auto& [_, w] : windows_) out.push_back(w);
  // Sorted by creation number, so the result does not depend on how the map orders its labels. The
  // records are copies that can be read without the lock.
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.order < b.order; });
  return out;
}

std::optional<WindowRecord> HeadlessBackend::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::optional<TrayRecord> HeadlessBackend::tray(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return std::nullopt;
  return it->second;
}

std::vector<Notification> HeadlessBackend::notifications() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

std::vector<std::string> HeadlessBackend::opened_urls() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<std::string> HeadlessBackend::registered_schemes() const {
  std::lock_guard lock(mutex_);
  return schemes_;
}

std::optional<int> HeadlessBackend::exit_code() const {
  std::lock_guard lock(mutex_);
  // Empty until the loop has really ended, even if quit_loop has already set a code.
  if (!finished_) return std::nullopt;
  return quit_code_;
}

// The caller must hold mutex_ and must not keep the pointer past it, because the record can be
// erased by another thread afterwards.
WindowRecord* HeadlessBackend::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

base::Result<void> HeadlessBackend::create_window(const WindowSpec& spec) {
  if (auto f = failure(Op::CreateWindow)) return base::fail(*f);
  std::lock_guard lock(mutex_);
  if (auto it = window_failures_.find(spec.label); it != window_failures_.end()) return base::fail(it->second);
  WindowRecord w;
  // Copies just the spec part of the record. The fields that only the record has keep their
  // defaults.
  static_cast<WindowSpec&>(w) = spec;
  w.order = next_order_++;
  if (spec.focused) {
    // A window created with focus takes it from the others, so that one window at most has it. One
    // created without focus leaves them as they are.
    for (auto& [_, other] : windows_) other.focused = false;
    w.focused = true;
  }
  windows_.emplace(spec.label, std::move(w));
  return {};
}

// The steps shared by the window operations: a failure set for op, then the lock, then the lookup,
// then fn. fn runs under the lock, so it must not call a method that locks. The result type is
// taken from fn, so one helper serves results of different types. It stands above its first use
// because an auto return type is known only from the body.
template <class F>
auto HeadlessBackend::with_window(Op op, const std::string& label, F&& fn) {
  using R = decltype(fn(std::declval<WindowRecord&>()));
  if (auto f = failure(op)) return R(base::fail(*f));
  std::lock_guard lock(mutex_);
  WindowRecord* w = find(label);
  if (!w) return R(base::fail("no window labelled " + label));
  return fn(*w);
}

// Like with_window, but the result is fixed to Result<void>. tray_is_visible returns a bool and so
// goes through the same steps itself.
template <class F>
auto HeadlessBackend::with_tray(Op op, const std::string& id, F&& fn) {
  if (auto f = failure(op)) return base::Result<void>(base::fail(*f));
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return base::Result<void>(base::fail("no tray icon " + id));
  return fn(it->second);
}

base::Result<void> HeadlessBackend::destroy_window(const std::string& label) {
  auto gone = with_window(Op::DestroyWindow, label, [&](WindowRecord&) -> base::Result<void> {
    // The lambda leaves its reference unused, as this line ends the record it refers to.
    windows_.erase(label);
    return {};
  });
  // Called once with_window has released the lock, and only if a window was really removed.
  if (gone) host_->host_destroyed(label);
  return gone;
}

base::Result<std::string> HeadlessBackend::window_url(const std::string& label) {
  return with_window(Op::WindowUrl, label, [&](WindowRecord& w) -> base::Result<std::string> { return w.url; });
}
base::Result<void> HeadlessBackend::show(const std::string& label) {
  return with_window(Op::Show, label, [&](WindowRecord& w) -> base::Result<void> {
    w.shown = true;
    return {};
  });
}
base::Result<void> HeadlessBackend::hide(const std::string& label) {
  return with_window(Op::Hide, label, [&](WindowRecord& w) -> base::Result<void> {
    w.shown = false;
    // A hidden window forgets where it stood, so window_place reports the default x and y until a
    // place is set again. The size is kept.
    w.position.reset();
    return {};
  });
}
base::Result<void> HeadlessBackend::minimize(const std::string& label) {
  return with_window(Op::Minimize, label, [&](WindowRecord& w) -> base::Result<void> {
    w.minimized = true;
    return {};
  });
}
base::Result<void> HeadlessBackend::unminimize(const std::string& label) {
  return with_window(Op::Unminimize, label, [&](WindowRecord& w) -> base::Result<void> {
    w.minimized = false;
    return {};
  });
}
base::Result<bool> HeadlessBackend::is_minimized(const std::string& label) {
  return with_window(Op::IsMinimized, label, [&](WindowRecord& w) -> base::Result<bool> { return w.minimized; });
}
base::Result<void> HeadlessBackend::focus(const std::string& label) {
  return with_window(Op::Focus, label, [&](WindowRecord& w) -> base::Result<void> {
    // Clears every window, this one included, so the flag has to be set after the loop.
    for (auto& [_, other] : windows_) other.focused = false;
    w.focused = true;
    return {};
  });
}
base::Result<void> HeadlessBackend::set_title(const std::string& label, const std::string& title) {
  return with_window(Op::SetTitle, label, [&](WindowRecord& w) -> base::Result<void> {
    w.title = title;
    return {};
  });
}
base::Result<void> HeadlessBackend::navigate(const std::string& label, const std::string& url) {
  // Changes the recorded address and nothing else. The host is not asked, and load stages are
  // reported only through begin_load and the methods next to it.
  return with_window(Op::Navigate, label, [&](WindowRecord& w) -> base::Result<void> {
    w.url = url;
    return {};
  });
}
void HeadlessBackend::set_eval_observer(std::function<void(const std::string&, const std::string&)> fn) {
  std::lock_guard lock(mutex_);
  eval_observer_ = std::move(fn);
}

base::Result<void> HeadlessBackend::eval(const std::string& label, const std::string& script) {
  return with_window(Op::Eval, label, [&](WindowRecord& w) -> base::Result<void> {
    // An observer replaces the record: while one is set, evaluated does not grow. It is called
    // with the lock held, so it must not call back into methods that lock.
    if (eval_observer_) {
      eval_observer_(label, script);
      return {};
    }
    w.evaluated.push_back(script);
    return {};
  });
}
base::Result<WindowPlace> HeadlessBackend::window_place(const std::string& label) {
  return with_window(Op::WindowPlace, label, [&](WindowRecord& w) -> base::Result<WindowPlace> {
    // Starts from the defaults of WindowPlace, so a window with no position or size set reports
    // those.
    WindowPlace p;
    if (w.position) p.x = w.position->x, p.y = w.position->y;
    if (w.inner_size) p.width = w.inner_size->width, p.height = w.inner_size->height;
    p.maximized = w.maximized;
    p.fullscreen = w.fullscreen;
    return p;
  });
}

namespace {

// The spec's fields are where the window stands now.
void put_at(WindowRecord& w, const WindowPlace& p) {
  // Callers hold the lock. Position and size are both set here, so window_place afterwards returns
  // the same numbers.
  w.position = Position{p.x, p.y};
  w.inner_size = Size{p.width, p.height};
  w.maximized = p.maximized;
  w.fullscreen = p.fullscreen;
}

}  // namespace

base::Result<void> HeadlessBackend::restore_place(const std::string& label, const WindowPlace& place) {
  return with_window(Op::RestorePlace, label, [&](WindowRecord& w) -> base::Result<void> {
    put_at(w, place);
    return {};
  });
}

void HeadlessBackend::place_window(const std::string& label, const WindowPlace& place) {
  // Moves the window as a user would, on the loop's thread. Failures set for restore_place do not
  // apply, the host is not told, and an unknown label is ignored.
  sync([&] {
    std::lock_guard lock(mutex_);
    if (auto* w = find(label)) put_at(*w, place);
  });
}

bool HeadlessBackend::place_on_screen(const WindowPlace& p) {
  std::lock_guard lock(mutex_);
  // Looks only at the top left corner, with the far edges excluded. On a screen at 0, 0 of 1920 by
  // 1080, the point 1919, 1079 is on it and 1920, 0 is not, whatever the window's size.
  return p.x >= screen_.x && p.y >= screen_.y && p.x < screen_.x + screen_.width && p.y < screen_.y + screen_.height;
}

base::Result<void> HeadlessBackend::create_tray(const TraySpec& spec) {
  if (auto f = failure(Op::CreateTray)) return base::fail(*f);
  std::lock_guard lock(mutex_);
  // Plain assignment, so a second tray with the same id replaces the first.
  trays_[spec.id] = TrayRecord{spec.id, spec.tooltip, spec.menu, false, spec.icon.has_value(), spec.menu_on_left_click};
  return {};
}

base::Result<void> HeadlessBackend::tray_set_tooltip(const std::string& id, const std::string& text) {
  return with_tray(Op::TraySetTooltip, id, [&](TrayRecord& t) -> base::Result<void> {
    t.tooltip = text;
    return {};
  });
}
base::Result<void> HeadlessBackend::tray_set_visible(const std::string& id, bool visible) {
  return with_tray(Op::TraySetVisible, id, [&](TrayRecord& t) -> base::Result<void> {
    t.visible = visible;
    return {};
  });
}
base::Result<bool> HeadlessBackend::tray_is_visible(const std::string& id) {
  if (auto f = failure(Op::TrayIsVisible)) return base::fail(*f);
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end()) return base::fail("no tray icon " + id);
  return it->second.visible;
}
base::Result<void> HeadlessBackend::tray_set_item_text(const std::string& id, const std::string& item,
                                                       const std::string& text) {
  return with_tray(Op::TraySetItemText, id, [&](TrayRecord& t) -> base::Result<void> {
    for (auto& m : t.menu) {
      if (m.id == item) {
        m.text = text;
        // Stops at the first item with this id. If none matches, the menu is unchanged and the
        // call fails.
        return {};
      }
    }
    return base::fail("no menu item " + item);
  });
}

base::Result<void> HeadlessBackend::notify(const std::string& title, const std::optional<std::string>& body) {
  // A set failure returns before anything is stored, so notifications() lists only the calls that
  // succeeded. open_url and register_scheme work the same way.
  if (auto f = failure(Op::Notify)) return base::fail(*f);
  std::lock_guard lock(mutex_);
  notes_.push_back({title, body});
  return {};
}

base::Result<void> HeadlessBackend::open_url(const std::string& url) {
  if (auto f = failure(Op::OpenUrl)) return base::fail(*f);
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  return {};
}

base::Result<void> HeadlessBackend::register_scheme(const std::string& scheme) {
  if (auto f = failure(Op::RegisterScheme)) return base::fail(*f);
  std::lock_guard lock(mutex_);
  schemes_.push_back(scheme);
  return {};
}

std::optional<std::filesystem::path> HeadlessBackend::config_dir(const std::string&) { return config_dir_; }

base::Result<std::shared_ptr<CredentialStore>> HeadlessBackend::credential_store(const std::string&) {
  if (auto f = failure(Op::CredentialStore)) return base::fail(*f);
  return store_;
}

base::Result<std::shared_ptr<DataProtection>> HeadlessBackend::data_protection(const std::string& app_id) {
  if (auto f = failure(Op::DataProtection)) return base::fail(*f);
  // The lock keeps two threads from each making their own protection object.
  std::lock_guard lock(mutex_);
  // As on the desktop: sealed with a key kept in this backend's credential store.
  if (!protection_) protection_ = std::make_shared<KeyedDataProtection>(store_, app_id + ".protect", "network");
  return protection_;
}

base::Result<std::optional<std::string>> MemoryCredentialStore::read(const std::string& service,
                                                                     const std::string& user) {
  std::lock_guard lock(mutex_);
  // The key is the pair, not the joined text, so service "a" with user "bc" stays apart from "ab"
  // with "c".
  auto it = entries_.find({service, user});
  // A missing entry is a success with an empty value, not an error.
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

base::Result<void> MemoryCredentialStore::write(const std::string& service, const std::string& user,
                                                const std::string& secret) {
  std::lock_guard lock(mutex_);
  // Replaces any secret already kept for the pair.
  entries_[{service, user}] = secret;
  return {};
}

base::Result<void> MemoryCredentialStore::remove(const std::string& service, const std::string& user) {
  std::lock_guard lock(mutex_);
  // Removing a pair that is not there succeeds as well.
  entries_.erase({service, user});
  return {};
}

// Returns a copy taken under the lock, so later writes do not show in it.
std::map<std::pair<std::string, std::string>, std::string> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

}  // namespace zov::runtime::headless
