#include "testing/fake_cloud/endpoints.hpp"

namespace vrel::fake_cloud {

void install_documented_endpoints(FakeCloud& cloud) {
  // Account, catalogue, knowledge and chat routes join here as their
  // clients are built; until then every path answers the service's 404.
  (void)cloud;
}

}  // namespace vrel::fake_cloud
