#pragma once
// The documented endpoints the standalone fake cloud serves. Each subsystem
// that talks to the cloud adds its routes here (one on() call per route),
// so tests in-process and end-to-end runs see the same service.
#include "testing/fake_cloud/fake_cloud.hpp"

namespace vrel::fake_cloud {

void install_documented_endpoints(FakeCloud& cloud);

}  // namespace vrel::fake_cloud
