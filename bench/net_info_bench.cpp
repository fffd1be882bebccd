// zov_net_info on the command path (headless App, access check, dispatcher, router, HTTP client)
// against plain libcurl reusing its connection, both posting small bodies to a local HTTPS server;
// one request at a time and 64 in flight. Prints requests per second, p50 and p99 of each and the ratios,
// and the main thread's wake-ups per request. Then zov_net_ping, which always makes a new connection,
// with the system's trust store (Debian's bundle and the bench CA) against a store of the bench CA alone:
// the ping's own `ms`, the process's CPU time per ping, and their ratios.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/dispatch.h"
#include "net/router.h"
#include "runtime/app.h"
#include "runtime/headless/headless.h"

// Starts a throw-away HTTPS server and a headless app, then times the same small POST through the
// app's command path and through plain libcurl. main builds the server first and publishes it in
// `peer`, because the app's configuration and the plain clients take their address from it; the
// app follows in `desk`. Each benchmark leaves its figures, keyed by name, in the maps guarded by
// `stats_mutex`, and summary reads them once every run is over. The ping benchmarks also switch
// SSL_CERT_FILE between two trust stores, so that variable is state shared by the whole process.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Passed as the thread count: each thread waits for its answer before asking again, so 64 threads
// keep at most 64 requests open.
constexpr int kInFlight = 64;
constexpr const char* kBody = R"({"type":"allMids"})";
constexpr const char* kDeskUrl = "https://desk.bench.invalid/desk";

// Guards the result maps, those declared further down included.
std::mutex stats_mutex;
std::map<std::string, std::vector<double>> latencies_us;  // by benchmark name
std::map<std::string, double> rates;
std::map<std::string, double> seconds_of;

// A benchmark registered more than once (interleaved with its peer) adds to its figures.
void record(const std::string& name, std::vector<double> lat, double seconds) {
  // The rate is worked out again from the summed samples and seconds, so longer runs weigh more:
  // 1000 requests in 2 s and then 1000 in 3 s give 2000 / 5 = 400 per second, not the mean of 500
  // and 333.
  std::lock_guard lock(stats_mutex);
  auto& all = latencies_us[name];
  all.insert(all.end(), lat.begin(), lat.end());
  seconds_of[name] += seconds;
  rates[name] = static_cast<double>(all.size()) / seconds_of[name];
}

// Takes its own copy of the samples, since sorting would otherwise reorder the caller's. The index
// is p times the size, rounded down: 40 samples at 0.5 give index 20, the 21st smallest. The min
// keeps p = 1 inside the vector, and an empty input gives 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Binds to port 0 so that the kernel picks a free loopback port, then reads the choice back. The
// socket is closed before returning, so the number is not reserved; start() tries again with
// another port for that reason. Gives 0 when binding fails.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

// A local HTTPS server with a throw-away CA, trusted through SSL_CERT_FILE.
struct Peer {
  fs::path dir;
  int port = 0;
  // Above zero only while a server process is owned; stop() and the retry loop both go by it.
  pid_t pid = -1;

