#include "cloud/client/cloud_error.hpp"

#include <utility>

namespace vrel::cloud {

CloudError CloudError::credential_store(std::string message) {
  return {"credential_store_error", std::move(message), std::nullopt, std::nullopt, false, std::nullopt};
}
CloudError CloudError::network(std::string message) {
  return {"cloud_network_error", std::move(message), std::nullopt, std::nullopt, true, std::nullopt};
}
CloudError CloudError::protocol(std::string message) {
  return {"cloud_protocol_error", std::move(message), std::nullopt, std::nullopt, false, std::nullopt};
}
CloudError CloudError::login_required() {
  return {"account_login_required", "请先登录 Vrel 账号。", 401, "unauthorized", false, std::nullopt};
}

}  // namespace vrel::cloud
