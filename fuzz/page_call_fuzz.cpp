// A page's calls through the whole call path of the shell on the headless backend: the channel's
// envelope, the access check, the call's reader, the dispatcher, the commands' argument readers and
// their bodies. Each input runs on a fresh application: one call per line, from "main" on the desk
// page; a line that is a whole envelope ({"url": ..., "call": ...}) is the call at that address.
// Every call is answered exactly once, in time, with a value that writes and reads back as itself,
// or with a text; no exception leaves the shell.
//
// The four commands that reach the network (ping, info, exchange, socket open) are read but not run:
// their arguments are of the kinds the others take, and a fuzzer must not dial out.
#include <array>
#include <chrono>
#include <memory>
#include <thread>

#include "base/json.h"
#include "core/startup.h"
#include "fuzz_support.h"
#include "runtime/call.h"
#include "runtime/gtk/call_channel.h"
#include "runtime/headless/headless.h"

namespace {

using namespace zov;
using namespace std::chrono_literals;

constexpr const char* kDeskPage = "https://desk.example.com/desk?desktop=1";
constexpr std::size_t kMaxCalls = 8;
constexpr std::array<std::string_view, 4> kDialsOut = {"zov_net_ping", "zov_net_info", "zov_net_exchange",
                                                       "zov_net_ws_open"};

core::Settings settings() {
  return core::Settings{kDeskPage, "com.example.zov.fuzz", "0.2.0", "127.0.0.1", "127.0.0.1"};
}

class Running {
 public:
  Running() {
    std::filesystem::remove_all(fuzz::scratch_dir() / "config");
    auto backend = std::make_unique<runtime::headless::HeadlessBackend>(fuzz::scratch_dir() / "config");
    backend_ = backend.get();
    app_ = core::start_app(settings(), {"zov"}, "/", std::move(backend));
    loop_ = std::thread([this] { app_->run([](runtime::App&, runtime::RunEvent) {}); });
    fuzz::require(backend_->wait_ready(), "the application did not start");
  }
  ~Running() {
    app_->exit(0);
    loop_.join();
  }
  runtime::headless::HeadlessBackend& backend() { return *backend_; }

 private:
  runtime::headless::HeadlessBackend* backend_;
  std::unique_ptr<runtime::App> app_;
  std::thread loop_;
};

void check_answer(const std::string& call, const runtime::headless::Answer& answer) {
  if (!answer.ok) {
    fuzz::require(answer.value.is_string(), "a refusal is not a text", call, base::to_compact_json(answer.value));
    return;
  }
  const std::string written = base::to_compact_json(answer.value);
  auto back = base::parse_json(written);
  fuzz::require(back.ok() && *back == answer.value, "an answer does not read back as itself", call, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  Running running;
  std::size_t calls = 0;
  for (std::size_t at = 0; at <= input.size() && calls < kMaxCalls; ++calls) {
    const std::size_t end = std::min(input.find('\n', at), input.size());
    const std::string_view line = input.substr(at, end - at);
    at = end + 1;
    std::string url = kDeskPage;
    std::string call(line);
    if (auto envelope = runtime::gtk::read_envelope(line)) {
      url = envelope->url;
      call = envelope->call;
    }
    if (auto page_call = runtime::read_page_call(call)) {
      bool dials_out = false;
      for (auto name : kDialsOut) dials_out = dials_out || page_call->name == name;
      if (dials_out) continue;
    }
    if (running.backend().exit_code()) break;  // "main" closed and took the application with it
    auto answer = running.backend().call_text("main", url, call, 20s);
    if (!answer && running.backend().exit_code()) break;
    fuzz::require(answer.has_value(), "a call was not answered in time", call);
    check_answer(call, *answer);
  }
  return 0;
}
