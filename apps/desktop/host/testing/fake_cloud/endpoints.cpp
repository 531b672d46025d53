#include "testing/fake_cloud/endpoints.hpp"

namespace vrel::fake_cloud {

DocumentedServices install_documented_endpoints(FakeCloud& cloud) {
  // Catalogue, knowledge and chat routes join here as their clients are
  // built; until then those paths answer the service's 404.
  DocumentedServices services;
  services.accounts = AccountService::install(cloud);
  return services;
}

}  // namespace vrel::fake_cloud
