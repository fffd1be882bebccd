#pragma once
// The vault's state: the credential-store backend, fixed at start-up.
#include <memory>
#include <mutex>

#include "runtime/platform.h"

namespace zov::windows {

using KeyStore = runtime::CredentialStore;

struct Vault {
  std::mutex mutex;
  std::shared_ptr<KeyStore> backend;  // null when no credential store could be made at start-up
};

}  // namespace zov::windows
