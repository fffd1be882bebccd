// The one file that speaks Asio, OpenSSL and Beast for the socket hub: the tunnels' TLS configuration,
// the TCP connection, the SOCKS5 and HTTP CONNECT exchanges, TLS and the WebSocket handshake, and the
// socket task that carries frames both ways and tells the page.
#include "net/ws_tunnel.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/encoding.h"
#include "base/text.h"
#include "base/url.h"
#include "net/http_client.h"
#include "net/route.h"
#include "net/tunnel_replies.h"
#include "net/ws_event.h"
#include "net/ws_hub.h"
#include "runtime/async.h"

namespace zov::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct TlsConfig {
  // Streams take the context by non-const reference; it is never changed after it is built.
  mutable ssl::context context{ssl::context::tls_client};
};

namespace {

constexpr std::uintmax_t kMaxTrustFileBytes = 16 * 1024 * 1024;
constexpr std::size_t kMaxTrustDirEntries = 4096;
constexpr std::size_t kMaxMessageBytes = 64 * 1024 * 1024;
constexpr std::uint64_t kMaxFrameBytes = 16 * 1024 * 1024;
// After the server's close frame the page is told at once; the closing handshake gets this long.
constexpr std::chrono::seconds kCloseTeardown{2};
constexpr std::size_t kBufferBytes = 128 * 1024;
constexpr std::uint16_t kDefaultPort = 443;
constexpr std::uint16_t kAbnormalClose = 1006;

constexpr std::string_view kMissingHost = "missing WebSocket host";
constexpr std::string_view kSocksHostLength = "target host length invalid for SOCKS5";
constexpr std::string_view kSocksCredentialsTooLong = "SOCKS5 credentials too long";
constexpr std::string_view kTcpConnectPrefix = "tcp connect error: ";
constexpr std::string_view kHandshakePrefix = "websocket handshake error: ";
constexpr std::string_view kSubprotocolChosen = "the server chose a subprotocol that was not offered";

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Every certificate of one PEM file (a regular file of bounded size) goes into the store.
// Read by the shell's own reader, whose descriptor no child inherits (OpenSSL's file BIO opens
// without close-on-exec).
std::size_t add_pem_file(X509_STORE* store, const std::filesystem::path& path) {
  const auto text = base::read_file_bounded(path, kMaxTrustFileBytes);
  if (!text || text->empty()) return 0;
  BIO* bio = BIO_new_mem_buf(text->data(), static_cast<int>(text->size()));
  if (bio == nullptr) return 0;
  std::size_t added = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
    X509_free(cert);
  }
  BIO_free(bio);
  ERR_clear_error();
  return added;
}

std::size_t add_pem_dirs(X509_STORE* store, const std::string& dirs) {
  std::size_t added = 0;
  std::size_t seen = 0;
  std::size_t begin = 0;
  while (begin <= dirs.size()) {
    std::size_t end = dirs.find(':', begin);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(begin, end - begin);
    begin = end + 1;
    std::error_code ec;
    if (dir.empty() || !std::filesystem::is_directory(dir, ec)) continue;
    for (std::filesystem::directory_iterator it(dir, ec), last; !ec && it != last && seen < kMaxTrustDirEntries;
         it.increment(ec), ++seen) {
      added += add_pem_file(store, it->path());
    }
  }
  return added;
}

class FrameLimitCategory : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "zov.websocket"; }
  std::string message(int) const override { return "The WebSocket frame exceeded the locally configured limit"; }
};

error_code frame_too_large() {
  static const FrameLimitCategory category;
  return {1, category};
}

