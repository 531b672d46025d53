#pragma once
// The one error value of everything that talks to the cloud service or keeps
// the cloud login. Its message is written for the user and shown as it is.
#include <cstdint>
#include <optional>
#include <string>

namespace vrel::cloud {

struct CloudError {
  std::string code;
  std::string message;
  std::optional<std::uint16_t> status;
  std::optional<std::string> kind;
  bool retryable = false;
  std::optional<std::string> request_id;

  static CloudError credential_store(std::string message);
  static CloudError network(std::string message);
  static CloudError protocol(std::string message);
  static CloudError login_required();
};

}  // namespace vrel::cloud
