#pragma once
// The socket hub: the WebSockets the shell carries for desk pages on a proxy or custom route, by id,
// with each socket's outgoing queue and the abort of its task.
//
// Threads: the commands run on the main thread, close_window_sockets there too (window events),
// remove_socket on a pool thread (the socket task). All take the one table lock, only for the table
// operation; nothing else is locked while it is held, and the router's lock is never held with it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/url.h"
#include "net/net_config.h"
#include "net/ws_event.h"

struct addrinfo;

namespace zov::runtime {
class App;
}  // namespace zov::runtime

namespace zov::net {

class NetRouter;
struct TlsConfig;

inline constexpr std::size_t kMaxSockets = 16;
inline constexpr std::size_t kSendQueueCapacity = 128;
inline constexpr std::size_t kMaxSendBytes = 524288;
inline constexpr std::chrono::milliseconds kConnectDeadline{12000};

inline constexpr std::string_view kInvalidWsUrl = "invalid WebSocket URL";
inline constexpr std::string_view kWssOnly = "WebSocket URL must use wss:// without credentials";
inline constexpr std::string_view kHostNotAllowed = "WebSocket host is not allowed";
inline constexpr std::string_view kInvalidCustomWsUrl = "invalid custom WebSocket URL";
inline constexpr std::string_view kTooManySockets = "too many open tunneled sockets";
inline constexpr std::string_view kFrameTooLarge = "websocket frame too large";
inline constexpr std::string_view kSocketNotOpen = "socket is not open";
inline constexpr std::string_view kOtherWindowsSocket = "socket belongs to another window";
inline constexpr std::string_view kQueueFullOrClosed = "websocket send queue full or closed";

// A bounded first-in-first-out queue of text frames: senders put without waiting, the socket's task
// takes. It counts as closed for the task once no sender is left, and for senders once the task is gone.
class OutQueue {
 public:
  enum class Put { Queued, Full, Closed };
  struct Take {
    std::optional<std::string> frame;
    bool closed = false;  // no frame and no sender left
  };

  explicit OutQueue(std::size_t capacity) : capacity_(capacity) {}

  Put try_put(std::string frame);
  Take try_take();
  // Called, outside the queue's lock, after a frame arrives and when the last sender leaves.
  void set_waker(std::function<void()> waker);
  void drop_receiver();

 private:
  friend class QueueSender;
  void add_sender();
  void drop_sender();

  const std::size_t capacity_;
  std::mutex mutex_;
  std::deque<std::string> frames_;
  std::size_t senders_ = 0;
  bool receiver_ = true;
  std::function<void()> waker_;
};

// The sending end of an OutQueue; copies are further senders.
class QueueSender {
 public:
  explicit QueueSender(std::shared_ptr<OutQueue> queue);
  QueueSender(const QueueSender& other);
  QueueSender& operator=(const QueueSender&) = delete;
  ~QueueSender();
  OutQueue::Put try_put(std::string frame) const { return queue_->try_put(std::move(frame)); }

 private:
  std::shared_ptr<OutQueue> queue_;
};

struct HubSocket {
  std::string owner;  // the label of the window that opened it
  std::shared_ptr<QueueSender> sender;
  std::function<void()> abort;  // stops the task at its next suspension point; any thread
};

// A blocking name lookup in getaddrinfo's form; the list it gives is freed with freeaddrinfo.
using NameLookup =
    std::function<int(const char* node, const char* service, const ::addrinfo* hints, ::addrinfo** found)>;

// Build-time values and the connect deadline; tests shorten the deadline, bring their own trust and
// slow names down.
struct WsOptions {
  // A host name; a test build's may carry ":port", and then only that port is the exchange's.
  std::string main_api_host;
  std::string test_api_host;
  std::chrono::milliseconds connect_deadline = kConnectDeadline;
  // The tunnels' TLS configuration; empty: the one of the process (tunnel_tls_config).
  std::function<base::Result<std::shared_ptr<const TlsConfig>>()> tls_config;
  // Runs on a thread of its own for each name; empty: the system's getaddrinfo.
  NameLookup name_lookup;
};

struct WsHub {
  WsHub() = default;
  explicit WsHub(WsOptions o) : options(std::move(o)) {}

  const WsOptions options{};
  std::atomic<std::uint64_t> last_id{0};
  std::atomic<std::size_t> tasks_running{0};  // socket tasks not yet finished
  std::mutex mutex;
  std::map<std::uint64_t, HubSocket> sockets;
  // The sockets' events on their way to the pages; shared with the takes the main thread has due.
  std::shared_ptr<PageEvents> events = std::make_shared<PageEvents>();
};

// What a new socket task is handed.
struct SocketInputs {
  runtime::App* app = nullptr;
  WsHub* hub = nullptr;
  std::string owner;
  std::uint64_t id = 0;
  std::string url;  // the admitted address, serialized
  NetConfig config;
  std::string route;
  std::shared_ptr<OutQueue> queue;
};

// Starts the socket's task on an I/O loop of its own; returns its abort.
std::function<void()> start_socket_task(SocketInputs inputs);

// An error text; none (the shell does not carry this socket); or the address to connect to.
base::Result<std::optional<base::Url>> admit_ws_url(const WsOptions& options, const NetConfig& config,
                                                    std::string_view url);

// {id, route}, or null when the route in force is not carried by the shell.
base::Result<base::Json> zov_net_ws_open(runtime::App& app, NetRouter& router, WsHub& hub,
                                         const std::string& caller_label, const std::string& url);
base::Result<base::Json> zov_net_ws_send(NetRouter& router, WsHub& hub, const std::string& caller_label,
                                         std::uint64_t id, std::string data);
base::Result<base::Json> zov_net_ws_close(NetRouter& router, WsHub& hub, const std::string& caller_label,
                                          std::uint64_t id);

// Takes every socket of the window out of the table and aborts its task; no event is sent.
void close_window_sockets(WsHub& hub, const std::string& label);
// Takes the entry out, if it is there, without aborting anything (a task that ended by itself).
void remove_socket(WsHub& hub, std::uint64_t id);
// Takes every socket out of the table under its lock, leaving it empty, and ends each one at once:
// no close frame to the server and no event to a page. Used when the route changes under them.
void close_every_socket(WsHub& hub);

}  // namespace zov::net