// Follows the frame headers in the bytes the server sends, after the handshake's answer (up to its
// blank line): false once a header announces a payload over the frame limit. Server frames are
// unmasked, but a mask is skipped all the same; Beast refuses it afterwards.
class FrameLimit {
 public:
  bool pass(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n && !over_;) {
      switch (state_) {
        case State::Answer:
          tail_ = (tail_ << 8) | p[i++];
          if ((tail_ & 0xffffffffu) == 0x0d0a0d0au) state_ = State::First;
          break;
        case State::First:
          ++i;
          state_ = State::Second;
          break;
        case State::Second: {
          const unsigned char b = p[i++];
          masked_ = (b & 0x80) != 0;
          length_ = b & 0x7f;
          if (length_ >= 126) {
            need_ = length_ == 126 ? 2 : 8;
            length_ = 0;
            state_ = State::Length;
          } else {
            header_done();
          }
          break;
        }
        case State::Length:
          length_ = (length_ << 8) | p[i++];
          if (--need_ == 0) header_done();
          break;
        case State::Mask:
          ++i;
          if (--need_ == 0) state_ = length_ > 0 ? State::Payload : State::First;
          break;
        case State::Payload: {
          const std::uint64_t take = std::min<std::uint64_t>(length_, n - i);
          i += take;
          length_ -= take;
          if (length_ == 0) state_ = State::First;
          break;
        }
      }
    }
    return !over_;
  }

 private:
  enum class State { Answer, First, Second, Length, Mask, Payload };

  void header_done() {
    if (length_ > kMaxFrameBytes) {
      over_ = true;
    } else if (masked_) {
      need_ = 4;
      state_ = State::Mask;
    } else {
      state_ = length_ > 0 ? State::Payload : State::First;
    }
  }

  State state_ = State::Answer;
  std::uint32_t tail_ = 0;
  std::uint64_t length_ = 0;  // of the header being read, then what is left of the payload
  unsigned need_ = 0;
  bool masked_ = false;
  bool over_ = false;
};

// The layer between TLS and Beast that holds the frame limit: a read that brings a header over the
// limit fails, and the socket ends as on any read error. Writes pass untouched.
template <class Next>
class FrameGuard {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  template <class... Args>
  explicit FrameGuard(Args&&... args) : next_(std::forward<Args>(args)...) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  Next& next_layer() noexcept { return next_; }
  const Next& next_layer() const noexcept { return next_; }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return next_.async_write_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(error_code, std::size_t)>(ReadOp<Buffers>{this, buffers}, token, next_);
  }

 private:
  template <class Buffers>
  struct ReadOp {
    FrameGuard* guard;
    Buffers buffers;
    bool started = false;

    template <class Self>
    void operator()(Self& self, error_code ec = {}, std::size_t n = 0) {
      if (!started) {
        started = true;
        guard->next_.async_read_some(buffers, std::move(self));
        return;
      }
      if (!ec && !guard->seen(buffers, n)) ec = frame_too_large();
      self.complete(ec, n);
    }
  };

  template <class Buffers>
  bool seen(const Buffers& buffers, std::size_t n) {
    for (auto it = asio::buffer_sequence_begin(buffers); n > 0 && it != asio::buffer_sequence_end(buffers); ++it) {
      const asio::mutable_buffer b = *it;
      const std::size_t part = std::min(n, b.size());
      if (!limit_.pass(static_cast<const unsigned char*>(b.data()), part)) return false;
      n -= part;
    }
    return true;
  }

  Next next_;
  FrameLimit limit_;
};

