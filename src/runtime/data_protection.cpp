/*
 * Seals and opens strings with AES-256-GCM under a key kept as hex in the credential store. Both
 * directions get the key from key(), which caches it after the first success; only protect may
 * make one. They must agree on kContext and on the order of version, nonce, cipher text and tag,
 * or existing seals stop opening.
 */
#include "runtime/data_protection.h"

#include <openssl/evp.h>

#include <memory>

#include "base/encoding.h"
#include "base/random.h"

namespace zov::runtime {
namespace {

constexpr char kVersion = '\x01';
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
// Binds every seal to this use, so a seal of another scheme under the same key cannot pass.
constexpr std::string_view kContext = "zov data protection v1";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

KeyedDataProtection::KeyedDataProtection(std::shared_ptr<CredentialStore> store, std::string service, std::string user)
    : store_(std::move(store)), service_(std::move(service)), user_(std::move(user)) {}

base::Result<std::string> KeyedDataProtection::key(bool create) {
  // Held across read, creation and write, so two first protect calls on this object cannot each
  // make a key and overwrite the other's.
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  if (!store_) return base::fail("no credential store");
  auto stored = store_->read(service_, user_);
  if (!stored) return std::move(stored).take_error();
  if (*stored) {
    auto raw = base::hex_decode(**stored);
    // A damaged key is an error, not a reason to make a new one: replacing it would leave every
    // earlier seal unopenable.
    if (!raw || raw->size() != kKeyBytes) return base::fail("the protection key is damaged");
    key_ = std::move(raw).value();
    return *key_;
  }
  if (!create) return base::fail("no protection key");
  auto fresh = base::random_bytes(kKeyBytes);
  if (!fresh) return std::move(fresh).take_error();
  // Stored before it is cached: if the write fails, key_ stays empty and nothing is sealed under a
  // key that would be lost at exit.
  if (auto written = store_->write(service_, user_, base::hex_encode(*fresh)); !written) {
    return std::move(written).take_error();
  }
  key_ = std::move(fresh).value();
  return *key_;
}

base::Result<std::string> KeyedDataProtection::protect(const std::string& plain) {
  auto k = key(true);
  if (!k) return std::move(k).take_error();
  // GCM loses its protection when a nonce repeats under one key, so each seal draws its own.
  auto nonce = base::random_bytes(kNonceBytes);
  if (!nonce) return std::move(nonce).take_error();

  std::string out;
  out.reserve(1 + kNonceBytes + plain.size() + kTagBytes);
  out += kVersion;
  out += *nonce;
  std::string cipher(plain.size(), '\0');
  std::string tag(kTagBytes, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  // The update with a null output feeds kContext in as associated data: the tag covers it, but the
  // seal does not contain it. The tag exists only after the final step.
  const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
                  EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*k), bytes(*nonce)) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(kContext), static_cast<int>(kContext.size())) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), bytes(cipher), &n, bytes(plain), static_cast<int>(plain.size())) == 1 &&
                  EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + n, &n) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, tag.data()) == 1;
  if (!ok) return base::fail("encryption failed");
  out += cipher;
  out += tag;
  return out;
}

base::Result<std::string> KeyedDataProtection::unprotect(const std::string& sealed) {
  // The shortest seal, of an empty text, has 1 + 12 + 16 = 29 bytes; anything less would make the
  // length subtraction below wrap around.
  if (sealed.size() < 1 + kNonceBytes + kTagBytes || sealed[0] != kVersion) {
    return base::fail("not protected data");
  }
  auto k = key(false);
  if (!k) return std::move(k).take_error();
  const std::string_view all(sealed);
  const std::string_view nonce = all.substr(1, kNonceBytes);
  // In a 34-byte seal the cipher text is the 5 bytes from offset 13, and the tag starts at 18.
  const std::string_view cipher = all.substr(1 + kNonceBytes, sealed.size() - 1 - kNonceBytes - kTagBytes);
  std::string tag(all.substr(sealed.size() - kTagBytes));
  std::string plain(cipher.size(), '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  int tail = 0;
  // The update writes plain text before anything is verified; the final step compares the tag,
  // which must be set by then. So plain may leave this method only when ok is true.
  const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
                  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(*k), bytes(nonce)) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(kContext), static_cast<int>(kContext.size())) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), bytes(plain), &n, bytes(cipher), static_cast<int>(cipher.size())) == 1 &&
                  EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + n, &tail) == 1;
  if (!ok) return base::fail("the protected data could not be opened");
  return plain;
}

}  // namespace zov::runtime
