/*
 * Checks the vault that keeps sealed key records in the system's credential store. The first tests
 * cover the two pure rules, the form of a key id and the form of a record. The rest send get, put,
 * put-if-absent and delete through the commands, which answer by callback, with a ProbeStore
 * behind them that counts calls and can fail or block. Together they fix the order of the checks,
 * what reaches the store, and the order in which answers come back.
 */
#include "windows/vault.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/headless/headless.h"

namespace zov::windows {
namespace {

using Outcome = base::Result<runtime::Json>;
using runtime::Json;
using runtime::headless::MemoryCredentialStore;

// Forty digits including letters, so a change of case makes a different text. The key id and the
// record's owner are both built from it.
const std::string kHex = "00112233445566778899aabbccddeeff00112233";
const std::string kId = "agent:0x" + kHex;
const std::string kService = "test.zov.key";

// A record of the sealed form under kId; `extra` goes in as further members.
std::string record(const std::string& extra = "", const std::string& data = "ZGF0YQ==") {
  // The address is upper case and differs from the owner: only the owner has to match the key id,
  // and the address has no such tie.
  return R"({"v":1,"owner":"0x)" + kHex + R"(","address":"0x)" + std::string(40, 'A') +
         R"(","validUntil":1700000000,"iv":"aXY+/w==","data":")" + data + "\"" + extra + "}";
}

// A valid record of exactly `bytes` bytes, padded in a member of its own.
std::string record_of_size(std::size_t bytes) {
  // The record with an empty pad gives the fixed part, and the rest is filled with x, one byte
  // each. `bytes` must be at least the size of that fixed part, since the subtraction is unsigned.
  const std::string bare = record(R"(,"pad":"")");
  return record(R"(,"pad":")" + std::string(bytes - bare.size(), 'x') + "\"");
}

TEST(KeyId, IsAgentAndFortyLowerCaseHexDigits) {
  struct Case {
    std::string text;
    bool ok;
  };
  // The whole text has to match: the prefix in its exact case, then exactly 40 digits. 39 and 41
  // fall just outside, and g is the first letter past the hex digits.
  for (const Case& c : std::vector<Case>{{kId, true},
                                         {"agent:0x" + std::string(40, 'f'), true},
                                         {"agent:0x" + std::string(39, 'a'), false},
                                         {"agent:0x" + std::string(41, 'a'), false},
                                         {"agent:0x" + std::string(39, 'a') + "A", false},
                                         {"agent:0X" + kHex, false},
                                         {"Agent:0x" + kHex, false},
                                         {"agent:0x" + std::string(39, 'a') + "g", false},
                                         {"0x" + kHex, false},
                                         {"", false}}) {
    EXPECT_EQ(is_key_id(c.text), c.ok) << c.text;
  }
}

