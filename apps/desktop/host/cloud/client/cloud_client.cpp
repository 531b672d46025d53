#include "cloud/client/cloud_client.hpp"

namespace vrel::cloud {

Result<std::shared_ptr<CloudClient>, CloudError> CloudClient::create(std::string package_version) {
  return std::shared_ptr<CloudClient>(new CloudClient("VrelOffice/" + package_version));
}

}  // namespace vrel::cloud
