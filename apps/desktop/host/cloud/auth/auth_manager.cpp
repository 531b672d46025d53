#include "cloud/auth/auth_manager.hpp"

namespace vrel::cloud {

Result<std::shared_ptr<AuthManager>, CloudError> AuthManager::create(std::string package_version) {
  auto client = CloudClient::create(std::move(package_version));
  if (!client) return unexpected(std::move(client.error()));
  return std::shared_ptr<AuthManager>(new AuthManager(std::move(*client)));
}

}  // namespace vrel::cloud
