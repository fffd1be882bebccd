#include "net/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "base/url.h"
#include "net/route.h"

namespace zov::net {
namespace {

using Clock = std::chrono::steady_clock;

// Never written in place of a credential in an error text.
constexpr std::string_view kScrubbed = "***";

void scrub(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kScrubbed.size())) {
    text.replace(at, secret.size(), kScrubbed);
  }
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The trust roots as OpenSSL's own defaults find them (SSL_CERT_FILE and SSL_CERT_DIR, else the
// built-in locations; a file that cannot be loaded leaves the directory in use). Parsing the system's
// bundle costs tens of milliseconds, so it is done once, on the first connection that needs it (the
// HTTP event thread, never the thread that builds a client), and shared by every client built while the
// same locations are in force: a ping's client of its own does not parse it again.
class TrustRoots {
 public:
  explicit TrustRoots(std::string key) : key_(std::move(key)) {}
  TrustRoots(const TrustRoots&) = delete;
  TrustRoots& operator=(const TrustRoots&) = delete;
  ~TrustRoots() {
    if (store_ != nullptr) X509_STORE_free(store_);
  }

  // The roots for the locations in force now.
  static std::shared_ptr<TrustRoots> current() {
    std::string key =
        env_or_empty(X509_get_default_cert_file_env()) + '\n' + env_or_empty(X509_get_default_cert_dir_env());
    // Made after the TLS library's start-up (build_http_client calls global_init first), so it is let
    // go before the library's exit-time clean-up runs.
    static std::mutex mutex;
    static std::shared_ptr<TrustRoots> last;
    std::lock_guard lock(mutex);
    if (!last || last->key_ != key) last = std::make_shared<TrustRoots>(std::move(key));
    return last;
  }

  // Null when no store can be made.
  X509_STORE* store() {
    std::call_once(built_, [this] {
      X509_STORE* made = X509_STORE_new();
      if (made != nullptr && X509_STORE_set_default_paths(made) != 1) {
        X509_STORE_free(made);
        made = nullptr;
      }
      store_ = made;
    });
    return store_;
  }

 private:
  const std::string key_;
  std::once_flag built_;
  X509_STORE* store_ = nullptr;
};

}  // namespace

struct HttpClient::Impl {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  long timeout_ms = 0;
  std::optional<std::string> proxy;
  bool credentials = false;
  std::string username;
  std::string password;
  // Handed to every connection, so no connection parses a CA file or directory again.
  std::shared_ptr<TrustRoots> trust;

  ~Impl() {
    if (share != nullptr) curl_share_cleanup(share);
  }

  std::string scrubbed(std::string text) const {
    // The longer secret first, so a user name inside the password cannot leave part of it behind.
    const bool password_first = password.size() >= username.size();
    scrub(text, password_first ? password : username);
    scrub(text, password_first ? username : password);
    return text;
  }
};

namespace {

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<HttpClient::Impl*>(user)->locks[data].lock();
}

void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<HttpClient::Impl*>(user)->locks[data].unlock();
}

// The engine starts its processes from other threads at any time: a connection's socket is
// close-on-exec from birth, so no child holds it open after the shell lets it go.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

CURLcode use_client_trust(CURL*, void* ssl_ctx, void* user) {
  X509_STORE* store = static_cast<HttpClient::Impl*>(user)->trust->store();
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  // The context takes its own reference; the client keeps the store.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), store);
  return CURLE_OK;
}

struct Request {
  std::shared_ptr<HttpClient::Impl> client;  // keeps the shared connection pool alive
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::string body;
  ReplyPart part = ReplyPart::Whole;
  std::function<void(HttpOutcome)> done;
  std::string received;
  bool headers_done = false;
  bool stopped_after_headers = false;
  Clock::time_point headers_at;
  char error[CURL_ERROR_SIZE] = {};

  ~Request() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (headers != nullptr) curl_slist_free_all(headers);
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &code);
    if (code >= 200 && !r->headers_done) {  // an interim 1xx block is not the reply
      r->headers_done = true;
      r->headers_at = Clock::now();
      if (r->part == ReplyPart::HeadersOnly) {
        r->stopped_after_headers = true;
        return 0;  // ends the transfer without reading the body
      }
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Request*>(user);
  r->received.append(data, size * count);
  return size * count;
}

// One multi handle and one event thread for every request of every client: requests proceed
// concurrently without a blocked thread each. Made on first use; stop_requests() ends it (a later request
// makes a fresh one), so no request is inside the TLS library when the process's exit-time clean-up runs.
class CurlLoop {
 public:
  static std::shared_ptr<CurlLoop> get() {
    std::lock_guard lock(current_mutex());
    auto& loop = current();
    if (!loop) loop.reset(new CurlLoop());
    return loop;
  }

  static void stop_current() {
    std::shared_ptr<CurlLoop> stopping;
    {
      std::lock_guard lock(current_mutex());
      stopping = std::move(current());
    }
    if (stopping) stopping->stop();
  }

