#pragma once
// The HTTP client every request to the exchange goes through: HTTP/1.1, one whole-request time-out,
// an explicit proxy or none at all (system and environment proxies are never consulted), TLS verified
// against the trust store as OpenSSL sees it (SSL_CERT_FILE / SSL_CERT_DIR honoured).
//
// Copies of a client share it and its connection pool. Requests of every client run concurrently on
// one event thread of this library; a request's completion runs on that thread and must be short.
// Safe from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "net/net_config.h"

namespace zov::net {

inline constexpr std::chrono::milliseconds kRequestTimeout{20000};
inline constexpr std::chrono::milliseconds kPingTimeout{6000};

inline constexpr std::string_view kInvalidProxyPrefix = "invalid proxy: ";
inline constexpr std::string_view kHttpClientErrorPrefix = "http client error: ";

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;                                  // the raw bytes; empty when only the headers were awaited
  std::chrono::steady_clock::time_point headers_at;  // when the status and headers had arrived
};

struct HttpOutcome {
  enum class Stage { Done, Send, BodyRead };
  Stage stage = Stage::Done;
  HttpReply reply;    // Stage::Done
  std::string error;  // the client's own text otherwise; never carries the proxy credentials
};

enum class ReplyPart { Whole, HeadersOnly };

class HttpClient {
 public:
  struct Impl;
  explicit HttpClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // POSTs body with Content-Type application/json. With HeadersOnly the transfer ends as soon as the
  // status and headers have arrived and the body is never read. `done` is called exactly once.
  void post_json(std::string url, std::string body, ReplyPart part, std::function<void(HttpOutcome)> done) const;

  // The same, waiting on the calling thread (never the main thread).
  HttpOutcome post_json_wait(std::string url, std::string body, ReplyPart part = ReplyPart::Whole) const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Cancels every request under way (each completion runs once, with a "cancelled" error) and joins the
// event thread; a later request starts a fresh one. For the end of the application.
void stop_requests();

// Builds a client from the settings (no network traffic). Errors: "proxy host is empty",
// "proxy port is missing", "invalid proxy: ..." or "http client error: ...".
base::Result<HttpClient> build_http_client(const NetConfig& config, std::chrono::milliseconds timeout);

}  // namespace zov::net
