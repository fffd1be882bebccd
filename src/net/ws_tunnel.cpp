// The one file that speaks Asio, OpenSSL and Beast for the socket hub: the tunnels' TLS configuration,
// the TCP connection, the SOCKS5 and HTTP CONNECT exchanges, TLS and the WebSocket handshake, and the
// socket task that carries frames both ways and tells the page.
#include "net/ws_tunnel.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/encoding.h"
#include "base/text.h"
#include "base/url.h"
#include "net/http_client.h"
#include "net/route.h"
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
constexpr std::size_t kBufferBytes = 128 * 1024;
constexpr std::size_t kConnectAnswerMax = 8192;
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
std::size_t add_pem_file(X509_STORE* store, const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return 0;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxTrustFileBytes) return 0;
  BIO* bio = BIO_new_file(path.c_str(), "r");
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

using Strand = asio::strand<asio::thread_pool::executor_type>;
using WsStream = websocket::stream<ssl::stream<tcp::socket>>;

auto with(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

base::Error io_failure(std::string_view prefix, const error_code& ec) {
  return base::fail(std::string(prefix) + ec.message());
}

std::string unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return std::string(host.substr(1, host.size() - 2));
  return std::string(host);
}

// A proxy that leaves Nagle on holds the end of a large message until our acknowledgement, which the
// kernel delays by up to 40 ms: through a proxy the tunnel acknowledges at once around each read.
// Linux drops back to delayed acknowledgements by itself (after a write, say), so it is set again
// every time. Straight to the server it is not set: an acknowledgement for every small message costs
// more than it saves there.
void ack_at_once(tcp::socket& socket, const NetConfig& config) {
#ifdef TCP_QUICKACK
  if (config.mode != kModeHttp && config.mode != kModeSocks5) return;
  const int on = 1;
  (void)::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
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
  if (reply[0] != 5) co_return base::fail("unexpected SOCKS version: " + std::to_string(reply[0]));
  if (reply[1] == 0x02) {
    if (!credentials) co_return base::fail("SOCKS5 proxy requires username/password");
    std::string auth = "\x01";
    auth += static_cast<char>(config.username.size());
    auth += config.username;
    auth += static_cast<char>(config.password.size());
    auth += config.password;
    if (auto ec = co_await write_all(socket, auth)) co_return io_failure("socks5 auth write: ", ec);
    if (auto ec = co_await read_exact(socket, reply, 2)) co_return io_failure("socks5 auth read: ", ec);
    if (reply[1] != 0) co_return base::fail("SOCKS5 authentication failed");
  } else if (reply[1] == 0xFF) {
    co_return base::fail("SOCKS5 proxy accepted no auth method");
  } else if (reply[1] != 0x00) {
    co_return base::fail("unsupported SOCKS5 auth method: " + std::to_string(reply[1]));
  }
  std::string request("\x05\x01\x00\x03", 4);
  request += static_cast<char>(host.size());
  request += host;
  request += port_bytes(port);
  if (auto ec = co_await write_all(socket, request)) co_return io_failure("socks5 connect write: ", ec);
  if (auto ec = co_await read_exact(socket, reply, 4)) co_return io_failure("socks5 connect read: ", ec);
  if (reply[0] != 5) co_return base::fail("invalid SOCKS5 connect reply");
  if (reply[1] != 0) {
    char code[8];
    std::snprintf(code, sizeof code, "%02x", reply[1]);
    co_return base::fail("SOCKS5 connect refused (code 0x" + std::string(code) + ")");
  }
  switch (reply[3]) {
    case 1:
      if (auto ec = co_await read_exact(socket, reply, 6)) co_return io_failure("socks5 ipv4 drain: ", ec);
      break;
    case 3: {
      if (auto ec = co_await read_exact(socket, reply, 1)) co_return io_failure("socks5 domain len: ", ec);
      std::string name(static_cast<std::size_t>(reply[0]) + 2, '\0');
      if (auto ec = co_await read_exact(socket, name.data(), name.size())) {
        co_return io_failure("socks5 domain drain: ", ec);
      }
      break;
    }
    case 4:
      if (auto ec = co_await read_exact(socket, reply, 18)) co_return io_failure("socks5 ipv6 drain: ", ec);
      break;
    default:
      co_return base::fail("unknown SOCKS5 bound address type: " + std::to_string(reply[3]));
  }
  co_return base::Result<void>();
}