  ~CurlLoop() {
    stop();
    curl_multi_cleanup(multi_);
  }

  void start(std::unique_ptr<Request> request) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        pending_.push_back(std::move(request));
        request = nullptr;
      }
    }
    if (request) return finish_failed(std::move(request), HttpOutcome::Stage::Send, std::string(kCancelled));
    curl_multi_wakeup(multi_);
  }

 private:
  static constexpr std::string_view kCancelled = "the request was cancelled: the application is ending";

  static std::mutex& current_mutex() {
    static std::mutex m;
    return m;
  }
  static std::shared_ptr<CurlLoop>& current() {
    static std::shared_ptr<CurlLoop> loop;
    return loop;
  }

  CurlLoop() {
    global_init();
    multi_ = curl_multi_init();
    thread_ = std::thread([this] { run(); });
  }

  // Outstanding requests are cancelled: each completion runs once, with the cancelled text.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
  }

  bool stopping() {
    std::lock_guard lock(mutex_);
    return stopping_;
  }

  void run() {
    while (!stopping()) {
      std::vector<std::unique_ptr<Request>> fresh;
      {
        std::lock_guard lock(mutex_);
        fresh.swap(pending_);
      }
      for (auto& r : fresh) {
        Request* raw = r.get();
        curl_easy_setopt(raw->easy, CURLOPT_PRIVATE, raw);
        const CURLMcode added = curl_multi_add_handle(multi_, raw->easy);
        if (added != CURLM_OK) {
          finish_failed(std::move(r), HttpOutcome::Stage::Send, curl_multi_strerror(added));
          continue;
        }
        active_.insert(r.release());  // owned by the multi handle until done
      }
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Request* raw = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
        const CURLcode code = msg->data.result;
        curl_multi_remove_handle(multi_, msg->easy_handle);
        active_.erase(raw);
        finish(std::unique_ptr<Request>(raw), code);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    std::vector<std::unique_ptr<Request>> cancelled;
    for (Request* raw : active_) {
      curl_multi_remove_handle(multi_, raw->easy);
      cancelled.emplace_back(raw);
    }
    active_.clear();
    {
      std::lock_guard lock(mutex_);
      for (auto& r : pending_) cancelled.push_back(std::move(r));
      pending_.clear();
    }
    for (auto& r : cancelled) finish_failed(std::move(r), HttpOutcome::Stage::Send, std::string(kCancelled));
  }

  static void finish_failed(std::unique_ptr<Request> r, HttpOutcome::Stage stage, std::string text) {
    HttpOutcome out;
    out.stage = stage;
    out.error = r->client->scrubbed(std::move(text));
    auto done = std::move(r->done);
    r.reset();
    done(std::move(out));
  }

  static void finish(std::unique_ptr<Request> r, CURLcode code) {
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && r->stopped_after_headers)) {
      HttpOutcome out;
      long status = 0;
      curl_easy_getinfo(r->easy, CURLINFO_RESPONSE_CODE, &status);
      out.reply.status = static_cast<std::uint16_t>(status);
      out.reply.body = std::move(r->received);
      out.reply.headers_at = r->headers_at;
      auto done = std::move(r->done);
      r.reset();
      done(std::move(out));
      return;
    }
    std::string text = r->error[0] != '\0' ? std::string(r->error) : std::string(curl_easy_strerror(code));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const auto stage = r->headers_done ? HttpOutcome::Stage::BodyRead : HttpOutcome::Stage::Send;
    finish_failed(std::move(r), stage, std::move(text));
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Request>> pending_;
  std::set<Request*> active_;  // event thread only
  std::thread thread_;
};

// Every option of one request; an error text when the client library refuses one.
std::optional<std::string> configure(Request& r) {
  const HttpClient::Impl& c = *r.client;
  CURL* e = r.easy;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, option, value);
  };
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_ERRORBUFFER, r.error);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SHARE, c.share);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_TIMEOUT_MS, c.timeout_ms);
  // No file or directory of the client library's own: the client's store is the one trusted.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CA_CACHE_TIMEOUT, 0L);  // the client library's own cached store would outlive the client's
  set(CURLOPT_OPENSOCKETFUNCTION, &open_cloexec_socket);
  set(CURLOPT_SSL_CTX_FUNCTION, &use_client_trust);
  set(CURLOPT_SSL_CTX_DATA, r.client.get());
  if (c.proxy) {
    set(CURLOPT_PROXY, c.proxy->c_str());
    set(CURLOPT_NOPROXY, "");  // every target through the proxy, whatever NO_PROXY says
    set(CURLOPT_HTTPPROXYTUNNEL, 1L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // SOCKS5 offers no-authentication and, with credentials, user and password; never GSS-API, which
    // the shell cannot complete.
    set(CURLOPT_SOCKS5_AUTH, static_cast<unsigned long>(c.credentials ? CURLAUTH_BASIC : CURLAUTH_NONE));
    if (c.credentials) {
      set(CURLOPT_PROXYUSERNAME, c.username.c_str());
      set(CURLOPT_PROXYPASSWORD, c.password.c_str());
      set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_BASIC));
    }
  } else {
    set(CURLOPT_PROXY, "");
    set(CURLOPT_NOPROXY, "*");
  }
  set(CURLOPT_POST, 1L);
  set(CURLOPT_POSTFIELDS, r.body.data());
  set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
  // "Expect:" only keeps the client from holding large bodies back for a 100-continue.
  r.headers = curl_slist_append(r.headers, "Content-Type: application/json");
  r.headers = curl_slist_append(r.headers, "Expect:");
  set(CURLOPT_HTTPHEADER, r.headers);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &r);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &r);
  if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
  return std::nullopt;
}

}  // namespace

