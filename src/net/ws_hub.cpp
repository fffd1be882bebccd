/*
 * Carries page-opened WebSockets as entries in a locked table, each tied by a bounded queue to a
 * task that does the network work. Opening checks the address against the route in force, then
 * starts the task and stores its sender and abort under a new id. Sending copies the sender out
 * under the table lock and puts the frame after releasing it. An entry leaves either through an
 * abort, which silences the task, or through remove_socket when the task ends by itself.
 */
#include "net/ws_hub.h"

#include <charconv>
#include <utility>
#include <vector>

#include "base/text.h"
#include "net/route.h"
#include "net/router.h"

namespace zov::net {

// Closed is tested before Full, so a queue whose task is gone never looks merely busy. With a
// capacity of 128, the 129th untaken frame is refused, not waited for.
OutQueue::Put OutQueue::try_put(std::string frame) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (!receiver_) return Put::Closed;
    if (frames_.size() >= capacity_) return Put::Full;
    frames_.push_back(std::move(frame));
    // Copied under the lock but called after it: the mutex is not recursive, so a waker that took
    // from this queue at once would deadlock.
    wake = waker_;
  }
  if (wake) wake();
  return Put::Queued;
}

OutQueue::Take OutQueue::try_take() {
  std::lock_guard lock(mutex_);
  Take took;
  if (!frames_.empty()) {
    took.frame = std::move(frames_.front());
    frames_.pop_front();
  } else {
    // Closed is reported only once the queue is empty, so frames put before the last sender left
    // are still taken first.
    took.closed = senders_ == 0;
  }
  return took;
}

// Frames already waiting do not ring a newly set waker; the task has to look for them itself when
// it opens.
void OutQueue::set_waker(std::function<void()> waker) {
  std::lock_guard lock(mutex_);
  waker_ = std::move(waker);
}

void OutQueue::drop_receiver() {
  std::lock_guard lock(mutex_);
  receiver_ = false;
  frames_.clear();
  // Releases what the waker captured, here the task's loop, and keeps a later sender's departure
  // from ringing.
  waker_ = nullptr;
}

void OutQueue::add_sender() {
  std::lock_guard lock(mutex_);
  ++senders_;
}

void OutQueue::drop_sender() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    // Only the step from 1 to 0 rings. If a send holds a copy while the table's sender goes, the
    // count falls from 2 to 1 and the copy's end does the waking.
    if (--senders_ == 0) wake = waker_;
  }
  if (wake) wake();
}

QueueSender::QueueSender(std::shared_ptr<OutQueue> queue) : queue_(std::move(queue)) { queue_->add_sender(); }
QueueSender::QueueSender(const QueueSender& other) : queue_(other.queue_) { queue_->add_sender(); }
QueueSender::~QueueSender() { queue_->drop_sender(); }

namespace {

constexpr std::uint16_t kWssPort = 443;

// The setting's host name matches the URL's byte for byte (the parser lower-cased the URL's); a port
// written in the setting must be the URL's port too, and without one any port is the exchange's.
bool is_api_host(std::string_view setting, const base::Url& url) {
  std::string_view name = setting;
  std::optional<std::uint16_t> port;
  const std::size_t colon = setting.rfind(':');
  const std::size_t bracket = setting.rfind(']');
  // A colon counts as a port separator only after any closing bracket: "[::1]" has no port,
  // "[::1]:8443" has port 8443.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || bracket < colon)) {
    const std::string_view digits = setting.substr(colon + 1);
    std::uint16_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Trailing characters, an empty port and one over 65535 make the whole setting match nothing.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return false;
    name = setting.substr(0, colon);
    port = value;
  }
  if (name.empty() || name != url.hostname()) return false;
  // A URL that names no port counts as 443, so a setting ending in ":443" matches it.
  return !port || *port == url.port_number().value_or(kWssPort);
}

bool is_exchange_host(const WsOptions& options, const base::Url& url) {
  return is_api_host(options.main_api_host, url) || is_api_host(options.test_api_host, url);
}

// Aborts first, so a task woken by its queue closing finds itself aborted and sends nothing.
void abort_all(std::vector<HubSocket>& taken) {
  for (auto& socket : taken) {
    if (socket.abort) socket.abort();
  }
  taken.clear();
}

}  // namespace

// An empty optional is a success meaning the shell does not carry this socket. The proxy modes
// keep the page's own address; custom mode replaces an exchange address with the configured one.
base::Result<std::optional<base::Url>> admit_ws_url(const WsOptions& options, const NetConfig& config,
                                                    std::string_view url) {
  using Admitted = std::optional<base::Url>;
  auto parsed = base::Url::parse(base::trim_white_space(url));
  if (!parsed) return base::fail(std::string(kInvalidWsUrl));
  if (parsed->scheme() != "wss" || parsed->has_credentials()) return base::fail(std::string(kWssOnly));
  const bool exchange = is_exchange_host(options, *parsed);
  if (config.mode == kModeHttp || config.mode == kModeSocks5) {
    if (!exchange) return base::fail(std::string(kHostNotAllowed));
    // Built only to report a bad proxy setting before a task starts; the URL itself is dropped.
    if (auto proxy = proxy_url_of(config); !proxy) return std::move(proxy).take_error();
    return Admitted(std::move(parsed).value());
  }
  if (config.mode == kModeCustom) {
    if (config.custom_ws_url.empty()) return Admitted();
    auto custom = base::Url::parse(config.custom_ws_url);
    if (!custom) return base::fail(std::string(kInvalidCustomWsUrl));
    if (exchange || parsed->href() == custom->href()) return Admitted(std::move(custom).value());
    return base::fail(std::string(kHostNotAllowed));
  }
  return Admitted();
}

