/*
 * Fills a string with random bytes from OpenSSL's generator, or returns an error.
 */
#include "base/random.h"

#include <openssl/rand.h>

#include <climits>

namespace zov::base {

Result<std::string> random_bytes(std::size_t count) {
  // RAND_bytes takes an int, so larger counts are refused before the cast.
  if (count > static_cast<std::size_t>(INT_MAX)) return fail("random bytes unavailable");
  std::string out(count, '\0');
  if (count == 0) return out;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    return fail("random bytes unavailable");
  }
  return out;
}

}  // namespace zov::base