// Beast's closing handshake goes on to the TLS layer below the guard.
template <class Next, class Handler>
void async_teardown(beast::role_type role, FrameGuard<Next>& stream, Handler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

template <class Next>
void teardown(beast::role_type role, FrameGuard<Next>& stream, error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

using Executor = asio::io_context::executor_type;
// The tunnel's TCP connection. A proxy that leaves Nagle on holds the rest of a large message until
// our acknowledgement, which the kernel delays by up to 40 ms; through a proxy every read therefore
// asks for acknowledgements at once. Linux leaves that mode after a few segments or a write of ours,
// so it is asked again before each read (the TLS layer's reads included). Straight to the server it is
// not asked: an acknowledgement for every small message costs more than it saves there.
class TunnelSocket {
 public:
  using executor_type = tcp::socket::executor_type;
  using next_layer_type = tcp::socket;
  using lowest_layer_type = tcp::socket::lowest_layer_type;

  explicit TunnelSocket(const executor_type& ex) : socket_(ex) {}

  executor_type get_executor() noexcept { return socket_.get_executor(); }
  tcp::socket& next_layer() noexcept { return socket_; }
  lowest_layer_type& lowest_layer() noexcept { return socket_.lowest_layer(); }
  const lowest_layer_type& lowest_layer() const noexcept { return socket_.lowest_layer(); }
  void ack_at_once(bool on) { ack_at_once_ = on; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
#ifdef TCP_QUICKACK
    if (ack_at_once_) {
      const int on = 1;
      (void)::setsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
#endif
    return socket_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return socket_.async_write_some(buffers, std::forward<Token>(token));
  }

 private:
  tcp::socket socket_;
  bool ack_at_once_ = false;
};

// Beast's closing handshake ends on the TCP socket itself.
template <class Handler>
void async_teardown(beast::role_type role, TunnelSocket& socket, Handler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}

inline void teardown(beast::role_type role, TunnelSocket& socket, error_code& ec) {
  using beast::websocket::teardown;
  teardown(role, socket.next_layer(), ec);
}

using TlsStream = ssl::stream<TunnelSocket>;
using WsStream = websocket::stream<FrameGuard<TlsStream>>;

// One name lookup, on a thread of its own so that a slow name holds up no other socket and the deadline
// can leave it behind. The thread never touches Asio: it leaves its answer here and rings the bell,
// an eventfd, unless the socket stopped waiting (bell -1) before.
struct LookupState {
  std::mutex mutex;
  int bell = -1;
  int status = 0;
  int error = 0;  // errno, for EAI_SYSTEM
  std::vector<tcp::endpoint> found;
};

void run_lookup(const std::shared_ptr<LookupState>& state, const NameLookup& lookup, const std::string& host,
                const std::string& service) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  errno = 0;
  const int status = lookup ? lookup(host.c_str(), service.c_str(), &hints, &list)
                            : ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  const int error = errno;
  std::vector<tcp::endpoint> found;
  for (const addrinfo* a = status == 0 ? list : nullptr; a != nullptr; a = a->ai_next) {
    if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_in6)) continue;
    tcp::endpoint endpoint;
    std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
    found.push_back(endpoint);
  }
  if (list != nullptr) ::freeaddrinfo(list);
  std::lock_guard lock(state->mutex);
  state->status = status;
  state->error = error;
  state->found = std::move(found);
  if (state->bell >= 0) {
    const std::uint64_t one = 1;
    (void)!::write(state->bell, &one, sizeof one);
  }
}

// The socket's side of a lookup under way: the bell it waits on. Stops the thread ringing it before
// the descriptor closes.
struct LookupWait {
  LookupWait(std::shared_ptr<LookupState> s, const Executor& ex, int fd) : state(std::move(s)), bell(ex, fd) {}
  ~LookupWait() {
    std::lock_guard lock(state->mutex);
    state->bell = -1;
  }
  std::shared_ptr<LookupState> state;
  asio::posix::stream_descriptor bell;
};

std::string lookup_error(int status, int error) {
  if (status == EAI_SYSTEM) return std::strerror(error != 0 ? error : EIO);
  return ::gai_strerror(status);
}

auto with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

base::Error io_failure(std::string_view prefix, const error_code& ec) {
  return base::fail(std::string(prefix) + ec.message());
}

std::string unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

asio::awaitable<error_code> read_exact(tcp::socket& socket, void* data, std::size_t n) {
  error_code ec;
  co_await asio::async_read(socket, asio::buffer(data, n), with(ec));
  co_return ec;
}

asio::awaitable<error_code> write_all(tcp::socket& socket, const std::string& bytes) {
  error_code ec;
  co_await asio::async_write(socket, asio::buffer(bytes), with(ec));
  co_return ec;
}