base::Result<base::Json> zov_net_ws_open(runtime::App& app, NetRouter& router, WsHub& hub,
                                         const std::string& caller_label, const std::string& url) {
  if (auto ok = desk_only(router, caller_label); !ok) return std::move(ok).take_error();
  // One copy serves the admission, the route label and the task, so all three agree on the route.
  NetConfig config = current_net_config(router);
  auto admitted = admit_ws_url(hub.options, config, url);
  if (!admitted) return std::move(admitted).take_error();
  if (!*admitted) return base::Json(nullptr);
  std::string route = route_label(config, router.options().api_host);
  const std::uint64_t id = hub.last_id.fetch_add(1) + 1;
  auto queue = std::make_shared<OutQueue>(kSendQueueCapacity);
  // The page keys its sockets by this answer: none of the socket's events may reach it first. The
  // answer is given on the main thread before it takes any event, and the settle lets the page finish
  // with the answer before the socket's first event script runs. (A refused open settles for nothing.)
  (void)hub.events->settle(app, caller_label);
  {
    std::lock_guard lock(hub.mutex);
    if (hub.sockets.size() >= kMaxSockets) return base::fail(std::string(kTooManySockets));
    // The sender is counted before the task starts; with none, the task's first take would report
    // the queue closed.
    HubSocket socket{caller_label, std::make_shared<QueueSender>(queue), {}};
    // Started with the table lock held: a task that fails at once waits in remove_socket until its
    // entry is stored, so no dead entry stays behind.
    socket.abort = start_socket_task(
        SocketInputs{&app, &hub, caller_label, id, (*admitted)->href(), std::move(config), route, std::move(queue)});
    hub.sockets.emplace(id, std::move(socket));
  }
  base::Json reply = base::Json::object();
  reply["id"] = id;
  reply["route"] = std::move(route);
  return reply;
}

base::Result<base::Json> zov_net_ws_send(NetRouter& router, WsHub& hub, const std::string& caller_label,
                                         std::uint64_t id, std::string data) {
  if (auto ok = desk_only(router, caller_label); !ok) return std::move(ok).take_error();
  if (data.size() > kMaxSendBytes) return base::fail(std::string(kFrameTooLarge));
  std::optional<QueueSender> sender;
  {
    std::lock_guard lock(hub.mutex);
    auto it = hub.sockets.find(id);
    if (it == hub.sockets.end()) return base::fail(std::string(kSocketNotOpen));
    if (it->second.owner != caller_label) return base::fail(std::string(kOtherWindowsSocket));
    sender.emplace(*it->second.sender);
  }
  if (sender->try_put(std::move(data)) != OutQueue::Put::Queued) return base::fail(std::string(kQueueFullOrClosed));
  return base::Json(nullptr);
}

// An unknown id or another window's socket also answers null, so closing twice is harmless.
base::Result<base::Json> zov_net_ws_close(NetRouter& router, WsHub& hub, const std::string& caller_label,
                                          std::uint64_t id) {
  if (auto ok = desk_only(router, caller_label); !ok) return std::move(ok).take_error();
  std::vector<HubSocket> taken;
  {
    std::lock_guard lock(hub.mutex);
    auto it = hub.sockets.find(id);
    if (it != hub.sockets.end() && it->second.owner == caller_label) {
      taken.push_back(std::move(it->second));
      hub.sockets.erase(it);
    }
    abort_all(taken);
  }
  return base::Json(nullptr);
}

void close_window_sockets(WsHub& hub, const std::string& label) {
  std::vector<HubSocket> taken;
  std::lock_guard lock(hub.mutex);
  for (auto it = hub.sockets.begin(); it != hub.sockets.end();) {
    if (it->second.owner == label) {
      taken.push_back(std::move(it->second));
      it = hub.sockets.erase(it);
    } else {
      ++it;
    }
  }
  abort_all(taken);
}

void remove_socket(WsHub& hub, std::uint64_t id) {
  // Declared before the lock and so destroyed after it is released: the sender and the abort go
  // without the table held.
  std::optional<HubSocket> taken;
  std::lock_guard lock(hub.mutex);
  auto it = hub.sockets.find(id);
  // An abort may have taken the entry out already.
  if (it == hub.sockets.end()) return;
  taken.emplace(std::move(it->second));
  hub.sockets.erase(it);
}

void close_every_socket(WsHub& hub) {
  std::vector<HubSocket> taken;
  std::lock_guard lock(hub.mutex);
  // The moved-from entries stay in the map until the clear; holding the lock throughout keeps
  // others from finding one without a sender.
  for (auto& [id, socket] : hub.sockets) taken.push_back(std::move(socket));
  hub.sockets.clear();
  abort_all(taken);
}

}  // namespace zov::net
