/*
 * Tests the router from its settings file to the calls a desk window makes on it. RouterTest
 * builds an application with or without a config directory and data protection, install() puts a
 * router into it, and the tests then compare four things after each call: the settings in force,
 * the file, the reply and the sockets left in the hub. A set is expected to do all of its work or
 * none of it.
 */
#include "net/router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/json.h"
#include "runtime/data_protection.h"
#include "runtime/headless/headless.h"
#include "support/harness.h"

namespace zov::net {
namespace {

namespace fs = std::filesystem;

// An exact list, so labels such as zov-window-abc and other are refused by the get and set calls.
bool desk_label(const std::string& label) {
  return label == "main" || label == "desk-2" || label == "desk-3" || label == "desk-4";
}

NetOptions options() {
  NetOptions o;
  o.api_host = "api.exchange.test";
  o.is_desk_label = desk_label;
  return o;
}

// Already in its cleaned form and with a password, so the same record can be compared with the
// settings in force and with what is read back from the file.
const NetConfig kHttp{"http", "proxy.lan", 3128, "user", "pw", "", "", ""};

class RouterTest : public ::testing::Test {
 protected:
  // Data protection is settled here, before a test can call install(). With protection false the
  // backend is told to fail that operation, as on a system that has none.
  explicit RouterTest(bool config_dir = true, bool protection = true)
      : harness_(test::HarnessOptions{config_dir, {"test.zov", {"zov"}, "/", {"zov"}}}) {
    if (protection) {
      harness_.backend().set_data_protection(
          std::make_shared<runtime::KeyedDataProtection>(store_, "test.zov.protect", "network"));
    } else {
      harness_.backend().fail(runtime::headless::Op::DataProtection, "no data protection on this system");
    }
  }

  fs::path file() const { return harness_.config_dir() / "network.json"; }
  // Gives an empty optional when there is no file. The path is relative to the sandbox and must
  // name the same file as file().
  std::optional<std::string> file_text() { return harness_.sandbox().read("config/network.json"); }
  void write_file(const std::string& text) { harness_.sandbox().write("config/network.json", text); }

  std::shared_ptr<NetRouter> install() {
    auto dir = harness_.app().config_dir();
    return install_router(harness_.app(), dir, options());
  }

  // Sockets of two windows, as zov_net_ws_open leaves them in the hub.
  void open_sockets() {
    // The table is reached under the hub's mutex. The entries carry only a label and have no task
    // behind them, which is enough for tests that count what is left.
    std::lock_guard lock(hub_.mutex);
    hub_.sockets[1] = HubSocket{"main"};
    hub_.sockets[2] = HubSocket{"desk-3"};
  }
  std::size_t open_socket_count() {
    std::lock_guard lock(hub_.mutex);
    return hub_.sockets.size();
  }

  std::shared_ptr<runtime::headless::MemoryCredentialStore> store_ =
      std::make_shared<runtime::headless::MemoryCredentialStore>();
  test::AppHarness harness_;
  WsHub hub_;
};

TEST_F(RouterTest, SetupReadsNetworkJsonByItsRulesAndFallsBackSilently) {
  const std::string valid = R"({"mode":"http","host":"h","port":8080,"unknown":{"x":1}})";
  const NetConfig read{"http", "h", 8080, "", "", "", "", ""};
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    NetConfig expected;
  };
  // The padding is white space after the object, so the JSON stays valid and size alone decides
  // between 16,384 and 16,385 bytes. In the last case the host is trimmed, port 0 becomes no port
  // and the https socket address is dropped.
  const Case cases[] = {
      {"no file", std::nullopt, NetConfig{}},
      {"valid, unknown member ignored", valid, read},
      {"exactly 16,384 bytes", valid + std::string(16384 - valid.size(), ' '), read},
      {"16,385 bytes", valid + std::string(16385 - valid.size(), ' '), NetConfig{}},
      {"text after the object", valid + " {}", NetConfig{}},
      {"port as a string", R"({"mode":"http","host":"h","port":"8080"})", NetConfig{}},
      {"a member twice", R"({"mode":"http","host":"h","host":"i"})", NetConfig{}},
      {"cleaned on reading", R"({"mode":"socks5","host":" h ","port":0,"customWsUrl":"https://x"})",
       NetConfig{"socks5", "h", std::nullopt, "", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Takes away the file of the case before, so that a case starts from its own text or from
    // nothing.
    fs::remove(file(), ec);
    if (c.text) write_file(*c.text);
    EXPECT_EQ(load_net_config(file(), nullptr), c.expected);
  }
  // The last case left a regular file, and no directory can be made while it is there.
  fs::remove(file());
  fs::create_directories(file());  // a directory where the file should be
  EXPECT_EQ(load_net_config(file(), nullptr), NetConfig{});

  fs::remove_all(file());
  write_file(valid);
  auto router = install();
  EXPECT_EQ(current_net_config(*router), read);
  // The application must hand out the very router that was returned, or two callers could see
  // different settings.
  EXPECT_EQ(harness_.app().try_state<NetRouter>(), router);
  EXPECT_EQ(router->settings_path(), file());
}

TEST_F(RouterTest, SetCleansSavesAndTakesEffectWithTheFileInItsForm) {
  auto router = install();
  NetConfig given = kHttp;
  given.host = "  proxy.lan ";
  given.mode = "http";
  auto result = zov_net_set(*router, hub_, "desk-2", given);
  ASSERT_TRUE(result.ok()) << result.error();
  // The reply gives the password back in the clear and lists empty members too; sealing concerns
  // the file alone.
  EXPECT_EQ(base::to_compact_json(*result),
            R"({"mode":"http","host":"proxy.lan","port":3128,"username":"user","password":"pw",)"
            R"("customInfoUrl":"","customWsUrl":"","customExchangeUrl":""})");
  EXPECT_EQ(current_net_config(*router), kHttp);
  auto got = zov_net_get(*router, "main");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, *result);

  auto text = file_text();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("\"pw\""), std::string::npos);  // never in the clear
  // A match at position 0 fixes the member order and the two-space indentation of the file.
  EXPECT_EQ(text->rfind("{\n  \"mode\": \"http\",\n  \"host\": \"proxy.lan\",\n  \"port\": 3128,\n", 0), 0u);
  EXPECT_EQ(text->back(), '}');