std::string port_bytes(std::uint16_t port) {
  return std::string{static_cast<char>(port >> 8), static_cast<char>(port & 0xff)};
}

asio::awaitable<base::Result<void>> socks5_exchange(tcp::socket& socket, const NetConfig& config,
                                                    const std::string& host, std::uint16_t port) {
  const bool credentials = !config.username.empty() || !config.password.empty();
  unsigned char reply[18];
  // Locals, not temporaries, go into co_await expressions (GCC 12 mishandles the latter's lifetime).
  const std::string greeting = credentials ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  if (auto ec = co_await write_all(socket, greeting)) co_return io_failure("socks5 greeting write: ", ec);
  if (auto ec = co_await read_exact(socket, reply, 2)) co_return io_failure("socks5 greeting read: ", ec);
  auto password = read_socks5_method_choice(reply[0], reply[1], credentials);
  if (!password) co_return std::move(password).take_error();
  if (*password) {
    std::string auth = "\x01";
    auth += static_cast<char>(config.username.size());
    auth += config.username;
    auth += static_cast<char>(config.password.size());
    auth += config.password;
    if (auto ec = co_await write_all(socket, auth)) co_return io_failure("socks5 auth write: ", ec);
    if (auto ec = co_await read_exact(socket, reply, 2)) co_return io_failure("socks5 auth read: ", ec);
    if (auto accepted = read_socks5_auth_reply(reply[1]); !accepted) co_return accepted;
  }
  std::string request("\x05\x01\x00\x03", 4);
  request += static_cast<char>(host.size());
  request += host;
  request += port_bytes(port);
  if (auto ec = co_await write_all(socket, request)) co_return io_failure("socks5 connect write: ", ec);
  if (auto ec = co_await read_exact(socket, reply, 4)) co_return io_failure("socks5 connect read: ", ec);
  auto bound = read_socks5_connect_reply(reply[0], reply[1], reply[3]);
  if (!bound) co_return std::move(bound).take_error();
  switch (*bound) {
    case Socks5Bound::ipv4:
      if (auto ec = co_await read_exact(socket, reply, 6)) co_return io_failure("socks5 ipv4 drain: ", ec);
      break;
    case Socks5Bound::name: {
      if (auto ec = co_await read_exact(socket, reply, 1)) co_return io_failure("socks5 domain len: ", ec);
      std::string name(static_cast<std::size_t>(reply[0]) + 2, '\0');
      if (auto ec = co_await read_exact(socket, name.data(), name.size())) {
        co_return io_failure("socks5 domain drain: ", ec);
      }
      break;
    }
    case Socks5Bound::ipv6:
      if (auto ec = co_await read_exact(socket, reply, 18)) co_return io_failure("socks5 ipv6 drain: ", ec);
      break;
  }
  co_return base::Result<void>();
}

asio::awaitable<base::Result<void>> http_connect_exchange(tcp::socket& socket, const NetConfig& config,
                                                          const std::string& host, std::uint16_t port) {
  const std::string authority = host + ":" + std::to_string(port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!config.username.empty() || !config.password.empty()) {
    request += "Proxy-Authorization: Basic " + base::base64_encode(config.username + ":" + config.password) + "\r\n";
  }
  request += "\r\n";
  if (auto ec = co_await write_all(socket, request)) co_return io_failure("http proxy write: ", ec);
  // One byte at a time: what follows the blank line is the tunnel's, and stays in the stream.
  std::string answer;
  answer.reserve(256);
  for (;;) {
    char byte = 0;
    if (auto ec = co_await read_exact(socket, &byte, 1)) co_return io_failure("http proxy read: ", ec);
    answer.push_back(byte);
    auto complete = http_connect_answer_complete(answer);
    if (!complete) co_return std::move(complete).take_error();
    if (*complete) break;
  }
  co_return read_http_connect_answer(answer);
}

