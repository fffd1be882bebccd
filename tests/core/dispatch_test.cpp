#include "core/dispatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <set>
#include <thread>

#include "core/context.h"
#include "net/router.h"
#include "runtime/headless/headless.h"
#include "windows/leases.h"
#include "windows/vault.h"

namespace zov::core {
namespace {

using runtime::Json;

// Collects the answers a page would see for one call.
struct Page {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<bool, Json>> answers;
  std::thread::id answered_on;

  runtime::Responder responder() {
    return runtime::Responder([this](bool ok, Json value) {
      std::lock_guard lock(mutex);
      answers.emplace_back(ok, std::move(value));
      answered_on = std::this_thread::get_id();
      cv.notify_all();
    });
  }
  std::pair<bool, Json> wait() {
    std::unique_lock lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return !answers.empty(); });
    return answers.empty() ? std::pair<bool, Json>{false, "no answer"} : answers.front();
  }
};

// What the bodies saw.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return calls;
  }
};

#define TRY(name, expr)                                   \
  auto name##_r = (expr);                                 \
  if (!name##_r) return std::move(name##_r).take_error(); \
  auto name = std::move(name##_r).value()

std::string show(const std::optional<std::string>& v) { return v ? *v : "-"; }
std::string show(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "-"; }

class Dispatch : public testing::Test {
 protected:
  Dispatch()
      : app_(std::make_unique<runtime::headless::HeadlessBackend>(), runtime::AppInfo{"test.zov", {"zov"}, "/", {}}) {
    app_.manage(std::make_shared<windows::Vault>());
    table_ = {
        {"zov_vault_put", Runs::Now,
         [this](CallCtx& c) -> Reply {
           TRY(vault, c.state<windows::Vault>("vault"));
           TRY(id, c.args().string("id"));
           TRY(value, c.args().string("value"));
           seen_.add("vault_put " + c.window().label() + " " + id + " " + value);
           return reply(base::Result<void>());
         }},
        {"zov_new_desk", Runs::Task,
         [this](CallCtx& c) -> Reply {
           TRY(path, c.args().optional_string("path"));
           TRY(reuse, c.args().optional_boolean("reuse"));
           seen_.add("new_desk " + show(path) + " " + show(reuse));
           return reply(base::Result<void>());
         }},
        {"zov_net_ping", Runs::Task,
         [this](CallCtx& c) -> Reply {
           auto read_config = [](const base::Json& v) -> base::Result<std::string> {
             if (!v.is_object()) return base::fail("invalid type: " + base::describe_json(v) + ", expected an object");
             return v.dump();
           };
           TRY(config, c.args().optional("config", read_config));
           seen_.add("net_ping " + show(config));
           return reply(base::Result<Json>(Json{{"ms", 1}}));
         }},
        {"zov_net_info", Runs::Task,
         [this](CallCtx& c) -> Reply {
           TRY(body, c.args().string("body"));
           seen_.add("net_info " + body);
           return reply(base::Result<std::optional<std::string>>(std::nullopt));
         }},
        {"zov_net_ws_send", Runs::Now,
         [this](CallCtx& c) -> Reply {
           TRY(id, c.args().u64("id"));
           TRY(data, c.args().string("data"));
           seen_.add("ws_send " + std::to_string(id) + " " + data);
           return reply(base::Result<void>());
         }},
        {"zov_pilot_live", Runs::Now,
         [this](CallCtx& c) -> Reply {
           TRY(leases, c.state<windows::Leases>("leases"));
           TRY(live, c.args().u32("live"));
           seen_.add("pilot_live " + std::to_string(live));
           return reply(base::Result<void>());
         }},
        {"zov_pilot_lease", Runs::Now,
         [this](CallCtx& c) -> Reply {
           TRY(vault, c.state<windows::Vault>("vault"));
           TRY(account, c.args().string("account"));
           seen_.add("pilot_lease " + account);
           return base::fail("another window holds the lease");
         }},
        {"zov_wallet_cancel", Runs::Now, [](CallCtx&) -> Reply { throw std::runtime_error("broken invariant"); }},
    };
  }

  // Dispatches from window "main"; the page's answer, or none when the call was not handled.
  std::optional<std::pair<bool, Json>> call(const std::string& name, runtime::Payload payload, bool* handled = nullptr,
                                            const std::vector<CommandRow>* table = nullptr) {
    Page page;
    runtime::Call c{name, std::move(payload), std::make_shared<runtime::Window>(app_, "main"), &app_, page.responder()};
    bool ok = dispatch_with(table ? *table : table_, std::move(c));
    if (handled) *handled = ok;
    if (!ok) return std::nullopt;
    return page.wait();
  }

  runtime::App app_;
  std::vector<CommandRow> table_;
  Seen seen_;
};

TEST_F(Dispatch, MissingArgumentsRefuseNamingTheFirstAndRunNoBody) {
  auto got = call("zov_vault_put", Json::object());
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->first);
  EXPECT_EQ(got->second, "invalid argument `id` of command zov_vault_put: the key is missing");
  EXPECT_TRUE(seen_.get().empty());
  auto value_missing = call("zov_vault_put", Json{{"id", "agent:0x1"}});
  ASSERT_TRUE(value_missing);
  EXPECT_EQ(value_missing->second, "invalid argument `value` of command zov_vault_put: the key is missing");
  EXPECT_TRUE(seen_.get().empty());
}

TEST_F(Dispatch, BodyRunsWithItsParametersAndAnswersNull) {
  auto got = call("zov_vault_put", Json{{"id", "k"}, {"value", "v"}, {"other", 1}});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->first);
  EXPECT_TRUE(got->second.is_null());
  EXPECT_EQ(seen_.get(), std::vector<std::string>{"vault_put main k v"});
}

