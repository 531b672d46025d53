#pragma once
// The documented endpoints the standalone fake cloud serves. Each subsystem
// that talks to the cloud adds its routes here (one service per subsystem),
// so tests in-process and end-to-end runs see the same service.
#include <memory>

#include "testing/fake_cloud/account_service.hpp"
#include "testing/fake_cloud/assistant_endpoints.hpp"
#include "testing/fake_cloud/fake_cloud.hpp"

namespace vrel::fake_cloud {

// The services behind the routes, for seeding and knobs.
struct DocumentedServices {
  std::shared_ptr<AccountService> accounts;
  // The chat endpoint's queue of scripted streams.
  std::shared_ptr<ChatStreamQueue> chat_streams;
};

DocumentedServices install_documented_endpoints(FakeCloud& cloud);

}  // namespace vrel::fake_cloud