// Rebuilds the upgrade request with exactly these lines, in this order.
void plain_upgrade_request(websocket::request_type& req) {
  const std::string host(req[http::field::host]);
  const std::string key(req[http::field::sec_websocket_key]);
  req.clear();
  req.set(http::field::host, host);
  req.set(http::field::connection, "Upgrade");
  req.set(http::field::upgrade, "websocket");
  req.set(http::field::sec_websocket_version, "13");
  req.set(http::field::sec_websocket_key, key);
}

// Counts a socket task in its hub from the moment it is started, before its loop has made it, until
// the last of the task and its unrun start are gone: a hub is not to go while either may still run.
class RunningMark {
 public:
  explicit RunningMark(WsHub& hub) : hub_(hub) { hub_.tasks_running.fetch_add(1); }
  ~RunningMark() { hub_.tasks_running.fetch_sub(1); }
  RunningMark(const RunningMark&) = delete;
  RunningMark& operator=(const RunningMark&) = delete;

 private:
  WsHub& hub_;
};

// What other threads hold of a socket task: it lives on its loop, and is reached only by posts there.
struct TaskHandle {
  std::atomic<bool> aborted{false};
  std::weak_ptr<class SocketTask> task;  // set by the task's first step; read on its loop only
};

class SocketTask : public std::enable_shared_from_this<SocketTask> {
 public:
  SocketTask(SocketInputs inputs, asio::io_context& io, std::shared_ptr<TaskHandle> handle,
             std::shared_ptr<const RunningMark> running)
      : in_(std::move(inputs)),
        handle_(std::move(handle)),
        running_(std::move(running)),
        ex_(io.get_executor()),
        deadline_(ex_) {}

  void start(const std::shared_ptr<runtime::OwnLoop>& loop) {
    handle_->task = weak_from_this();
    std::weak_ptr<SocketTask> weak = weak_from_this();
    in_.queue->set_waker([loop, weak] {
      (void)loop->post([weak] {
        if (auto task = weak.lock()) task->write_next();
      });
    });
    asio::co_spawn(ex_, run(shared_from_this()), asio::detached);
  }

  // From any thread.
  static void abort(const std::shared_ptr<TaskHandle>& handle, runtime::OwnLoop& loop) {
    handle->aborted = true;
    (void)loop.post([handle] {
      if (auto task = handle->task.lock()) task->drop();
    });
  }

 private:
  enum class Phase { Preparing, Connecting, Open };

  static asio::awaitable<void> run(std::shared_ptr<SocketTask> self) { co_await self->body(); }

