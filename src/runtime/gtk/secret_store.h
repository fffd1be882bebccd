#pragma once
// Generic credentials on the Secret Service (libsecret): one secret per (service, user) under a schema
// of the application's own. Errors are the service's own texts. Safe from any thread.
#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "runtime/platform.h"

namespace zov::runtime::gtk {

class SecretCredentialStore final : public CredentialStore {
 public:
  // Fails with the service's text when no Secret Service answers.
  static base::Result<std::shared_ptr<SecretCredentialStore>> open(const std::string& app_id);
  ~SecretCredentialStore() override;

  base::Result<std::optional<std::string>> read(const std::string& service, const std::string& user) override;
  base::Result<void> write(const std::string& service, const std::string& user, const std::string& secret) override;
  base::Result<void> remove(const std::string& service, const std::string& user) override;

  explicit SecretCredentialStore(SecretSchema* schema) : schema_(schema) {}

 private:
  friend class SecretKeyStore;
  SecretSchema* schema_;
};

// The data-protection key's view of the store: a key that is there but locked away reads as an error
// ("the keyring is locked"), never as no key, so a new key is made only where there is truly none. The
// lookup never prompts. Writes go to the credential store.
class SecretKeyStore final : public CredentialStore {
 public:
  explicit SecretKeyStore(std::shared_ptr<SecretCredentialStore> store)
      : store_(std::move(store)), schema_(store_->schema_) {}

  base::Result<std::optional<std::string>> read(const std::string& service, const std::string& user) override;
  base::Result<void> write(const std::string& service, const std::string& user, const std::string& secret) override;
  base::Result<void> remove(const std::string& service, const std::string& user) override;

 private:
  std::shared_ptr<SecretCredentialStore> store_;
  SecretSchema* schema_;
};

}  // namespace zov::runtime::gtk