TEST(KeyRecord, TheRulesOfTheOuterForm) {
  struct Case {
    std::string text;
    bool ok;
    const char* why;
  };
  const std::string upper_owner = "0x" + std::string("00112233445566778899AABBCCDDEEFF00112233");
  std::string swapped_owner = record();
  // Only the digits are replaced, so substr(2) drops the prefix that the record already has. The
  // first match is the owner, which leaves the address alone.
  swapped_owner.replace(swapped_owner.find(kHex), kHex.size(), upper_owner.substr(2));
  std::string short_address = record();
  // With its prefix this address is 41 bytes long, one short of the 42 that pass.
  short_address.replace(short_address.find(std::string(40, 'A')), 40, std::string(39, 'A'));
  std::string other_prefix = record();
  // The A's after the prefix pick out the address, not the owner. Two characters replace two, so
  // the length stays right and only the prefix rule can fail.
  other_prefix.replace(other_prefix.find("0xAAAA"), 2, "1x");
  // Both numbers must be written as whole and not negative, without fraction or exponent, but
  // their size is not limited: 2^64 passes for v. So -0 passes while -0.0 does not. iv and data
  // need at least one character from the base64 alphabet; a lone "a" is enough, so length and
  // padding are not checked. The limit of 2,048 counts the whole text in bytes.
  for (const Case& c : std::vector<Case>{
           {record(), true, "the plain record"},
           {" \n" + record(R"(,"more":[1,{"x":null}])") + "\t", true, "white space around, other members kept"},
           {record_of_size(2048), true, "2,048 bytes"},
           {record_of_size(2049), false, "2,049 bytes"},
           {"[" + record() + "]", false, "not an object"},
           {record() + record(), false, "two values"},
           {record() + " x", false, "trailing text"},
           {record(R"(,"v":2)"), false, "a member twice"},
           {R"({"v":0,"owner":"0x)" + kHex + R"(","address":"0x)" + std::string(40, 'b') +
                R"(","validUntil":0,"iv":"a","data":"b"})",
            true, "zero v and zero validUntil"},
           {std::string(record()).replace(record().find("\"v\":1"), 5, "\"v\":1.5"), false, "fractional v"},
           {std::string(record()).replace(record().find("\"v\":1"), 5, "\"v\":\"1\""), false, "v as a string"},
           {std::string(record()).replace(record().find("\"v\":1"), 5, "\"v\":-1"), false, "negative v"},
           {std::string(record()).replace(record().find("\"v\":1,"), 6, ""), false, "no v"},
           {std::string(record()).replace(record().find("\"v\":1"), 5, "\"v\":18446744073709551616"), true,
            "v past 64 bits"},
           {std::string(record()).replace(record().find("\"v\":1"), 5, "\"v\":-0"), true, "v written -0"},
           {std::string(record()).replace(record().find("\"v\":1"), 5, "\"v\":-0.0"), false, "v written -0.0"},
           {std::string(record()).replace(record().find("\"v\":1"), 5, "\"v\":-18446744073709551616"), false,
            "v negative past 64 bits"},
           {std::string(record()).replace(record().find("1700000000"), 10, "1" + std::string(30, '0')), true,
            "validUntil past 64 bits"},
           {swapped_owner, false, "owner in another case"},
           {short_address, false, "address of 41 bytes"},
           {other_prefix, false, "address not beginning with 0x"},
           {std::string(record()).replace(record().find("1700000000"), 10, "-5"), false, "negative validUntil"},
           {std::string(record()).replace(record().find("1700000000"), 10, "1e9"), false,
            "validUntil in exponent form"},
           {std::string(record()).replace(record().find("aXY+/w=="), 8, ""), false, "empty iv"},
           {std::string(record()).replace(record().find("aXY+/w=="), 8, "a-b"), false, "iv outside base64"},
           {record("", ""), false, "empty data"},
           {record("", "ab cd"), false, "data with a space"},
       }) {
    EXPECT_EQ(check_key_record(kId, c.text), c.ok) << c.why;
  }
  // The record passes under kId above, so here the id alone decides.
  EXPECT_FALSE(check_key_record("agent:0x" + std::string(40, 'A'), record())) << "a bad id fails any record";
}

// The in-memory store, counting the calls that reach it and able to fail or hold them.
class ProbeStore final : public KeyStore {
 public:
  base::Result<std::optional<std::string>> read(const std::string& service, const std::string& user) override {
    wait_open();
    ++reads;
    if (failure) return base::fail(*failure);
    return memory.read(service, user);
  }
  base::Result<void> write(const std::string& service, const std::string& user, const std::string& secret) override {
    wait_open();
    ++writes;
    if (failure) return base::fail(*failure);
    return memory.write(service, user, secret);
  }
  base::Result<void> remove(const std::string& service, const std::string& user) override {
    wait_open();
    ++removes;
    if (failure) return base::fail(*failure);
    return memory.remove(service, user);
  }
  // Holds every call until open() (a keyring waiting on the person's password).
  void hold() {
    // The mutex guards `held` alone. The counters are atomic because commands reach the store from
    // another thread than the test's.
    std::lock_guard lock(mutex);
    held = true;
  }
  void open() {
    std::lock_guard lock(mutex);
    held = false;
    // Wakes every waiting call, as more than one may be held; each checks `held` again before
    // going on.
    cv.notify_all();
  }
  int calls() const { return reads + writes + removes; }

  MemoryCredentialStore memory;
  std::atomic<int> reads{0}, writes{0}, removes{0};
  // Not guarded by the mutex, so set it before handing over a command, not while one is running.
  std::optional<std::string> failure;