  // Makes the certificates, sets the trust variable and launches the server, in that order. False
  // means some step failed; the destructor still removes whatever directory was made.
  bool start() {
    std::string tmpl = (fs::temp_directory_path() / "zov-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return false;
    dir = tmpl;
    const std::string d = dir.string();
    // The names must cover the host in url(), or the clients' certificate check would refuse the
    // server.
    std::ofstream(dir / "server.ext") << "basicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n"
                                         "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    const std::string q = " >/dev/null 2>&1";
    const std::string cmds =
        "cd '" + d +
        "' && openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key"
        " -out ca.crt -days 2 -subj '/CN=bench CA' -addext basicConstraints=critical,CA:TRUE" +
        q +
        " && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr"
        " -subj /CN=localhost" +
        q +
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2"
        " -extfile server.ext" +
        q;
    if (std::system(cmds.c_str()) != 0) return false;
    // The second store is the system's bundle with the bench CA appended, so a ping that loads the
    // large store can still verify the local server.
    const std::string bundle = "cat /etc/ssl/certs/ca-certificates.crt '" + d + "/ca.crt' > '" + d + "/system.crt'";
    if (std::system(bundle.c_str()) != 0) return false;
    // Set before the app exists and before any request, so what reads this variable finds the
    // bench CA from the start.
    setenv("SSL_CERT_FILE", (dir / "ca.crt").c_str(), 1);
    // Up to five ports are tried. A server that never answers is stopped, which puts pid back to
    // -1 and lets the loop go round again.
    for (int attempt = 0; attempt < 5 && pid < 0; ++attempt) {
      port = free_port();
      // Two parent steps from this source file lead out of bench/ to the directory that holds
      // tests/, whatever the working directory is.
      const std::string script = (fs::path(__FILE__).parent_path().parent_path() / "tests/peers/https_server.mjs");
      std::vector<std::string> argv{"node", script, std::to_string(port), d + "/server.key", d + "/server.crt"};
      // The pointers lead into the strings of `argv`, so they are collected only once that vector
      // has its final size. posix_spawnp needs the closing null.
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      if (posix_spawnp(&pid, "node", nullptr, nullptr, args.data(), environ) != 0) pid = -1;
      if (pid > 0 && !wait_up()) stop();
    }
    return pid > 0;
  }

  // Polls up to 300 times with 20 ms between tries, so at least 6 s pass before it gives up. curl
  // runs without its fail option, so any HTTP status counts as up; what matters is that the
  // handshake succeeds against the bench CA.
  bool wait_up() {
    const std::string url = "https://localhost:" + std::to_string(port) + "/";
    for (int i = 0; i < 300; ++i) {
      std::string probe = "curl -s -o /dev/null --cacert '" + (dir / "ca.crt").string() + "' -X POST " + url;
      if (std::system(probe.c_str()) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The wait after the kill reaps the child, so no zombie is left and the port is no longer held
  // by it. Resetting pid makes a second call do nothing.
  void stop() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }

  // The server goes before its files. The error code overload keeps a failed removal from throwing
  // out of a destructor.
  ~Peer() {
    stop();
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }

  std::string url() const { return "https://localhost:" + std::to_string(port) + "/info"; }
};

// Not owned: points at main's local, set before the Desk is started and before any benchmark runs.
Peer* peer = nullptr;

// The headless application with the router in custom mode, so the shell carries every info request.
struct Desk {
  // Borrowed: the App receives the owning pointer in start(), so this one is good only as long as
  // `app` lives.
  zov::runtime::headless::HeadlessBackend* backend = nullptr;
  std::unique_ptr<zov::runtime::App> app;
  std::thread loop;
  fs::path config;

  // Writes the configuration, wires the app and runs its loop on a thread of its own, leaving the
  // caller's thread free to issue commands. Returns what the backend reports once waited for.
  bool start() {
    config = peer->dir / "config";
    fs::create_directories(config);
    std::ofstream(config / "network.json") << R"({"mode":"custom","customInfoUrl":")" << peer->url() << "\"}";
    auto b = std::make_unique<zov::runtime::headless::HeadlessBackend>(config);
    // Taken before the move into the App, after which `b` is empty.
    backend = b.get();
    app = std::make_unique<zov::runtime::App>(std::move(b), zov::runtime::AppInfo{"bench.zov", {"zov"}, "/", {}});
    app->set_access_check(
        [](const std::string&, const std::string&, const std::string&) { return std::optional<std::string>(); });
    app->set_invoke_handler(zov::core::dispatch_command);
    app->set_setup([this](zov::runtime::App& a) -> zov::base::Result<void> {
      zov::net::NetOptions o;
      o.api_host = "localhost:" + std::to_string(peer->port);
      // Only "main" counts as a desk window, the label that call() and ping() send with each
      // command.
      o.is_desk_label = [](const std::string& label) { return label == "main"; };
      zov::net::install_router(a, config, std::move(o));
      zov::runtime::WindowBuilder w;
      w.label = "main";
      w.url = zov::runtime::WindowUrl::external(kDeskUrl);
      auto built = a.build_window(std::move(w));
      if (!built) return std::move(built).take_error();
      return {};
    });
    loop = std::thread([this] { app->run({}); });
    return backend->wait_ready();
  }

  // True only for a command that succeeded and carries HTTP status 200. The checks run left to
  // right, so the value is indexed only once it is known to be an object.
  bool call() {
    auto answer = backend->call("main", kDeskUrl, "zov_net_info", zov::runtime::Json{{"body", kBody}});
    return answer && answer->ok && answer->value.is_object() && answer->value["status"] == 200;
  }

  // The ping's own figure in milliseconds, or a negative number when it failed.
  double ping() {
    auto answer = backend->call("main", kDeskUrl, "zov_net_ping", zov::runtime::Json::object());
    if (!answer || !answer->ok || !answer->value.is_object() || answer->value["ok"] != true) return -1;
    return answer->value["ms"].get<double>();
  }

  // Asks the loop to end and joins it before the members go, so the thread never outlives the App
  // it runs in. When start() never got as far as the thread, there is nothing to join.
  ~Desk() {
    if (loop.joinable()) {
      app->exit(0);
      loop.join();
    }
  }
};

Desk* desk = nullptr;

// Reports every byte as taken, since libcurl treats a smaller count as a write error and fails the
// transfer. Without a callback the bodies would land on standard output among the results.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// One easy handle reused for every request, as a well-written plain client would.
struct PlainClient {
  // Keeping the handle keeps its connection cache: the first post pays for the TCP connection and
  // the TLS handshake, later ones can go straight to the request.
  CURL* easy = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");

  PlainClient() {
    curl_easy_setopt(easy, CURLOPT_URL, peer->url().c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps this pointer without copying the data, which works because kBody is a literal
    // that lives as long as the process. The URL above is copied, so its temporary may go.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, kBody);
    curl_easy_setopt(easy, CURLOPT_CAINFO, (peer->dir / "ca.crt").c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    // Keeps libcurl from using signals for timeouts, which does not mix with the 64 threads of the
    // parallel runs.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // An empty string turns proxies off, including any named in the environment, so requests go
    // directly to the local server.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  ~PlainClient() {
    // The handle still refers to the header list, so the list is freed second.
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
  bool post() {
    long status = 0;
    return curl_easy_perform(easy) == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == 0 &&
           status == 200;
  }
};

// Runs `requests` calls on `threads` threads, each call timed; false when any failed.
template <class MakeCaller>
bool drive(int threads, int requests, MakeCaller make, std::vector<double>& lat, double& seconds) {
  // Threads claim requests from this shared counter instead of getting a fixed share, so a slow
  // thread does not hold back the rest. With 1280 requests and 64 threads the average is 20 each;
  // each thread's last claim falls past the end and stops it.
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  std::mutex m;
  const auto start = Clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // Made inside the thread, so every thread has its own caller; an easy handle must not be
      // used by two threads at once. Making it counts in the total seconds but in no single
      // latency.
      auto caller = make();
      std::vector<double> mine;
      while (next.fetch_add(1) < requests) {
        const auto t0 = Clock::now();
        // A failure does not stop the others; the run finishes and the whole result is reported as
        // failed.
        if (!caller()) failed = true;
        mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      // Samples are merged once, after the thread's last request, so the lock never disturbs the
      // timed calls.
      std::lock_guard lock(m);
      lat.insert(lat.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : pool) t.join();
  seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return !failed;
}

// Times one side of a comparison and hands its samples to record(). `shell` chooses the app's path
// or plain libcurl, and `threads` is the number of requests in flight.
void run(benchmark::State& state, const std::string& name, bool shell, int threads) {
  // Enough requests at one in flight for a p99 that rests on more than a handful of them.
  const int per_iteration = threads == 1 ? 1000 : 1280;
  std::vector<double> all;
  double total = 0;
  for (auto _ : state) {
    std::vector<double> lat;
    double seconds = 0;
    bool ok = shell ? drive(
                          threads, per_iteration, [] { return [] { return desk->call(); }; }, lat, seconds)
                    : drive(
                          threads, per_iteration,
                          [] {
                            // Held by shared pointer because the returned lambda may be copied,
                            // while a copied PlainClient would free the same handle twice.
                            auto c = std::make_shared<PlainClient>();
                            return [c] { return c->post(); };
                          },
                          lat, seconds);
    if (!ok) {
      // Returns before record(), so a failed run adds nothing to the summary.
      state.SkipWithError("a request failed");
      return;
    }
    all.insert(all.end(), lat.begin(), lat.end());
    total += seconds;
  }
  state.counters["req_per_s"] = static_cast<double>(all.size()) / total;
  state.counters["p50_us"] = percentile(all, 0.50);
  state.counters["p99_us"] = percentile(all, 0.99);
  // Comes last because it gives the samples away; the counters above still need them.
  record(name, std::move(all), total);
}

// CPU time of all threads of this process, so work on the app's own threads counts as well, while
// the server, a separate process, does not. For example, 2 s and 500,000,000 ns give 2500 ms.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

std::map<std::string, double> cpu_per_ping_ms;
std::map<std::string, double> wakeups_per_request;

// Pings one after another with the trust store in SSL_CERT_FILE, as a launch with that store would.
void ping_run(benchmark::State& state, const std::string& name, const fs::path& store) {
  constexpr int kPings = 40;
  // Must come before the first ping: each one connects anew and so meets the store named here.
  setenv("SSL_CERT_FILE", store.c_str(), 1);
  std::vector<double> figures;
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = cpu_ms();
    for (int i = 0; i < kPings; ++i) {
      const double ms = desk->ping();
      if (ms < 0) {
        state.SkipWithError("a ping failed");
        return;
      }
      figures.push_back(ms);
    }
    cpu += cpu_ms() - c0;
  }
  // Puts back the store the other benchmarks run with.
  setenv("SSL_CERT_FILE", (peer->dir / "ca.crt").c_str(), 1);
  state.counters["ms_p50"] = percentile(figures, 0.5);
  std::lock_guard lock(stats_mutex);
  // Divides by the pings actually collected, 40 for each iteration, and so must come before the
  // samples are moved away.
  cpu_per_ping_ms[name] = cpu / static_cast<double>(figures.size());
  // Replaces earlier samples under this name, unlike record(), which appends.
  latencies_us[name] = std::move(figures);  // milliseconds, for these two
}

void BM_PingSystemStore(benchmark::State& s) { ping_run(s, "ping_system", peer->dir / "system.crt"); }
void BM_PingOneCertificate(benchmark::State& s) { ping_run(s, "ping_one", peer->dir / "ca.crt"); }

// The main thread's wake-ups for one zov_net_info, the call's own arrival included.
void BM_MainThreadWakeups(benchmark::State& state) {
  constexpr int kCalls = 200;
  std::size_t woken = 0;
  for (auto _ : state) {
    const std::size_t before = desk->backend->posted();
    for (int i = 0; i < kCalls; ++i) {
      if (!desk->call()) {
        state.SkipWithError("a request failed");
        return;
      }
    }
    // The counter is read only before and after the batch, so the average takes in everything
    // posted meanwhile: a rise of 400 over 200 calls gives 2.00.
    woken += desk->backend->posted() - before;
  }
  std::lock_guard lock(stats_mutex);
  wakeups_per_request["shell"] = static_cast<double>(woken) / static_cast<double>(kCalls * state.iterations());
}

void BM_ShellInfo(benchmark::State& s) { run(s, "shell", true, 1); }
void BM_PlainCurl(benchmark::State& s) { run(s, "plain", false, 1); }
void BM_ShellInfo64(benchmark::State& s) { run(s, "shell64", true, kInFlight); }
void BM_PlainCurl64(benchmark::State& s) { run(s, "plain64", false, kInFlight); }

// One in flight: 3,000 requests each, the shell's and the plain client's runs taking turns.
BENCHMARK(BM_PlainCurl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Real time is used because the work happens on other threads and in the server, which the
// benchmark thread's CPU time would miss. Taking turns spreads a drift in the machine's speed over
// both sides.
BENCHMARK(BM_ShellInfo)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCurl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellInfo)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCurl)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellInfo)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
// Three iterations of 1280 make 3840 requests for each side, with new threads and new plain
// clients every time.
BENCHMARK(BM_PlainCurl64)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellInfo64)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainThreadWakeups)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingOneCertificate)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PingSystemStore)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints only what was measured: a benchmark left out by a filter or skipped after a failure has
// no entry, and its rows and ratios are passed over.
void summary() {
  std::lock_guard lock(stats_mutex);
  std::printf("\n%-28s %12s %10s %10s\n", "", "req/s", "p50 us", "p99 us");
  const std::pair<const char*, const char*> rows[] = {{"plain", "plain libcurl, 1 in flight"},
                                                      {"shell", "zov_net_info, 1 in flight"},
                                                      {"plain64", "plain libcurl, 64 in flight"},
                                                      {"shell64", "zov_net_info, 64 in flight"}};
  for (const auto& [key, label] : rows) {
    // Looked up with count because operator[] would insert an empty entry for the missing name.
    if (!latencies_us.count(key)) continue;
    std::printf("%-28s %12.0f %10.0f %10.0f\n", label, rates[key], percentile(latencies_us[key], 0.5),
                percentile(latencies_us[key], 0.99));
  }
  // The shell's figure is divided by the plain client's, so 0.50 under req/s means half the
  // throughput, while 2.00 under p50 means twice the latency.
  for (const auto& [shell, plain] : {std::pair{"shell", "plain"}, std::pair{"shell64", "plain64"}}) {
    if (!rates.count(shell) || !rates.count(plain)) continue;
    std::printf("ratio %-8s / %-8s  req/s %.2f  p50 %.2f  p99 %.2f\n", shell, plain, rates[shell] / rates[plain],
                percentile(latencies_us[shell], 0.5) / percentile(latencies_us[plain], 0.5),
                percentile(latencies_us[shell], 0.99) / percentile(latencies_us[plain], 0.99));
  }
  if (wakeups_per_request.count("shell")) {
    std::printf("main-thread wake-ups per zov_net_info, its arrival included: %.2f\n", wakeups_per_request["shell"]);
  }
  if (latencies_us.count("ping_system") && latencies_us.count("ping_one")) {
    // These samples are already in milliseconds, so they are printed without conversion.
    const double sys = percentile(latencies_us["ping_system"], 0.5), one = percentile(latencies_us["ping_one"], 0.5);
    std::printf("\n%-36s %10s %14s\n", "zov_net_ping, new connection", "ms p50", "CPU ms/ping");
    std::printf("%-36s %10.1f %14.1f\n", "system trust store", sys, cpu_per_ping_ms["ping_system"]);
    std::printf("%-36s %10.1f %14.1f\n", "one-certificate store", one, cpu_per_ping_ms["ping_one"]);
    std::printf("ratio system / one-certificate  ms p50 %.2f  CPU %.2f\n", sys / one,
                cpu_per_ping_ms["ping_system"] / cpu_per_ping_ms["ping_one"]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Done while the process has a single thread, since libcurl's global set-up is not thread-safe
  // in every build.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // Declared before the Desk and so destroyed after it: the app's loop has ended before the server
  // is killed and the directory removed.
  Peer p;
  if (!p.start()) {
    std::fprintf(stderr, "net_info_bench: the local HTTPS server did not start\n");
    return 1;
  }
  peer = &p;
  Desk d;
  // One trial call proves the whole path, from command to server and back, before anything is
  // timed.
  if (!d.start() || !d.call()) {
    std::fprintf(stderr, "net_info_bench: the headless app did not answer zov_net_info\n");
    return 1;
  }
  desk = &d;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  summary();
  return 0;
}
