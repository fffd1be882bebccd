// Per-user data protection: no bytes open without the key's own seal, a seal opens to what was sealed,
// and a seal changed anywhere, or opened with another key, does not open.
#include <memory>

#include "fuzz_support.h"
#include "runtime/data_protection.h"
#include "runtime/headless/headless.h"

namespace {

using namespace zov;

runtime::KeyedDataProtection& protection(int which) {
  static runtime::KeyedDataProtection a(std::make_shared<runtime::headless::MemoryCredentialStore>(), "fuzz", "a");
  static runtime::KeyedDataProtection b(std::make_shared<runtime::headless::MemoryCredentialStore>(), "fuzz", "b");
  return which == 0 ? a : b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(fuzz::text_of(data, size));
  auto& mine = protection(0);
  auto& other = protection(1);
  // A forgery would need the key; an opened input can only be a seal this key made.
  fuzz::require(!mine.unprotect(input).ok(), "bytes nobody sealed were opened", input);

  auto sealed = mine.protect(input);
  fuzz::require(sealed.ok(), "the input cannot be sealed", input, sealed ? "" : sealed.error());
  auto opened = mine.unprotect(*sealed);
  fuzz::require(opened.ok() && *opened == input, "a seal does not open to what was sealed", input);
  // The other key is made on its first seal.
  (void)other.protect("");
  fuzz::require(!other.unprotect(*sealed).ok(), "a seal opened with another key", input);

  std::string changed = *sealed;
  const std::size_t at = size == 0 ? 0 : data[0] % changed.size();
  changed[at] = static_cast<char>(changed[at] ^ (size > 1 ? (data[1] | 1) : 1));
  fuzz::require(!mine.unprotect(changed).ok(), "a changed seal opened", input);
  fuzz::require(!mine.unprotect(sealed->substr(0, sealed->size() - 1)).ok(), "a cut seal opened", input);
  return 0;
}
