// The vault on a real Secret Service (gnome-keyring on the session bus of scripts/e2e-env.sh): what the
// vault keeps is seen by another process through the service, and the other way round.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>

#include "runtime/gtk/secret_store.h"
#include "windows/vault.h"

namespace zov::windows {
namespace {

using Outcome = base::Result<runtime::Json>;

constexpr const char* kAppId = "invalid.example.zov.keyring";
const std::string kHex = "0123456789abcdef0123456789abcdef01234567";
// Built from kHex and so has to stay below it: these strings are initialised from top to bottom.
const std::string kId = "agent:0x" + kHex;
const std::string kService = std::string(kAppId) + ".key";

// With pad 0 there is no "pad" field. Otherwise the field adds 9 characters of its own plus pad
// letters, so record(1) is 10 longer than record().
std::string record(std::size_t pad = 0) {
  return R"({"v":1,"owner":"0x)" + kHex + R"(","address":"0x)" + kHex +
         R"(","validUntil":1,"iv":"aQ==","data":"ZA==")" + (pad ? R"(,"pad":")" + std::string(pad, 'p') + "\"" : "") +
         "}";
}

// Runs a shell command line (its words are ours, never outside input); its standard output and exit code.
std::pair<std::string, int> run(const std::string& command) {
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The exit code counts only if the shell ended by itself; an end by a signal gives -1, as does a
  // pipe that could not be opened.
  const int status = ::pclose(pipe);
  return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// The item as another process finds it through the service.
std::pair<std::string, int> lookup_elsewhere() {
  // secret-tool exits with 1 when it finds no item, and the tests rely on that code.
  return run("secret-tool lookup service '" + kService + "' user '" + kId + "' 2>/dev/null");
}

class Keyring : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test's body from running, so the body never meets a vault
    // without a backend.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs a session bus (scripts/e2e-env.sh)";
    auto store = runtime::gtk::SecretCredentialStore::open(kAppId, "ZOV");
    ASSERT_TRUE(store.ok()) << store.error();
    vault_->backend = std::move(store).value();
    vault_->service = kService;
    // Clears what an interrupted run may have left. The exit code is ignored, as there may be
    // nothing to clear.
    run("secret-tool clear service '" + kService + "' user '" + kId + "'");
  }
  template <class F>
  static Outcome await(F&& start) {
    // The callback shares ownership of the promise, so an answer that comes after the wait has
    // given up still finds it alive.
    auto answer = std::make_shared<std::promise<Outcome>>();
    auto got = answer->get_future();
    start([answer](Outcome r) { answer->set_value(std::move(r)); });
    if (got.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return base::fail("no answer");
    return got.get();
  }
  Outcome put(const std::string& value) {
    return await([&](VaultDone done) { zov_vault_put(vault_, "main", kId, value, std::move(done)); });
  }
  Outcome get() {
    return await([&](VaultDone done) { zov_vault_get(vault_, "main", kId, std::move(done)); });
  }
  Outcome remove() {
    return await([&](VaultDone done) { zov_vault_delete(vault_, "main", kId, std::move(done)); });
  }

  std::shared_ptr<Vault> vault_ = std::make_shared<Vault>();
};

TEST_F(Keyring, ARecordPutIsFoundByAnotherProcessAndDeleted) {
  auto stored = put(record());
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ(lookup_elsewhere(), std::make_pair(record(), 0));
  auto again = get();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, record());

  auto removed = remove();
  ASSERT_TRUE(removed.ok()) << removed.error();
  EXPECT_EQ(lookup_elsewhere().second, 1) << "no such item any more";
  auto gone = get();
  ASSERT_TRUE(gone.ok()) << gone.error();
  // A missing record is a successful answer holding null, not an error.
  EXPECT_TRUE(gone->is_null());
  EXPECT_TRUE(remove().ok()) << "deleting what is not there succeeds";
}

TEST_F(Keyring, ARecordAnotherProcessStoredIsReadAndKeptByPutIfAbsent) {
  // Ten letters of padding make this record differ from record(), so the checks below can tell
  // which one was kept.
  const std::string theirs = record(10);
  // The record has double quotes but no single ones, so single quotes carry it through the shell
  // unchanged. The xdg:schema attribute is where libsecret keeps an item's schema name.
  auto [_, code] = run("printf '%s' '" + theirs + "' | secret-tool store --label=other xdg:schema '" + kAppId +
                       ".Credential' service '" + kService + "' user '" + kId + "'");
  ASSERT_EQ(code, 0);
  auto kept = await([&](VaultDone done) { zov_vault_put_if_absent(vault_, "main", kId, record(), std::move(done)); });
  ASSERT_TRUE(kept.ok()) << kept.error();
  // The answer is the record already stored, not the one offered.
  EXPECT_EQ(*kept, theirs);
  EXPECT_EQ(lookup_elsewhere().first, theirs);
  ASSERT_TRUE(remove().ok());
}

TEST_F(Keyring, ARecordOf1500CharactersIsRefusedAsTooLong) {
  // record(1) has 166 characters, 165 without its one letter of padding, so 1500 - 166 + 1 = 1335
  // letters bring the record to exactly 1500.
  const std::string long_record = record(1500 - record(1).size() + 1);
  ASSERT_EQ(long_record.size(), 1500u);
  auto refused = put(long_record);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kSecretTooLong);
  EXPECT_EQ(lookup_elsewhere().second, 1) << "nothing was stored";
}

}  // namespace
}  // namespace zov::windows
