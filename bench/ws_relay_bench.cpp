// The socket hub's relay (zov_net_ws_send, the socket task, the page event on the headless backend)
// against a plain Beast client on the same WSS echo server and the same way to it: round trips per
// second and the latency the relay adds (p50, p99), for 100 B and 64 KiB messages, one socket and
// sixteen at once, straight to the server and through tinyproxy and microsocks (the plain client
// making its own CONNECT or SOCKS5 hand-shake). Prints the ratios of the medians of three turns each.
// The same events into a real page on the desktop backend: bench/events.sh.
#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/router.h"
#include "net/ws_hub.h"
#include "net/ws_tunnel.h"
#include "support/harness.h"
#include "support/peers.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using namespace zov;

struct Figures {
  double per_second = 0;
  double p50_us = 0;
  double p99_us = 0;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Runs `sockets` loops of `rounds` round trips each at once; each loop's round trip is `trip(i)`.
template <class Trip>
Figures measure(int sockets, int rounds, Trip trip) {
  std::vector<std::vector<double>> lat(sockets);
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int s = 0; s < sockets; ++s) {
    threads.emplace_back([&, s] {
      for (int r = 0; r < rounds; ++r) {
        const auto t0 = Clock::now();
        trip(s);
        lat[s].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  return {static_cast<double>(all.size()) / seconds, percentile(all, 0.5), percentile(all, 0.99)};
}

enum class Via { Straight, HttpProxy, Socks5 };

// A plain client's own way through a proxy to localhost:port, as the relay's tunnel goes.
void tunnel(asio::ip::tcp::socket& socket, Via via, std::uint16_t port) {
  const std::string host = "localhost";
  if (via == Via::HttpProxy) {
    const std::string authority = host + ":" + std::to_string(port);
    asio::write(socket, asio::buffer("CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n"));
    std::string answer;
    char byte = 0;
    while (!answer.ends_with("\r\n\r\n")) {
      asio::read(socket, asio::buffer(&byte, 1));
      answer.push_back(byte);
    }
    if (answer.find(" 200 ") == std::string::npos) throw std::runtime_error("CONNECT refused: " + answer);
  } else if (via == Via::Socks5) {
    unsigned char reply[262];
    asio::write(socket, asio::buffer(std::string("\x05\x01\x00", 3)));
    asio::read(socket, asio::buffer(reply, 2));
    std::string request("\x05\x01\x00\x03", 4);
    request += static_cast<char>(host.size());
    request += host;
    request += static_cast<char>(port >> 8);
    request += static_cast<char>(port & 0xff);
    asio::write(socket, asio::buffer(request));
    asio::read(socket, asio::buffer(reply, 4));
    if (reply[1] != 0) throw std::runtime_error("SOCKS5 connect refused");
    const std::size_t rest = reply[3] == 1 ? 6 : reply[3] == 4 ? 18 : 0;
    if (rest == 0) {
      asio::read(socket, asio::buffer(reply, 1));
      asio::read(socket, asio::buffer(reply + 1, reply[0] + 2u));
    } else {
      asio::read(socket, asio::buffer(reply, rest));
    }
  }
}

// The baseline: one Beast client per socket, straight to the server or through the proxy at proxy_port.
class PlainClients {
 public:
  PlainClients(const test::TestCa& ca, std::uint16_t port, Via via, std::uint16_t proxy_port, int sockets)
      : tls_(asio::ssl::context::tls_client) {
    tls_.load_verify_file(ca.ca_cert.string());
    tls_.set_verify_mode(asio::ssl::verify_peer);
    asio::ip::tcp::resolver resolver(io_);
    for (int s = 0; s < sockets; ++s) {
      auto ws = std::make_unique<Ws>(io_, tls_);
      auto& socket = beast::get_lowest_layer(*ws);
      asio::connect(socket, resolver.resolve("127.0.0.1", std::to_string(via == Via::Straight ? port : proxy_port)));
      socket.set_option(asio::ip::tcp::no_delay(true));
      tunnel(socket, via, port);
      SSL_set_tlsext_host_name(ws->next_layer().native_handle(), "localhost");
      ws->next_layer().handshake(asio::ssl::stream_base::client);
      ws->handshake("localhost:" + std::to_string(port), "/ws");
      ws->text(true);
      ws->auto_fragment(false);
      clients_.push_back(std::move(ws));
    }
  }

  void trip(int s, const std::string& text) {
    beast::flat_buffer buffer;
    clients_[s]->write(asio::buffer(text));
    clients_[s]->read(buffer);
  }

 private:
  using Ws = beast::websocket::stream<asio::ssl::stream<asio::ip::tcp::socket>>;
  asio::io_context io_;
  asio::ssl::context tls_;
  std::vector<std::unique_ptr<Ws>> clients_;
};

double median3(double a, double b, double c) { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// The median of three of each figure.
Figures median(const Figures (&f)[3]) {
  return {median3(f[0].per_second, f[1].per_second, f[2].per_second), median3(f[0].p50_us, f[1].p50_us, f[2].p50_us),
          median3(f[0].p99_us, f[1].p99_us, f[2].p99_us)};
}

// The relay: a headless application whose windows "s0".."s15" each own one hub socket.
class Relay {
 public:
  Relay(const test::TestCa& ca, const test::WssPeer& server, net::NetConfig config) {
    harness_.start();
    harness_.backend().set_eval_observer([this](const std::string& label, const std::string& script) {
      // One evaluation may carry several events; the bench's own texts never look like these.
      std::size_t events = 0;
      for (const char* kind : {"\"kind\":\"message\"", "\"kind\":\"open\""}) {
        for (auto at = script.find(kind); at != std::string::npos; at = script.find(kind, at + 1)) ++events;
      }
      if (events == 0 || label.size() < 2) return;
      // Each socket's loop waits on its own slot: one shared wake-up would rouse all sixteen.
      Slot& slot = slots_[std::stoul(label.substr(1)) % kSlots];
      std::lock_guard lock(slot.mutex);
      slot.seen += events;
      slot.cv.notify_one();
    });
    test::TrustCa trust(ca);
    auto tls = net::build_tunnel_tls_config();
    net::WsOptions o;
    o.main_api_host = server.host();
    o.tls_config = [tls] { return tls; };
    hub_ = std::make_shared<net::WsHub>(std::move(o));
    net::NetOptions n;
    n.api_host = server.host();
    n.is_desk_label = [](const std::string&) { return true; };
    router_ = std::make_shared<net::NetRouter>(std::nullopt, config, std::nullopt, std::move(n), nullptr);
    url_ = server.url();
  }
  ~Relay() {
    net::close_every_socket(*hub_);
    while (hub_->tasks_running > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  bool open(int sockets) {
    for (int s = 0; s < sockets; ++s) {
      const std::string label = "s" + std::to_string(s);
      runtime::WindowBuilder b;
      b.label = label;
      b.url = runtime::WindowUrl::external("https://desk.bench.invalid/desk");
      if (!harness_.app().build_window(std::move(b))) return false;
      auto opened = net::zov_net_ws_open(harness_.app(), *router_, *hub_, label, url_);
      if (!opened || !opened->is_object()) return false;
      ids_.push_back((*opened)["id"].get<std::uint64_t>());
      if (!wait(s, 1)) return false;
    }
    return true;
  }

  void trip(int s, const std::string& text) {
    std::size_t before;
    {
      std::lock_guard lock(slots_[s].mutex);
      before = slots_[s].seen;
    }
    (void)net::zov_net_ws_send(*router_, *hub_, "s" + std::to_string(s), ids_[s], text);
    wait(s, before + 1);
  }

 private:
  static constexpr std::size_t kSlots = 16;
  struct Slot {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t seen = 0;
  };

  bool wait(int s, std::size_t count) {
    Slot& slot = slots_[s];
    std::unique_lock lock(slot.mutex);
    return slot.cv.wait_for(lock, std::chrono::seconds(15), [&] { return slot.seen >= count; });
  }

  test::AppHarness harness_;
  std::shared_ptr<net::WsHub> hub_;
  std::shared_ptr<net::NetRouter> router_;
  std::string url_;
  std::vector<std::uint64_t> ids_;
  Slot slots_[kSlots];
};

}  // namespace

int main(int argc, char** argv) {
  // Optional: only this message size (100 or 65536), only this route (direct, http, socks5).
  const std::size_t only = argc > 1 ? std::stoul(argv[1]) : 0;
  const std::string only_route = argc > 2 ? argv[2] : "";
  test::Sandbox box;
  test::TestCa ca(box / "ca");
  test::WssPeer server(ca, box.path());
  test::TinyproxyPeer tinyproxy(box / "tp");
  test::MicrosocksPeer socks(box / "ms");
  if (!ca.ok() || !server.ok() || !tinyproxy.ok() || !socks.ok()) {
    std::fprintf(stderr, "the peers did not start\n");
    return 1;
  }
  net::NetConfig straight;
  straight.mode = "custom";
  straight.custom_ws_url = server.url();
  net::NetConfig http;
  http.mode = "http";
  http.host = "127.0.0.1";
  http.port = tinyproxy.port();
  net::NetConfig socks5 = http;
  socks5.mode = "socks5";
  socks5.port = socks.port();
  struct Route {
    const char* name;
    net::NetConfig config;
    Via via;
    std::uint16_t proxy_port;
  };
  const Route routes[] = {{"direct", straight, Via::Straight, 0},
                          {"http", http, Via::HttpProxy, tinyproxy.port()},
                          {"socks5", socks5, Via::Socks5, socks.port()}};

  std::printf("%-8s %-6s %-8s %12s %12s %10s %10s %10s %10s %10s\n", "route", "size", "sockets", "relay rt/s",
              "client rt/s", "rt ratio", "relay p50", "client p50", "p50 +us", "p99 +us");
  for (const std::size_t size : {std::size_t{100}, std::size_t{65536}}) {
    if (only != 0 && size != only) continue;
    const std::string text(size, 'z');
    for (const int sockets : {1, 16}) {
      const int rounds = size > 1000 ? 200 : 2000;
      for (const auto& route : routes) {
        if (!only_route.empty() && only_route != route.name) continue;
        // Each relay row against the plain client on the same way to the server, the two taking turns
        // three times (the medians are printed): the machine's mood moves both alike.
        PlainClients plain(ca, server.port(), route.via, route.proxy_port, sockets);
        Relay relay(ca, server, route.config);
        if (!relay.open(sockets)) {
          std::printf("%-8s: the relay's sockets did not open\n", route.name);
          continue;
        }
        Figures base_runs[3];
        Figures got_runs[3];
        for (int turn = 0; turn < 3; ++turn) {
          base_runs[turn] = measure(sockets, rounds, [&](int s) { plain.trip(s, text); });
          got_runs[turn] = measure(sockets, rounds, [&](int s) { relay.trip(s, text); });
        }
        const Figures base = median(base_runs);
        const Figures got = median(got_runs);
        std::printf("%-8s %-6zu %-8d %12.0f %12.0f %10.2f %10.1f %10.1f %10.1f %10.1f\n", route.name, size, sockets,
                    got.per_second, base.per_second, got.per_second / base.per_second, got.p50_us, base.p50_us,
                    got.p50_us - base.p50_us, got.p99_us - base.p99_us);
        std::fflush(stdout);
      }
    }
  }
  return 0;
}