 private:
  void wait_open() {
    std::unique_lock lock(mutex);
    // The predicate makes an open store pass straight through and sends a spurious wake-up back to
    // waiting.
    cv.wait(lock, [&] { return !held; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool held = false;
};

class VaultCommands : public testing::Test {
 protected:
  // The vault needs its store and service name before the first command; a null backend means that
  // the key store is off, which one test uses.
  VaultCommands() {
    vault_->backend = store_;
    vault_->service = kService;
  }
  template <class F>
  static Outcome run(F&& start) {
    // Shared with the callback, because after a timeout this function has returned and a late
    // answer must still find a live promise. A promise takes one value, so a command that answered
    // twice would throw.
    auto answer = std::make_shared<std::promise<Outcome>>();
    auto got = answer->get_future();
    start([answer](Outcome r) { answer->set_value(std::move(r)); });
    // A lost answer turns into the error "no answer" after ten seconds instead of hanging the test
    // run.
    if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return base::fail("no answer");
    return got.get();
  }
  Outcome get(const std::string& id, const std::string& label = "main") {
    return run([&](VaultDone done) { zov_vault_get(vault_, label, id, std::move(done)); });
  }
  Outcome put(const std::string& id, const std::string& value, const std::string& label = "main") {
    return run([&](VaultDone done) { zov_vault_put(vault_, label, id, value, std::move(done)); });
  }
  Outcome put_if_absent(const std::string& id, const std::string& value, const std::string& label = "main") {
    return run([&](VaultDone done) { zov_vault_put_if_absent(vault_, label, id, value, std::move(done)); });
  }
  Outcome remove(const std::string& id, const std::string& label = "main") {
    return run([&](VaultDone done) { zov_vault_delete(vault_, label, id, std::move(done)); });
  }
  std::optional<std::string> stored(const std::string& id = kId) {
    // Looks into the memory directly, past the hold, the failure and the counters, so checking the
    // contents does not change what a test counts.
    auto entries = store_->memory.entries();
    auto it = entries.find({kService, id});
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  static void expect_error(const Outcome& r, const std::string& text) {
    // ASSERT leaves only this helper, not the test that called it, so the checks that follow in
    // the test still run.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), text);
  }
  static void expect_value(const Outcome& r, const Json& value) {
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, value);
  }

  std::shared_ptr<ProbeStore> store_ = std::make_shared<ProbeStore>();
  std::shared_ptr<Vault> vault_ = std::make_shared<Vault>();
};

TEST_F(VaultCommands, ARecordPutIsFoundUnderItsKeyIdAndDeleted) {
  expect_value(put(kId, record()), nullptr);
  EXPECT_EQ(stored(), record()) << "stored as it came, under the service and the key id";
  // "main" and the desks share one key: what "main" stored, desk-3 reads and desk-2 deletes.
  expect_value(get(kId, "desk-3"), record());
  expect_value(remove(kId, "desk-2"), nullptr);
  EXPECT_FALSE(stored());
  // A missing record is an answer of null, not an error.
  expect_value(get(kId), nullptr);
  expect_value(remove(kId), nullptr);  // deleting what is not there succeeds
}

TEST_F(VaultCommands, TheChecksComeBeforeTheStoreInTheirOrder) {
  struct Case {
    std::string label;
    std::string id;
    bool backend;
    std::string error;
  };
  const std::string upper_id = "agent:0x" + std::string(40, 'A');
  // The window is checked first, then the id, then whether there is a store. The second case fails
  // all three and gets the window's error; the fifth has a bad id and no store and gets the id's
  // error.
  for (const Case& c : std::vector<Case>{{"zov-window-a", kId, true, "this window does not keep the key"},
                                         {"zov-window-a", upper_id, false, "this window does not keep the key"},
                                         {"other", kId, true, "this window does not keep the key"},
                                         {"desk-9", kId, true, "this window does not keep the key"},
                                         {"main", upper_id, false, "not a key record"},
                                         {"main", kId, false, "the system's key store is off"}}) {
    vault_->backend = c.backend ? store_ : nullptr;
    expect_error(get(c.id, c.label), c.error);
    expect_error(put(c.id, record(), c.label), c.error);
    expect_error(put_if_absent(c.id, record(), c.label), c.error);
    expect_error(remove(c.id, c.label), c.error);
  }
  // The last case left the backend null. With no store the count below would be zero whatever the
  // checks did.
  vault_->backend = store_;
  expect_error(put(kId, record_of_size(2049)), "not a key record");
  expect_error(put_if_absent(kId, std::string(record()).replace(record().find("\"v\":1"), 5, "\"v\":1.5")),
               "not a key record");
  EXPECT_EQ(store_->calls(), 0) << "no failing check reaches the store";
}

TEST_F(VaultCommands, AStoredTextThatIsNoRecordReadsAsNullAndStays) {
  // Written straight to memory, since a put would refuse a text that is not a record.
  ASSERT_TRUE(store_->memory.write(kService, kId, "not a record"));
  expect_value(get(kId), nullptr);
  EXPECT_EQ(stored(), "not a record");
  // Bytes that are no text at all are the store's failure, as a blob that is not UTF-16 would be.
  ASSERT_TRUE(store_->memory.write(kService, kId, "{\xff}"));
  expect_error(get(kId), "the stored secret is not UTF-8 text");
  // Put-if-absent has to read first, so the unreadable entry stops it. It does not treat a failed
  // read as an absent record and overwrite it.
  expect_error(put_if_absent(kId, record()), "the stored secret is not UTF-8 text");
  expect_value(put(kId, record()), nullptr);  // a plain put still replaces it
}

TEST_F(VaultCommands, PutIfAbsentKeepsAValidRecordAndReplacesAnythingElse) {
  const std::string first = record();
  const std::string second = record("", "c2Vjb25k");
  // Put-if-absent answers with the record that is in the store afterwards, so the caller learns
  // which one won: its own here, the earlier one on the next call.
  expect_value(put_if_absent(kId, first), first);
  EXPECT_EQ(stored(), first);
  expect_value(put_if_absent(kId, second), first);
  EXPECT_EQ(stored(), first) << "the kept record is left unchanged";
  // Only the first call wrote; the second ended after its read.
  EXPECT_EQ(store_->writes, 1);

  // Valid JSON that fails the record rule counts as absent, so it is replaced.
  ASSERT_TRUE(store_->memory.write(kService, kId, R"({"v":1})"));
  expect_value(put_if_absent(kId, second), second);
  EXPECT_EQ(stored(), second);
}

TEST_F(VaultCommands, TheStoreKeepsAtMost1280CodeUnits) {
  // These records are plain ASCII, where one byte is one code unit, so 1,280 bytes is exactly the
  // limit.
  expect_value(put(kId, record_of_size(1280)), nullptr);
  // 1,500 lies between the two limits: under the record rule's 2,048 bytes but over the store's
  // 1,280 units.
  auto too_long = record_of_size(1500);
  ASSERT_TRUE(check_key_record(kId, too_long)) << "the record rule lets it through";
  expect_error(put(kId, too_long), std::string(kSecretTooLong));
  EXPECT_EQ(stored(), record_of_size(1280)) << "the longer record did not replace it";
  // UTF-16 code units, not bytes or code points: a character beyond the first plane counts twice.
  std::string wide = record_of_size(1279);
  // One x goes and one key character comes: 1,278 + 2 = 1,280 units, which still fits, although
  // the text is now 1,282 bytes.
  wide.replace(wide.find("xx"), 1, "\U0001F511");
  expect_value(put(kId, wide), nullptr);
  // The second one makes 1,277 + 4 = 1,281 units, one too many, though there are still 1,279 code
  // points. A count of code points would have let it through.
  wide.replace(wide.find("xx"), 1, "\U0001F511");
  expect_error(put(kId, wide), std::string(kSecretTooLong));
}

TEST_F(VaultCommands, StoreErrorsAreTheCommandsErrors) {
  store_->failure = "the keyring is locked";
  expect_error(get(kId), "the keyring is locked");
  expect_error(put(kId, record()), "the keyring is locked");
  expect_error(put_if_absent(kId, record()), "the keyring is locked");
  expect_error(remove(kId), "the keyring is locked");
  // That one write is the plain put's, counted before it failed.
  EXPECT_EQ(store_->writes, 1) << "put-if-absent stops at the failed read";
}

TEST_F(VaultCommands, AStoreThatWaitsHoldsNoCallerAndCallsFinishInTheirOrder) {
  // Held before the first command, so none can finish before the check that the list is empty.
  store_->hold();
  std::vector<std::string> order;
  std::mutex order_mutex;
  std::promise<void> all;
  auto note = [&](std::string what) {
    // `what` is copied because the parameter is gone when the callback runs. The list, its mutex
    // and the promise are captured by reference, so the test must outlast the callbacks.
    return [&, what](Outcome r) {
      bool last = false;
      {
        std::lock_guard lock(order_mutex);
        // A null answer becomes "put null", a text answer "get " and the record, and an error its
        // message, so one list shows both order and outcome.
        order.push_back(what + (r ? (r->is_null() ? " null" : " " + r->get<std::string>()) : " " + r.error()));
        last = order.size() == 3;
      }
      // Told outside the lock: the test's locals go as soon as the waiter wakes.
      if (last) all.set_value();
    };
  };
  // Handing the calls over returns at once while the store waits on the person.
  zov_vault_put(vault_, "main", kId, record(), note("put"));
  zov_vault_get(vault_, "main", kId, note("get"));
  zov_vault_delete(vault_, "main", kId, note("delete"));
  {
    // The callbacks run on another thread, so even this look at the list takes the lock.
    std::lock_guard lock(order_mutex);
    EXPECT_TRUE(order.empty());
  }
  store_->open();
  ASSERT_EQ(all.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The order also shows in the values: the get finds the record just put, and the delete comes
  // after it, which leaves nothing stored.
  EXPECT_EQ(order, (std::vector<std::string>{"put null", "get " + record(), "delete null"}));
  EXPECT_FALSE(stored());
}

}  // namespace
}  // namespace zov::windows