  asio::awaitable<void> body() {
    const auto& provider = in_.hub->options.tls_config;
    base::Result<std::shared_ptr<const TlsConfig>> tls = provider ? provider() : tunnel_tls_config();
    if (aborted()) co_return;
    if (!tls) co_return fail_before_open(tls.error(), std::string(kTlsConfigError));
    tls_ = *tls;
    stream_.emplace(ex_, tls_->context);

    phase_ = Phase::Connecting;
    deadline_.expires_after(in_.hub->options.connect_deadline);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec || self->phase_ != Phase::Connecting) return;
      self->timed_out_ = true;
      self->drop();
    });
    base::Result<void> connected = co_await connect_socket();
    phase_ = Phase::Open;
    deadline_.cancel();
    if (aborted()) co_return;
    // Checked after the attempt whatever it gave: a name found late does not outlive the deadline.
    if (timed_out_) co_return fail_before_open(std::string(kConnectTimeout), std::string(kConnectTimeout));
    if (!connected) co_return fail_before_open(connected.error(), connected.error());

    if (!emit({WsEvent::Kind::Open, in_.id, in_.route, 0})) {
      in_.queue->drop_receiver();
      remove_socket(*in_.hub, in_.id);
      drop();
      co_return;
    }
    code_ = 1000;
    reason_.clear();
    writing_open_ = true;
    write_next();  // what the page queued while connecting
    co_await reader();
  }

  void fail_before_open(const std::string& message, const std::string& reason) {
    in_.queue->drop_receiver();
    emit({WsEvent::Kind::Error, in_.id, message, 0});
    emit({WsEvent::Kind::Close, in_.id, reason, kAbnormalClose});
    remove_socket(*in_.hub, in_.id);
    drop();
  }

  bool aborted() const { return handle_->aborted; }
  bool emit(const WsEvent& event) { return !aborted() && emit_ws_event(*in_.app, *in_.hub->events, in_.owner, event); }

  bool stopped() const { return aborted() || ended_; }
  // The connection attempt is to go no further.
  bool cut() const { return aborted() || timed_out_; }

  // Drops the connection: every pending operation of this socket completes at once.
  void drop() {
    error_code ignored;
    deadline_.cancel();
    if (lookup_) lookup_->bell.cancel(ignored);
    if (stream_) beast::get_lowest_layer(*stream_).close(ignored);
  }

  // The open loop's one way out: the entry leaves the table, then the page hears the close. With a
  // closing handshake under way it gets a bounded time before the connection is dropped.
  void end(bool closing_handshake = false) {
    if (ended_) return;
    ended_ = true;
    in_.queue->drop_receiver();
    remove_socket(*in_.hub, in_.id);
    emit({WsEvent::Kind::Close, in_.id, reason_, code_});
    if (!closing_handshake) return drop();
    bound_teardown();
  }

  void bound_teardown() {
    deadline_.expires_after(kCloseTeardown);
    deadline_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->drop();
    });
  }

  // The server's close frame, seen inside Beast's read before its closing handshake: the page hears
  // the server's code and reason now, not after a teardown the server may never finish.
  void on_server_close() {
    if (closing_ || stopped()) return;
    const auto& said = stream_->reason();
    if (said.code != websocket::close_code::none) {
      code_ = said.code;
      reason_.assign(said.reason.data(), said.reason.size());
    }
    end(true);
  }

  // The addresses of a name: an IP address as it is, a name through a lookup of its own.
  asio::awaitable<base::Result<std::vector<tcp::endpoint>>> resolve(const std::string& host, std::uint16_t port) {
    using Found = std::vector<tcp::endpoint>;
    error_code not_ip;
    const auto ip = asio::ip::make_address(host, not_ip);
    if (!not_ip) co_return Found{tcp::endpoint(ip, port)};
    const int bell = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (bell < 0) co_return io_failure(kTcpConnectPrefix, error_code(errno, boost::system::system_category()));
    auto state = std::make_shared<LookupState>();
    state->bell = bell;
    lookup_.emplace(state, ex_, bell);
    try {
      std::thread(run_lookup, state, in_.hub->options.name_lookup, host, std::to_string(port)).detach();
    } catch (const std::system_error& e) {
      lookup_.reset();
      co_return io_failure(kTcpConnectPrefix, e.code());
    }
    error_code ec;
    co_await lookup_->bell.async_wait(asio::posix::descriptor_base::wait_read, with(ec));
    lookup_.reset();
    if (cut()) co_return io_failure(kTcpConnectPrefix, asio::error::operation_aborted);
    std::lock_guard lock(state->mutex);
    if (state->status != 0)
      co_return base::fail(std::string(kTcpConnectPrefix) + lookup_error(state->status, state->error));
    if (state->found.empty()) co_return io_failure(kTcpConnectPrefix, asio::error::host_not_found);
    co_return std::move(state->found);
  }

  // Each address in turn on a socket of the shell's own making, close-on-exec from birth (Asio's
  // would not be); none is opened once the attempt is cut.
  asio::awaitable<base::Result<void>> tcp_connect(const std::string& host, std::uint16_t port) {
    auto found = co_await resolve(host, port);
    if (!found) co_return std::move(found).take_error();
    tcp::socket& socket = beast::get_lowest_layer(*stream_);
    error_code ec = asio::error::host_not_found;
    for (const tcp::endpoint& endpoint : *found) {
      if (cut()) break;
      error_code ignored;
      socket.close(ignored);
      const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
      if (fd < 0) {
        ec = error_code(errno, boost::system::system_category());
        continue;
      }
      socket.assign(endpoint.protocol(), fd, ec);
      if (ec) {
        ::close(fd);
        continue;
      }
      co_await socket.async_connect(endpoint, with(ec));
      if (!ec) break;
    }
    if (cut()) ec = asio::error::operation_aborted;
    if (ec) co_return io_failure(kTcpConnectPrefix, ec);
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    co_return base::Result<void>();
  }

  asio::awaitable<base::Result<void>> connect_socket() {
    auto url = base::Url::parse(in_.url);
    if (!url || !url->has_host() || url->hostname().empty()) co_return base::fail(std::string(kMissingHost));
    const std::string host(url->hostname());
    const std::uint16_t port = url->port_number().value_or(kDefaultPort);
    const NetConfig& config = in_.config;
    tcp::socket& socket = beast::get_lowest_layer(*stream_);

    base::Result<void> route;
    if (config.mode == kModeHttp || config.mode == kModeSocks5) {
      const bool socks = config.mode == kModeSocks5;
      stream_->next_layer().next_layer().next_layer().ack_at_once(true);
      if (!config.port) co_return base::fail(std::string(kProxyPortMissing));
      if (socks && (host.empty() || host.size() > 255)) co_return base::fail(std::string(kSocksHostLength));
      if (socks && (config.username.size() > 255 || config.password.size() > 255)) {
        co_return base::fail(std::string(kSocksCredentialsTooLong));
      }
      route = co_await tcp_connect(config.host, *config.port);
      if (route && socks) route = co_await socks5_exchange(socket, config, host, port);
      if (route && !socks) route = co_await http_connect_exchange(socket, config, host, port);
    } else {
      const std::string target_host = unbracketed(host);
      route = co_await tcp_connect(target_host, port);
    }
    if (!route) co_return route;

    // TLS end to end: the proxy sees only the target's name and port.
    const std::string name = unbracketed(host);
    TlsStream& tls_stream = stream_->next_layer().next_layer();
    SSL* tls = tls_stream.native_handle();
    error_code not_ip;
    (void)asio::ip::make_address(name, not_ip);
    if (not_ip) {
      SSL_set_tlsext_host_name(tls, name.c_str());
      SSL_set1_host(tls, name.c_str());
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), name.c_str());
    }
    error_code ec;
    co_await tls_stream.async_handshake(ssl::stream_base::client, with(ec));
    if (!ec && cut()) ec = asio::error::operation_aborted;
    if (ec) co_return io_failure(kHandshakePrefix, ec);

    stream_->read_message_max(kMaxMessageBytes);
    stream_->write_buffer_bytes(kBufferBytes);
    stream_->auto_fragment(false);
    stream_->text(true);
    stream_->set_option(websocket::stream_base::decorator(&plain_upgrade_request));
    stream_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) on_server_close();
    });
    websocket::response_type response;
    std::string target = std::string(url->pathname()) + std::string(url->search());
    if (target.empty()) target = "/";
    const std::string host_header(url->host());
    co_await stream_->async_handshake(response, host_header, target, with(ec));
    if (ec) co_return io_failure(kHandshakePrefix, ec);
    if (response.count(http::field::sec_websocket_protocol) != 0) {
      co_return base::fail(std::string(kHandshakePrefix) + std::string(kSubprotocolChosen));
    }
    co_return base::Result<void>();
  }

  asio::awaitable<void> reader() {
    beast::flat_buffer buffer;
    for (;;) {
      error_code ec;
      co_await stream_->async_read(buffer, with(ec));
      // A server's close frame has ended the socket already (on_server_close); with the shell's own
      // close under way the writer ends it.
      if (stopped() || closing_) co_return;
      if (ec) {
        code_ = kAbnormalClose;
        reason_ = ec.message();
        emit({WsEvent::Kind::Error, in_.id, reason_, 0});
        co_return end();
      }
      const bool text = stream_->got_text();
      std::string data = text ? beast::buffers_to_string(buffer.data()) : std::string();
      buffer.consume(buffer.size());
      if (text && !emit({WsEvent::Kind::Message, in_.id, std::move(data), 0})) co_return end();
    }
  }

  // The writing side, one frame at a time: run when the socket opens, when the queue rings and when a
  // write is done. Callbacks, not a coroutine asleep on a timer: a ring costs one hop and no timer.
  void write_next() {
    if (!writing_open_ || writing_ || stopped()) return;
    OutQueue::Take took = in_.queue->try_take();
    if (took.frame) {
      writing_ = true;
      sending_ = std::move(*took.frame);  // one write at a time: the member outlives it
      stream_->async_write(asio::buffer(sending_), [self = shared_from_this()](error_code ec, std::size_t) {
        self->writing_ = false;
        if (self->stopped()) return;
        if (ec) {
          self->code_ = kAbnormalClose;
          self->reason_ = std::string(kWriteFailed);
          return self->end();
        }
        self->write_next();
      });
    } else if (took.closed) {
      writing_ = true;  // nothing is written after the close frame
      closing_ = true;
      bound_teardown();
      stream_->async_close(websocket::close_reason(), [self = shared_from_this()](error_code) {
        if (!self->stopped()) self->end();
      });
    }
  }

  SocketInputs in_;
  std::shared_ptr<TaskHandle> handle_;
  std::shared_ptr<const RunningMark> running_;
  Executor ex_;
  asio::steady_timer deadline_;  // the connect deadline, then the bound on a closing handshake
  std::shared_ptr<const TlsConfig> tls_;
  std::optional<WsStream> stream_;
  std::optional<LookupWait> lookup_;  // while a name lookup is awaited
  Phase phase_ = Phase::Preparing;
  bool timed_out_ = false;
  bool ended_ = false;
  bool closing_ = false;       // the shell's own close frame is on its way
  bool writing_open_ = false;  // the socket is open: queued frames may go
  bool writing_ = false;       // a frame or the close frame is being written
  std::string sending_;        // the frame being written
  std::uint16_t code_ = 1000;
  std::string reason_;
};

}  // namespace

