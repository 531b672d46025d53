// vrel-fake-cloud [--port N]: serves the fake cloud on 127.0.0.1 until
// SIGINT or SIGTERM. Prints its base URL on the first line of standard
// output, so a test can start it with port 0 and read where it listens.
// The chat endpoint answers from a queue of scripted streams that a test
// fills through POST /__control/chat-streams, outside the API (see
// assistant_endpoints.hpp).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "cloud/fake_cloud/assistant_endpoints.hpp"
#include "cloud/fake_cloud/endpoints.hpp"
#include "cloud/fake_cloud/fake_cloud.hpp"

int main(int argc, char** argv) {
  unsigned long port = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) {
        std::cerr << "vrel-fake-cloud: bad port\n";
        return 2;
      }
    } else {
      std::cerr << "usage: vrel-fake-cloud [--port N]\n";
      return 2;
    }
  }
  // Signals are taken synchronously below; block them before any thread
  // starts so that every thread inherits the mask.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto cloud = vrel::fake_cloud::FakeCloud::start(static_cast<std::uint16_t>(port));
  if (!cloud) {
    std::cerr << "vrel-fake-cloud: " << cloud.error() << "\n";
    return 1;
  }
  vrel::fake_cloud::install_documented_endpoints(**cloud);
  // Chat replies come from a queue a test fills through the control route.
  vrel::fake_cloud::install_chat_stream_control(**cloud, vrel::fake_cloud::install_assistant_endpoints(**cloud));
  std::cout << (*cloud)->base_url() << std::endl;
  int received = 0;
  sigwait(&signals, &received);
  (*cloud)->stop();
  return 0;
}
