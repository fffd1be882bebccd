/*
 * Checks sealing and opening of secrets with a key that is kept in a credential store under a
 * service and a user name. The first protect() makes the key and writes it to the store; later
 * seals and other instances on the same store use that one. unprotect() only reads the key, so a
 * seal without its key is refused and no new key is made.
 */
#include "runtime/data_protection.h"

#include <gtest/gtest.h>

#include <memory>

#include "runtime/headless/headless.h"

namespace zov::runtime {
namespace {

constexpr const char* kService = "test.zov.protect";
constexpr const char* kUser = "network";

// A store whose every operation fails, as a locked or missing keyring does.
class BrokenStore final : public CredentialStore {
 public:
  // The error is distinct from an empty optional, which would mean that no key is stored yet and
  // that one may be made.
  base::Result<std::optional<std::string>> read(const std::string&, const std::string&) override {
    return base::fail("keyring locked");
  }
  base::Result<void> write(const std::string&, const std::string&, const std::string&) override {
    return base::fail("keyring locked");
  }
  base::Result<void> remove(const std::string&, const std::string&) override { return base::fail("keyring locked"); }
};

class KeyedDataProtectionTest : public ::testing::Test {
 protected:
  // Declared before protection_, because members are initialised in order and protection_ is built
  // from it.
  std::shared_ptr<headless::MemoryCredentialStore> store_ = std::make_shared<headless::MemoryCredentialStore>();
  KeyedDataProtection protection_{store_, kService, kUser};
};

TEST_F(KeyedDataProtectionTest, SealsUnderAKeyMadeOnFirstUseAndOpensWhatItSealed) {
  EXPECT_TRUE(store_->entries().empty());
  // Covers an empty text, a short one and one with a zero byte; the length 9 keeps that text from
  // ending at the zero.
  for (const std::string& plain : {std::string(), std::string("pw"), std::string("\0\xff binary", 9)}) {
    auto sealed = protection_.protect(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    // The plain text must not show in the seal. An empty string is found in any string, so three
    // fixed bytes are searched for in its place.
    EXPECT_EQ(sealed->find(plain.empty() ? std::string("\x01\x02\x03") : plain), std::string::npos);
    // A seal is 29 bytes longer than its text: "pw" gives 1 + 12 + 2 + 16 = 31.
    EXPECT_EQ(sealed->size(), 1 + 12 + plain.size() + 16);
    auto opened = protection_.unprotect(*sealed);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, plain);
  }
  // Three seals have left one entry, so the key was made once and then reused.
  ASSERT_EQ(store_->entries().size(), 1u);
  EXPECT_EQ(store_->entries().begin()->first, std::make_pair(std::string(kService), std::string(kUser)));
  // A random nonce per seal: the same text never seals the same way twice.
  EXPECT_NE(*protection_.protect("same"), *protection_.protect("same"));
}

TEST_F(KeyedDataProtectionTest, AnotherInstanceOnTheSameStoreOpensTheSeal) {
  auto sealed = protection_.protect("pw");
  ASSERT_TRUE(sealed.ok());
  // Shares nothing with protection_ but the store, so the key has to come from there.
  KeyedDataProtection later{store_, kService, kUser};
  auto opened = later.unprotect(*sealed);
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(*opened, "pw");
}

TEST_F(KeyedDataProtectionTest, RefusesTamperedSealsOtherKeysAndAMissingKey) {
  auto sealed = protection_.protect("password");
  ASSERT_TRUE(sealed.ok());
  auto other_store = std::make_shared<headless::MemoryCredentialStore>();
  KeyedDataProtection other{other_store, kService, kUser};
  EXPECT_FALSE(other.unprotect(*sealed).ok());  // no key there yet: none is made to open
  EXPECT_TRUE(other_store->entries().empty());
  ASSERT_TRUE(other.protect("x").ok());
  EXPECT_FALSE(other.unprotect(*sealed).ok());  // a key of its own

  // The seal of "password" has 1 + 12 + 8 + 16 = 37 bytes. The offsets fall in each of these four
  // stretches in turn, and flipping one bit in any of them must be enough for a refusal.
  for (std::size_t at : {std::size_t{0}, std::size_t{5}, std::size_t{14}, sealed->size() - 1}) {
    std::string tampered = *sealed;
    tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
    EXPECT_FALSE(protection_.unprotect(tampered).ok()) << at;
  }
  // 20 bytes is less than the 29 that even an empty text takes.
  EXPECT_FALSE(protection_.unprotect(sealed->substr(0, 20)).ok());
  EXPECT_FALSE(protection_.unprotect("").ok());
}

TEST(KeyedDataProtection, AFailingStoreFailsEveryOperation) {
  KeyedDataProtection broken{std::make_shared<BrokenStore>(), kService, kUser};
  auto sealed = broken.protect("pw");
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error(), "keyring locked");
  // Has the length of a sealed empty text, so it is not too short to be a seal.
  std::string fake(1 + 12 + 16, '\0');
  fake[0] = '\x01';
  EXPECT_FALSE(broken.unprotect(fake).ok());
}

TEST(KeyedDataProtection, ADamagedKeyIsNotReplaced) {
  auto store = std::make_shared<headless::MemoryCredentialStore>();
  ASSERT_TRUE(store->write(kService, kUser, "not hex").ok());
  KeyedDataProtection protection{store, kService, kUser};
  EXPECT_FALSE(protection.protect("pw").ok());
  // Writing a new key over the damaged one would make earlier seals impossible to open, so
  // protect() fails and leaves the entry as it was.
  EXPECT_EQ(*store->read(kService, kUser).value(), "not hex");
}

}  // namespace
}  // namespace zov::runtime
