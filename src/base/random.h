#pragma once
// Cryptographically strong random bytes from the system's generator (through OpenSSL).
#include <cstddef>
#include <string>

#include "base/result.h"

namespace zov::base {

// `count` random bytes, or "random bytes unavailable" when the generator fails.
Result<std::string> random_bytes(std::size_t count);

}  // namespace zov::base