std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\v' || line[i] == '\f')) ++i;
    const std::size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\v' || line[i] == '\f')) ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  return pieces;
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
    if (answer.size() >= 4 && answer.ends_with("\r\n\r\n")) break;
    if (answer.size() > kConnectAnswerMax - 1) co_return base::fail("http proxy response header too large");
  }
  if (!base::is_valid_utf8(answer)) co_return base::fail("http proxy returned non-utf8 header");
  std::string_view status_line = std::string_view(answer).substr(0, answer.find('\n'));
  if (status_line.ends_with('\r')) status_line.remove_suffix(1);
  const auto pieces = split_white_space(status_line);
  if (pieces.size() < 2 || pieces[1] != "200") {
    co_return base::fail("http proxy rejected CONNECT: " + std::string(status_line));
  }
  co_return base::Result<void>();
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

class SocketTask : public std::enable_shared_from_this<SocketTask> {
 public:
  explicit SocketTask(SocketInputs inputs)
      : in_(std::move(inputs)),
        strand_(asio::make_strand(runtime::shared_pool().get_executor())),
        resolver_(strand_),
        deadline_(strand_),
        wake_(strand_) {
    in_.hub->tasks_running.fetch_add(1);
  }
  ~SocketTask() { in_.hub->tasks_running.fetch_sub(1); }

  void start() {
    std::weak_ptr<SocketTask> weak = weak_from_this();
    in_.queue->set_waker([weak] {
      if (auto task = weak.lock()) asio::post(task->strand_, [task] { task->wake_.cancel(); });
    });
    asio::co_spawn(strand_, run(shared_from_this()), asio::detached);
  }

  void abort() {
    aborted_ = true;
    asio::post(strand_, [task = shared_from_this()] { task->drop(); });
  }

 private:
  enum class Phase { Preparing, Connecting, Open };

  static asio::awaitable<void> run(std::shared_ptr<SocketTask> self) { co_await self->body(); }

  asio::awaitable<void> body() {
    const auto& provider = in_.hub->options.tls_config;
    base::Result<std::shared_ptr<const TlsConfig>> tls = provider ? provider() : tunnel_tls_config();
    if (aborted_) co_return;
    if (!tls) co_return fail_before_open(tls.error(), std::string(kTlsConfigError));
    tls_ = *tls;
    stream_.emplace(strand_, tls_->context);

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
    if (aborted_) co_return;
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
    asio::co_spawn(strand_, writer(shared_from_this()), asio::detached);
    co_await reader();
  }

  void fail_before_open(const std::string& message, const std::string& reason) {
    in_.queue->drop_receiver();
    emit({WsEvent::Kind::Error, in_.id, message, 0});
    emit({WsEvent::Kind::Close, in_.id, reason, kAbnormalClose});
    remove_socket(*in_.hub, in_.id);
    drop();
  }

  bool emit(const WsEvent& event) { return !aborted_ && emit_ws_event(*in_.app, *in_.hub->events, in_.owner, event); }

  bool stopped() const { return aborted_ || ended_; }

  // Drops the connection: every pending operation of this socket completes at once.
  void drop() {
    error_code ignored;
    resolver_.cancel();
    deadline_.cancel();
    wake_.cancel();
    if (stream_) beast::get_lowest_layer(*stream_).close(ignored);
  }

  // The open loop's one way out: the entry leaves the table, then the page hears the close.
  void end() {
    if (ended_) return;
    ended_ = true;
    in_.queue->drop_receiver();
    remove_socket(*in_.hub, in_.id);
    emit({WsEvent::Kind::Close, in_.id, reason_, code_});
    drop();
  }

