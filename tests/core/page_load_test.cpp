// What a load in a desk window does to the page's services, on the whole shell over the headless backend:
// a load that begins and never replaces the page (refused by the navigation rule, dropped at its
// response, blocked) leaves the page's sockets, live report, leases and ended documents as they were;
// a new document or a reload ends the old document's report and sockets and keeps the leases.
#include <gtest/gtest.h>

#include <thread>

#include "core/startup.h"
#include "core/window_events.h"
#include "net/ws_hub.h"
#include "runtime/headless/headless.h"
#include "runtime/headless/manual_clock.h"
#include "support/harness.h"
#include "windows/leases.h"

namespace zov::core {
namespace {

using runtime::Json;
using runtime::headless::HeadlessBackend;

const char* const kOrigin = "https://desk.example.com";
const std::string kDeskPage = std::string(kOrigin) + "/desk?desktop=1";
const std::string kDoc = "0123456789abcdef";
const std::string kAccount = "0x" + std::string(40, 'a');

class PageLoads : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(sandbox_ / "config");
    auto backend = std::make_unique<HeadlessBackend>(sandbox_ / "config");
    backend_ = backend.get();
    app_ = start_app(Settings{kDeskPage, "com.example.zov.test", "0.2.0", "127.0.0.1", "127.0.0.1"}, {"zov"}, "/",
                     std::move(backend));
    app_->set_clock(clock_);
    loop_ = std::thread([this] { app_->run(&on_run_event); });
    ASSERT_TRUE(backend_->wait_ready());
    // "main" has moved on from the start page to the desk, which took a lease, reports 2 bots and
    // holds two sockets (a third belongs to another window).
    backend_->start_load("main", kDeskPage);
    held_ = call("zov_pilot_lease", Json{{"account", kAccount}});
    ASSERT_EQ(held_["held"], true);
    live(2);
    auto& hub = app_->state<net::WsHub>();
    std::lock_guard lock(hub.mutex);
    hub.sockets[1].owner = "main";
    hub.sockets[2].owner = "desk-2";
    hub.sockets[3].owner = "main";
  }

  void TearDown() override {
    if (loop_.joinable()) {
      app_->exit(0);
      loop_.join();
    }
  }

  Json call(const std::string& name, Json args) {
    auto answer = backend_->call("main", kDeskPage, name, std::move(args));
    EXPECT_TRUE(answer && answer->ok) << (answer ? answer->value.dump() : "no answer");
    return answer ? answer->value : Json();
  }
  void live(std::uint32_t count) { call("zov_pilot_live", Json{{"live", count}, {"doc", kDoc}}); }
  std::uint32_t live_count() { return count_live_leases(app_->state<windows::Leases>(), clock_->now()); }
  std::vector<std::uint64_t> sockets_of_main() {
    auto& hub = app_->state<net::WsHub>();
    std::lock_guard lock(hub.mutex);
    std::vector<std::uint64_t> ids;
    for (const auto& [id, socket] : hub.sockets)
      if (socket.owner == "main") ids.push_back(id);
    return ids;
  }
  std::size_t ended_of_main() {
    auto& leases = app_->state<windows::Leases>();
    std::lock_guard lock(leases.ended_mutex);
    auto found = leases.ended_by_label.find("main");
    return found == leases.ended_by_label.end() ? 0 : found->second.size();
  }

  test::Sandbox sandbox_;
  std::shared_ptr<runtime::headless::ManualClock> clock_ = std::make_shared<runtime::headless::ManualClock>();
  HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<runtime::App> app_;
  std::thread loop_;
  Json held_;
};

// One step of a load as the engine reports it; Ask is the navigation rule's question on the way.
enum class Step { Begin, Ask, Fail, Finish };

struct RefusedCase {
  const char* name;
  std::vector<std::pair<Step, std::string>> steps;
  std::vector<std::string> browser;  // what the rule hands to the system browser
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedLoads : public PageLoads, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedLoads, LeaveThePageAndItsServicesAsTheyWere) {
  for (const auto& [step, url] : GetParam().steps) {
    switch (step) {
      case Step::Begin:
        backend_->begin_load("main", url);
        break;
      case Step::Ask:
        EXPECT_FALSE(backend_->request_navigation("main", url)) << url;
        break;
      case Step::Fail:
        backend_->fail_load("main", url);
        break;
      case Step::Finish:
        backend_->finish_load("main", url);
        break;
    }
  }
  EXPECT_EQ(backend_->opened_urls(), GetParam().browser);
  EXPECT_EQ(backend_->window("main")->url, kDeskPage);
  EXPECT_EQ(sockets_of_main(), (std::vector<std::uint64_t>{1, 3}));
  EXPECT_EQ(live_count(), 2u);
  EXPECT_EQ(ended_of_main(), 0u);
  EXPECT_EQ(call("zov_pilot_lease", Json{{"account", kAccount}}), held_);
  // The same document's next report still counts.
  live(3);
  EXPECT_EQ(live_count(), 3u);
}

const std::string kForeign = "https://elsewhere.example.net/page";

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedLoads,
    testing::Values(
        // Stopped before its request left; the rule meets it when the load fails.
        RefusedCase{
            "LinkToAnotherSite",
            {{Step::Begin, kDeskPage}, {Step::Fail, kForeign}, {Step::Ask, kForeign}, {Step::Finish, kDeskPage}},
            {kForeign}},
        // Refused at the redirect, before the request to the target left.
        RefusedCase{
            "RedirectToAnotherSite",
            {{Step::Begin, kDeskPage}, {Step::Ask, kForeign}, {Step::Fail, kForeign}, {Step::Finish, kDeskPage}},
            {kForeign}},
        RefusedCase{
            "DownloadDroppedAtItsResponse",
            {{Step::Begin, kDeskPage}, {Step::Fail, std::string(kOrigin) + "/attach"}, {Step::Finish, kDeskPage}},
            {}},
        RefusedCase{"PlainHttpOfAnotherSite",
                    {{Step::Begin, kDeskPage},
                     {Step::Fail, "http://elsewhere.example.net/"},
                     {Step::Ask, "http://elsewhere.example.net/"},
                     {Step::Finish, kDeskPage}},
                    {}},
        // Decided before any load begins.
        RefusedCase{"MailtoLink", {{Step::Ask, "mailto:someone@example.net"}}, {}}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(PageLoads, ANewDocumentEndsTheReportAndTheSocketsAndKeepsTheLeases) {
  const std::string next = std::string(kOrigin) + "/journal";
  backend_->begin_load("main", next);
  ASSERT_TRUE(backend_->request_navigation("main", next));
  EXPECT_EQ(live_count(), 2u) << "nothing ends before the new document replaces the page";
  EXPECT_EQ(sockets_of_main(), (std::vector<std::uint64_t>{1, 3}));
  backend_->commit_load("main", next);
  EXPECT_TRUE(sockets_of_main().empty());
  EXPECT_EQ(live_count(), 0u);
  EXPECT_EQ(ended_of_main(), 1u);
  EXPECT_EQ(call("zov_pilot_lease", Json{{"account", kAccount}}), held_);
  // A late report of the ended document is dropped.
  live(3);
  EXPECT_EQ(live_count(), 0u);
}

}  // namespace
}  // namespace zov::core