TEST_F(Dispatch, OptionalArgumentsOfATaskMayBeAbsent) {
  for (runtime::Payload p : {runtime::Payload(Json()), runtime::Payload(Json::object()),
                             runtime::Payload(Json{{"path", nullptr}, {"reuse", nullptr}})}) {
    auto got = call("zov_new_desk", p);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->first) << got->second;
  }
  EXPECT_EQ(seen_.get(), (std::vector<std::string>{"new_desk - -", "new_desk - -", "new_desk - -"}));
  auto with = call("zov_new_desk", Json{{"path", "/desk"}, {"reuse", true}});
  ASSERT_TRUE(with);
  EXPECT_EQ(seen_.get().back(), "new_desk /desk true");
}

TEST_F(Dispatch, NullRecordReachesTheBodyAsNoSettings) {
  auto got = call("zov_net_ping", Json{{"config", nullptr}});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->first);
  EXPECT_EQ(got->second, (Json{{"ms", 1}}));
  EXPECT_EQ(seen_.get(), std::vector<std::string>{"net_ping -"});
  auto bad = call("zov_net_ping", Json{{"config", 3}});
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->first);
  EXPECT_NE(bad->second.get<std::string>().find("`config`"), std::string::npos);
}

TEST_F(Dispatch, IntegerArgumentsTakeExactRanges) {
  struct C {
    const char* name;
    const char* payload;
    bool ok;
  };
  for (const C& c :
       {C{"zov_net_ws_send", R"({"id":1.5,"data":"x"})", false}, C{"zov_net_ws_send", R"({"id":-1,"data":"x"})", false},
        C{"zov_net_ws_send", R"({"id":1,"data":"x"})", true}, C{"zov_net_ws_send", R"({"id":1,"data":2})", false}}) {
    auto got = call(c.name, Json::parse(c.payload));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->first, c.ok) << c.payload << " " << got->second;
  }
  EXPECT_EQ(seen_.get(), std::vector<std::string>{"ws_send 1 x"});
}

TEST_F(Dispatch, StateIsReadBeforeArguments) {
  auto missing = call("zov_pilot_live", Json{{"live", 5000}});
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->first);
  EXPECT_EQ(missing->second, "state `leases` of command zov_pilot_live is not managed");
  app_.manage(std::make_shared<windows::Leases>());
  auto too_big = call("zov_pilot_live", Json{{"live", 4294967296ull}});
  ASSERT_TRUE(too_big);
  EXPECT_FALSE(too_big->first);
  auto ok = call("zov_pilot_live", Json{{"live", 5000}});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->first);
  EXPECT_EQ(seen_.get(), std::vector<std::string>{"pilot_live 5000"});
}