  // The next start reads it back, password included.
  EXPECT_EQ(load_net_config(file(), router->protection()), kHttp);
}

TEST_F(RouterTest, SettingsAlreadyInForceStillRewriteTheFileAndCloseEverySocket) {
  auto router = install();
  ASSERT_TRUE(zov_net_set(*router, hub_, "main", kHttp).ok());
  // The second set passes settings equal to those in force, so only a file that is really written
  // again can replace this text.
  write_file("changed behind our back");
  open_sockets();
  ASSERT_TRUE(zov_net_set(*router, hub_, "main", kHttp).ok());
  EXPECT_EQ(load_net_config(file(), router->protection()), kHttp);
  EXPECT_EQ(open_socket_count(), 0u);
}

TEST_F(RouterTest, AFailedSetChangesNothing) {
  auto router = install();
  ASSERT_TRUE(zov_net_set(*router, hub_, "main", kHttp).ok());
  const std::optional<std::string> before = file_text();

  // Passes the label check but cannot yield a proxy address, so the failure comes from the
  // settings and not from the window.
  NetConfig no_port = kHttp;
  no_port.port.reset();
  open_sockets();
  struct Case {
    const char* name;
    std::string label;
    NetConfig config;
    std::string error;
  };
  const Case cases[] = {
      {"block window", "zov-window-abc", NetConfig{}, std::string(kDeskOnly)},
      {"unknown window", "other", NetConfig{}, std::string(kDeskOnly)},
      {"client cannot be built", "main", no_port, "proxy port is missing"},
  };
  // The sockets are opened once before the loop, and the count must still be 2 after every
  // refusal.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = zov_net_set(*router, hub_, c.label, c.config);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(current_net_config(*router), kHttp);
    EXPECT_EQ(file_text(), before);
    EXPECT_EQ(open_socket_count(), 2u);
  }
  auto get = zov_net_get(*router, "zov-window-abc");
  ASSERT_FALSE(get.ok());
  EXPECT_EQ(get.error(), kDeskOnly);
}

TEST_F(RouterTest, ASaveThatFailsChangesNothing) {
  auto router = install();
  // A directory in the file's place makes the write fail. The new settings must not come into
  // force and both sockets must stay, so the save has to succeed before anything else changes.
  fs::create_directories(file());  // a directory where network.json should be
  open_sockets();
  auto result = zov_net_set(*router, hub_, "main", kHttp);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind(kSaveFailedPrefix, 0), 0u) << result.error();
  // Something must follow the prefix, so that the cause of the failure is told.
  EXPECT_GT(result.error().size(), kSaveFailedPrefix.size());
  EXPECT_EQ(current_net_config(*router), NetConfig{});
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_EQ(open_socket_count(), 2u);
}

TEST_F(RouterTest, APlainPasswordInTheFileIsReadAndSealedAtTheNextSave) {
  write_file(R"({"mode":"http","host":"proxy.lan","port":3128,"username":"user","password":"pw"})");
  auto router = install();
  EXPECT_EQ(current_net_config(*router), kHttp);
  // Sets the settings back unchanged: the save is what turns the plain password in the file into a
  // sealed one.
  ASSERT_TRUE(zov_net_set(*router, hub_, "main", current_net_config(*router)).ok());
  EXPECT_EQ(file_text()->find("\"pw\""), std::string::npos);
  EXPECT_EQ(load_net_config(file(), router->protection()), kHttp);
}

class RouterWithoutProtectionTest : public RouterTest {
 protected:
  RouterWithoutProtectionTest() : RouterTest(true, false) {}
};

TEST_F(RouterWithoutProtectionTest, APasswordIsRefusedRatherThanStoredInTheClear) {
  auto router = install();
  auto result = zov_net_set(*router, hub_, "main", kHttp);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind(kSaveFailedPrefix, 0), 0u);
  // The error text goes back to the window and must not repeat the password.
  EXPECT_EQ(result.error().find("pw"), std::string::npos);
  EXPECT_FALSE(file_text());
  EXPECT_EQ(current_net_config(*router), NetConfig{});

  // Without a password there is nothing to seal, so the same settings can be saved, and they can
  // be read back with no protection at hand.
  NetConfig no_password = kHttp;
  no_password.password.clear();
  ASSERT_TRUE(zov_net_set(*router, hub_, "main", no_password).ok());
  EXPECT_EQ(load_net_config(file(), nullptr), no_password);
}

class RouterWithoutConfigDirTest : public RouterTest {
 protected:
  RouterWithoutConfigDirTest() : RouterTest(false, true) {}
};

TEST_F(RouterWithoutConfigDirTest, SetTakesEffectAndWritesNothing) {
  auto router = install();
  // With no path the set below skips the save instead of failing, so the settings are held by the
  // router alone.
  EXPECT_FALSE(router->settings_path());
  auto result = zov_net_set(*router, hub_, "main", kHttp);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(current_net_config(*router), kHttp);
  EXPECT_FALSE(fs::exists(harness_.config_dir()));
}

}  // namespace
}  // namespace zov::net
