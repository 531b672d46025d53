#include "cloud/fake_cloud/endpoints.hpp"

#include "cloud/fake_cloud/assistant_endpoints.hpp"

namespace vrel::fake_cloud {

void install_documented_endpoints(FakeCloud& cloud) {
  // Account routes join here as their clients are built; until then those
  // paths answer the service's 404.
  install_assistant_endpoints(cloud);
}

}  // namespace vrel::fake_cloud