  asio::awaitable<base::Result<void>> tcp_connect(const std::string& host, std::uint16_t port) {
    error_code ec;
    const std::string service = std::to_string(port);
    auto found = co_await resolver_.async_resolve(host, service, with(ec));
    if (ec) co_return io_failure(kTcpConnectPrefix, ec);
    if (found.empty()) co_return io_failure(kTcpConnectPrefix, asio::error::host_not_found);
    tcp::socket& socket = beast::get_lowest_layer(*stream_);
    co_await asio::async_connect(socket, found, with(ec));
    if (!ec && aborted_) ec = asio::error::operation_aborted;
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
    SSL* tls = stream_->next_layer().native_handle();
    error_code not_ip;
    (void)asio::ip::make_address(name, not_ip);
    if (not_ip) {
      SSL_set_tlsext_host_name(tls, name.c_str());
      SSL_set1_host(tls, name.c_str());
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls), name.c_str());
    }
    error_code ec;
    co_await stream_->next_layer().async_handshake(ssl::stream_base::client, with(ec));
    if (!ec && aborted_) ec = asio::error::operation_aborted;
    if (ec) co_return io_failure(kHandshakePrefix, ec);

    stream_->read_message_max(kMaxMessageBytes);
    stream_->write_buffer_bytes(kBufferBytes);
    stream_->auto_fragment(false);
    stream_->text(true);
    stream_->set_option(websocket::stream_base::decorator(&plain_upgrade_request));
    stream_->control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind == websocket::frame_type::close) close_seen_ = true;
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
      ack_at_once(beast::get_lowest_layer(*stream_), in_.config);
      co_await stream_->async_read(buffer, with(ec));
      if (stopped()) co_return;
      ack_at_once(beast::get_lowest_layer(*stream_), in_.config);
      // A close frame ends the socket by the server's word, whatever the teardown after it did.
      if (ec == websocket::error::closed || (ec && close_seen_)) {
        const auto& said = stream_->reason();
        if (said.code != websocket::close_code::none) {
          code_ = said.code;
          reason_.assign(said.reason.data(), said.reason.size());
        }
        co_return end();
      }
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

  static asio::awaitable<void> writer(std::shared_ptr<SocketTask> self) {
    for (;;) {
      if (self->stopped()) co_return;
      OutQueue::Take took = self->in_.queue->try_take();
      error_code ec;
      if (took.frame) {
        co_await self->stream_->async_write(asio::buffer(*took.frame), with(ec));
        if (self->stopped()) co_return;
        // Sending may have put the connection back on delayed acknowledgements before the answer comes.
        ack_at_once(beast::get_lowest_layer(*self->stream_), self->in_.config);
        if (ec) {
          self->code_ = kAbnormalClose;
          self->reason_ = std::string(kWriteFailed);
          co_return self->end();
        }
      } else if (took.closed) {
        const websocket::close_reason no_code;
        co_await self->stream_->async_close(no_code, with(ec));
        if (self->stopped()) co_return;
        co_return self->end();
      } else {
        self->wake_.expires_at(asio::steady_timer::time_point::max());
        co_await self->wake_.async_wait(with(ec));
      }
    }
  }

  SocketInputs in_;
  Strand strand_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  asio::steady_timer wake_;  // the writer sleeps on it until the queue wakes it
  std::shared_ptr<const TlsConfig> tls_;
  std::optional<WsStream> stream_;
  std::atomic<bool> aborted_{false};
  Phase phase_ = Phase::Preparing;
  bool timed_out_ = false;
  bool ended_ = false;
  bool close_seen_ = false;  // a close frame came from the server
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
  auto task = std::make_shared<SocketTask>(std::move(inputs));
  task->start();
  // The task lives in its own pending work; the hub holds no share of it, so a task whose pool went
  // at the end is never torn down later against the pool's services.
  return [weak = std::weak_ptr<SocketTask>(task)] {
    if (auto live = weak.lock()) live->abort();
  };
}

}  // namespace zov::net
