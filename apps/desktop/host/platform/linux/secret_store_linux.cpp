// The Secret Service through libsecret. Entries carry the attributes
// "service" and "account" and live in the default collection (the user's
// login keyring), so they survive restarts and are unlocked with the session.
#include <libsecret/secret.h>

#include <atomic>
#include <string>

#include "platform/secret_store.hpp"

namespace vrel::platform {

namespace {

const SecretSchema* entry_schema() {
  // Matching on the attributes alone (not on the schema name) also finds an
  // entry another tool wrote with the same service and account.
  static const SecretSchema schema = {
      "com.vrel.office.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

std::atomic<bool> connected{false};

// The error's text is dropped unread: it must not reach a log or the page.
SecretStoreFailure failure(GError* error) {
  if (error != nullptr) g_error_free(error);
  return {};
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

Result<void, SecretStoreFailure> secret_store_connect() {
  if (connected.load(std::memory_order_acquire)) return {};
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr) return unexpected(failure(error));
  g_object_unref(service);
  connected.store(true, std::memory_order_release);
  return {};
}

Result<std::optional<std::string>, SecretStoreFailure> secret_store_read(std::string_view service,
                                                                         std::string_view account) {
  if (has_nul(service) || has_nul(account)) return unexpected(SecretStoreFailure{});
  const std::string service_text(service), account_text(account);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(entry_schema(), nullptr, &error, "service", service_text.c_str(),
                                              "account", account_text.c_str(), nullptr);
  if (error != nullptr) {
    if (secret != nullptr) secret_password_free(secret);
    return unexpected(failure(error));
  }
  if (secret == nullptr) return std::optional<std::string>{};
  std::string value(secret);
  // Wiped before it goes back to the allocator.
  secret_password_free(secret);
  return std::optional<std::string>(std::move(value));
}

Result<void, SecretStoreFailure> secret_store_write(std::string_view service, std::string_view account,
                                                    std::string_view label, std::string_view secret) {
  // A C string would silently cut the secret at a NUL.
  if (has_nul(service) || has_nul(account) || has_nul(label) || has_nul(secret))
    return unexpected(SecretStoreFailure{});
  const std::string service_text(service), account_text(account), label_text(label), secret_text(secret);
  GError* error = nullptr;
  gboolean stored = secret_password_store_sync(entry_schema(), SECRET_COLLECTION_DEFAULT, label_text.c_str(),
                                               secret_text.c_str(), nullptr, &error, "service",
                                               service_text.c_str(), "account", account_text.c_str(), nullptr);
  if (!stored || error != nullptr) return unexpected(failure(error));
  return {};
}

Result<void, SecretStoreFailure> secret_store_delete(std::string_view service, std::string_view account) {
  if (has_nul(service) || has_nul(account)) return unexpected(SecretStoreFailure{});
  const std::string service_text(service), account_text(account);
  GError* error = nullptr;
  // FALSE without an error means there was nothing to delete.
  secret_password_clear_sync(entry_schema(), nullptr, &error, "service", service_text.c_str(), "account",
                             account_text.c_str(), nullptr);
  if (error != nullptr) return unexpected(failure(error));
  return {};
}

}  // namespace vrel::platform