base::Result<std::shared_ptr<const TlsConfig>> build_tunnel_tls_config() {
  try {
    auto config = std::make_shared<TlsConfig>();
    SSL_CTX* ctx = config->context.native_handle();
    X509_STORE* store = X509_STORE_new();
    if (store == nullptr) return base::fail(std::string(kTlsConfigErrorPrefix) + openssl_error());
    std::size_t added = add_pem_file(store, trust_file());
    added += add_pem_dirs(store, trust_dir());
    if (added == 0) {
      X509_STORE_free(store);
      return base::fail(std::string(kNoRootCertificates));
    }
    SSL_CTX_set_cert_store(ctx, store);
    if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
      return base::fail(std::string(kTlsConfigErrorPrefix) + openssl_error());
    }
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    return std::shared_ptr<const TlsConfig>(std::move(config));
  } catch (const boost::system::system_error& e) {
    return base::fail(std::string(kTlsConfigErrorPrefix) + e.code().message());
  }
}

const base::Result<std::shared_ptr<const TlsConfig>>& tunnel_tls_config() {
  static const base::Result<std::shared_ptr<const TlsConfig>> config = build_tunnel_tls_config();
  return config;
}

std::function<void()> start_socket_task(SocketInputs inputs) {
  auto handle = std::make_shared<TaskHandle>();
  auto running = std::make_shared<const RunningMark>(*inputs.hub);
  // Made on its loop and held only by its own pending work there, so the task always ends on its
  // thread, before the loop's context goes.
  auto loop = runtime::start_own_loop([handle, running = std::move(running), inputs = std::move(inputs)](
                                          asio::io_context& io, const std::shared_ptr<runtime::OwnLoop>& own) {
    std::make_shared<SocketTask>(inputs, io, handle, running)->start(own);
  });
  return [handle, loop] { SocketTask::abort(handle, *loop); };
}

}  // namespace zov::net