TEST_F(Dispatch, RawBytesAreRefusedForTheFirstJsonArgument) {
  auto got = call("zov_new_desk", runtime::RawBytes{"\x00\x01"});
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->first);
  EXPECT_NE(got->second.get<std::string>().find("`path`"), std::string::npos) << got->second;
  EXPECT_TRUE(seen_.get().empty());
}

TEST_F(Dispatch, BodyErrorsAndThrowsRejectWithText) {
  auto error = call("zov_pilot_lease", Json{{"account", "0xabc"}});
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->first);
  EXPECT_EQ(error->second, "another window holds the lease");
  auto thrown = call("zov_wallet_cancel", Json::object());
  ASSERT_TRUE(thrown);
  EXPECT_FALSE(thrown->first);
  EXPECT_EQ(thrown->second, "command zov_wallet_cancel failed: broken invariant");
}

TEST_F(Dispatch, NamesMatchWholeAndByteForByte) {
  for (const std::string& name :
       {std::string("ZOV_VAULT_PUT"), std::string("zov_vault_put "), std::string(" zov_vault_put"),
        std::string("zov_vault"), std::string("zov_vault_put\0x", 15), std::string("zov_unknown"), std::string()}) {
    bool handled = true;
    EXPECT_FALSE(call(name, Json{{"id", "k"}, {"value", "v"}}, &handled)) << name;
    EXPECT_FALSE(handled) << name;
  }
  EXPECT_TRUE(seen_.get().empty());
}

TEST_F(Dispatch, TaskAnswersArgumentErrorsFromAWorker) {
  Page page;
  runtime::Call c{"zov_net_info", Json{{"body", 5}}, std::make_shared<runtime::Window>(app_, "main"), &app_,
                  page.responder()};
  ASSERT_TRUE(dispatch_with(table_, std::move(c)));
  auto got = page.wait();
  EXPECT_FALSE(got.first);
  EXPECT_NE(got.second.get<std::string>().find("`body` of command zov_net_info"), std::string::npos);
  std::lock_guard lock(page.mutex);
  EXPECT_NE(page.answered_on, std::this_thread::get_id());
  EXPECT_EQ(page.answers.size(), 1u);
}

TEST_F(Dispatch, NetSetTakesTheRouterAndTheHubAndClosesTheHubsSockets) {
  net::NetOptions options;
  options.is_desk_label = [](const std::string& label) { return label == "main"; };
  auto router = net::install_router(app_, std::nullopt, options);
  const Json payload{{"config", {{"mode", "socks5"}, {"host", "proxy.lan"}, {"port", 1080}}}};

  auto refused = call("zov_net_set", payload, nullptr, &command_table());
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->first);
  EXPECT_EQ(refused->second, "state `ws` of command zov_net_set is not managed");
  EXPECT_EQ(net::current_net_config(*router), net::NetConfig{});

  auto hub = std::make_shared<net::WsHub>();
  hub->sockets[7] = net::HubSocket{"main"};
  app_.manage(hub);
  auto stored = call("zov_net_set", payload, nullptr, &command_table());
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->first) << stored->second;
  EXPECT_EQ(net::current_net_config(*router).mode, "socks5");
  EXPECT_TRUE(hub->sockets.empty());
}

TEST(CommandTable, RowsAreCommandsOnceEachAndTasksRunAsTasks) {
  const std::set<std::string_view> tasks{"zov_new_desk", "zov_net_ping"};
  std::set<std::string_view> names;
  for (const auto& row : command_table()) {
    EXPECT_NE(std::find(kCommands.begin(), kCommands.end(), row.name), kCommands.end()) << row.name;
    EXPECT_TRUE(names.insert(row.name).second) << row.name << " has two rows";
    EXPECT_EQ(row.runs == Runs::Task, tasks.count(row.name) == 1) << row.name;
    EXPECT_TRUE(row.body) << row.name;
  }
}

}  // namespace
}  // namespace zov::core
