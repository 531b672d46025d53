/*
 * Adapts the platform's secret store functions to the CredentialBackend interface. Each method
 * forwards its arguments to one platform call and sends the result through from_platform, which
 * keeps a value but drops the details of a failure. The class has no fields, so a connection made
 * by install is not held here.
 */
#include "cloud/credentials/credential_backend.hpp"
#include "platform/secret_store.hpp"

namespace vrel::cloud {

namespace {

template <class T>
Result<T, CredentialFailure> from_platform(Result<T, platform::SecretStoreFailure> result) {
  // The platform's failure is replaced without being read, so none of its content travels further.
  if (!result) return unexpected(CredentialFailure{});
  // A void result has no value to move out, so the other branch must not be compiled for it.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

class SystemCredentialBackend final : public CredentialBackend {
 public:
  Result<void, CredentialFailure> install() override { return from_platform(platform::secret_store_connect()); }
  Result<std::optional<std::string>, CredentialFailure> get(std::string_view service,
                                                             std::string_view account) override {
    return from_platform(platform::secret_store_read(service, account));
  }
  Result<void, CredentialFailure> set(std::string_view service, std::string_view account, std::string_view label,
                                      std::string_view secret) override {
    return from_platform(platform::secret_store_write(service, account, label, secret));
  }
  Result<void, CredentialFailure> remove(std::string_view service, std::string_view account) override {
    return from_platform(platform::secret_store_delete(service, account));
  }
};

}  // namespace

std::shared_ptr<CredentialBackend> system_credential_backend() { return std::make_shared<SystemCredentialBackend>(); }

}  // namespace vrel::cloud
