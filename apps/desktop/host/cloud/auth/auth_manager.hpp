#pragma once
// The managed account state: owns the one CloudClient for the life of the
// process, the in-memory session and the refresh lock.
#include <memory>
#include <string>

#include "cloud/client/cloud_client.hpp"
#include "common/result.hpp"

namespace vrel::cloud {

class AuthManager {
 public:
  // Builds the CloudClient, then a signed-out manager. No network or
  // credential-store work. The client's construction error is returned as is.
  static Result<std::shared_ptr<AuthManager>, CloudError> create(std::string package_version);

  const std::shared_ptr<CloudClient>& client() const { return client_; }

 private:
  explicit AuthManager(std::shared_ptr<CloudClient> client) : client_(std::move(client)) {}
  std::shared_ptr<CloudClient> client_;
};

}  // namespace vrel::cloud
