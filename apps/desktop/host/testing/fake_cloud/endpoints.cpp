/*
 * Registers the account and assistant routes on one cloud and hands back both services for
 * seeding.
 */
#include "testing/fake_cloud/endpoints.hpp"

namespace vrel::fake_cloud {

DocumentedServices install_documented_endpoints(FakeCloud& cloud) {
  DocumentedServices services;
  services.accounts = AccountService::install(cloud);
  services.chat_streams = install_assistant_endpoints(cloud);
  return services;
}

}  // namespace vrel::fake_cloud