void HttpClient::post_json(std::string url, std::string body, ReplyPart part,
                           std::function<void(HttpOutcome)> done) const {
  auto r = std::make_unique<Request>();
  r->client = impl_;
  // Addresses are kept as the person wrote them; the client gets them as the URL rules read them, so
  // what the cleaning accepted (blanks, a backslash, a non-ASCII host) is what is requested.
  if (auto parsed = base::Url::parse(url)) url = parsed->href();
  r->url = std::move(url);
  r->body = std::move(body);
  r->part = part;
  r->done = std::move(done);
  r->easy = curl_easy_init();
  std::optional<std::string> refused = r->easy == nullptr ? std::optional<std::string>("out of memory") : configure(*r);
  if (refused) {
    HttpOutcome out;
    out.stage = HttpOutcome::Stage::Send;
    out.error = impl_->scrubbed(std::move(*refused));
    auto finish = std::move(r->done);
    r.reset();
    finish(std::move(out));
    return;
  }
  CurlLoop::get()->start(std::move(r));
}

void stop_requests() { CurlLoop::stop_current(); }

HttpOutcome HttpClient::post_json_wait(std::string url, std::string body, ReplyPart part) const {
  std::promise<HttpOutcome> promise;
  auto future = promise.get_future();
  post_json(std::move(url), std::move(body), part, [&promise](HttpOutcome out) { promise.set_value(std::move(out)); });
  return future.get();
}

namespace {
std::string openssl_location(const char* env_name, const char* fallback) {
  const char* set = std::getenv(env_name);
  return (set != nullptr && *set != '\0') ? std::string(set) : std::string(fallback);
}
}  // namespace

std::string trust_file() { return openssl_location(X509_get_default_cert_file_env(), X509_get_default_cert_file()); }
std::string trust_dir() { return openssl_location(X509_get_default_cert_dir_env(), X509_get_default_cert_dir()); }

base::Result<HttpClient> build_http_client(const NetConfig& config, std::chrono::milliseconds timeout) {
  global_init();
  auto proxy = proxy_url_of(config);
  if (!proxy) return std::move(proxy).take_error();

  auto impl = std::make_shared<HttpClient::Impl>();
  impl->timeout_ms = static_cast<long>(timeout.count());
  impl->trust = TrustRoots::current();

  if (*proxy) {
    // The address alone is checked, before any credential is attached to the client.
    CURLU* u = curl_url();
    if (u == nullptr) return base::fail(std::string(kHttpClientErrorPrefix) + "out of memory");
    const CURLUcode parsed = curl_url_set(u, CURLUPART_URL, (*proxy)->c_str(), CURLU_NON_SUPPORT_SCHEME);
    curl_url_cleanup(u);
    if (parsed != CURLUE_OK) return base::fail(std::string(kInvalidProxyPrefix) + curl_url_strerror(parsed));
    impl->proxy = std::move(*proxy);
    if (!config.username.empty()) {
      impl->credentials = true;
      impl->username = config.username;
      impl->password = config.password;
    }
  }

  impl->share = curl_share_init();
  if (impl->share == nullptr) return base::fail(std::string(kHttpClientErrorPrefix) + "out of memory");
  CURLSHcode sc = curl_share_setopt(impl->share, CURLSHOPT_LOCKFUNC, &share_lock);
  if (sc == CURLSHE_OK) sc = curl_share_setopt(impl->share, CURLSHOPT_UNLOCKFUNC, &share_unlock);
  if (sc == CURLSHE_OK) sc = curl_share_setopt(impl->share, CURLSHOPT_USERDATA, impl.get());
  for (curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    if (sc == CURLSHE_OK) sc = curl_share_setopt(impl->share, CURLSHOPT_SHARE, d);
  }
  if (sc != CURLSHE_OK) return base::fail(std::string(kHttpClientErrorPrefix) + curl_share_strerror(sc));
  return HttpClient(std::move(impl));
}

}  // namespace zov::net
