#pragma once
// The host's single HTTP client for the cloud service.
#include <memory>
#include <string>

#include "cloud/client/cloud_error.hpp"
#include "common/result.hpp"

namespace vrel::cloud {

class CloudClient {
 public:
  // Builds the client whose User-Agent is "VrelOffice/" + package_version.
  // Fails only when the HTTP client cannot be set up:
  // CloudError::protocol("无法初始化 Vrel Cloud 网络客户端。").
  static Result<std::shared_ptr<CloudClient>, CloudError> create(std::string package_version);

  const std::string& user_agent() const { return user_agent_; }

 private:
  explicit CloudClient(std::string user_agent) : user_agent_(std::move(user_agent)) {}
  std::string user_agent_;
};

}  // namespace vrel::cloud
