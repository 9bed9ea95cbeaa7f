#include "platform/linux/linux_platform.hpp"

#include "core/log.hpp"

#include <libsecret/secret.h>

namespace zelvano {
namespace {

// libsecret's message when it gave one (never the secret itself), else the fallback. The store's
// failures change nothing but the store (the token in memory stands); they leave a trace.
Failure failure(GError* error, const char* operation, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) {
    log_debug(std::string("keyring ") + operation + " failed: " + error->message);
    g_error_free(error);
  }
  return fail(std::move(text));
}

class SecretEntry final : public TokenEntry {
 public:
  SecretEntry(const SecretSchema* schema, std::string service, std::string account)
      : schema_(schema), service_(std::move(service)), account_(std::move(account)) {}

  Result<std::string> read() override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(schema_, nullptr, &error, "service", service_.c_str(), "account",
                                                account_.c_str(), nullptr);
    if (!secret) return failure(error, "lookup", "no secret is stored");
    std::string value(secret);
    secret_password_free(secret);
    return value;
  }

  Result<void> write(std::string_view token) override {
    GError* error = nullptr;
    std::string secret(token);
    gboolean ok =
        secret_password_store_sync(schema_, SECRET_COLLECTION_DEFAULT, "Zelvano Clientarea session", secret.c_str(),
                                   nullptr, &error, "service", service_.c_str(), "account", account_.c_str(), nullptr);
    if (!ok) return failure(error, "store", "the secret was not stored");
    if (error) g_error_free(error);
    return {};
  }

  Result<void> remove() override {
    GError* error = nullptr;
    gboolean ok = secret_password_clear_sync(schema_, nullptr, &error, "service", service_.c_str(), "account",
                                             account_.c_str(), nullptr);
    if (!ok) return failure(error, "clear", "no secret is stored");
    if (error) g_error_free(error);
    return {};
  }

 private:
  const SecretSchema* schema_;
  std::string service_, account_;
};

class SecretStore final : public TokenStore {
 public:
  explicit SecretStore(const std::string& app_id) : name_(app_id + ".Token") {
    schema_.name = name_.c_str();
    schema_.flags = SECRET_SCHEMA_NONE;
    schema_.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    schema_.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  Result<std::unique_ptr<TokenEntry>> open(const std::string& service, const std::string& account) override {
    return std::unique_ptr<TokenEntry>(std::make_unique<SecretEntry>(&schema_, service, account));
  }

 private:
  std::string name_;
  SecretSchema schema_{};
};

}  // namespace

std::shared_ptr<TokenStore> make_libsecret_store(const std::string& app_id) {
  return std::make_shared<SecretStore>(app_id);
}

}  // namespace zelvano
