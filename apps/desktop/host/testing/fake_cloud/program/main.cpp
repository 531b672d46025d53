// vrel-fake-cloud [--port N] [--user PHONE PASSWORD]: serves the fake cloud
// on 127.0.0.1 until SIGINT or SIGTERM. Prints its base URL on the first line
// of standard output, so a test can start it with port 0 and read where it
// listens. One user is seeded (13800138000 / vrel-test-password unless
// given); every token it issues and every refresh it sees follow as lines
// ("issued access T", "issued refresh T", "refresh T"), so an end-to-end test
// can look for them where they must never be.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>

#include "testing/fake_cloud/endpoints.hpp"
#include "testing/fake_cloud/fake_cloud.hpp"

int main(int argc, char** argv) {
  unsigned long port = 0;
  vrel::fake_cloud::FakeUser user;
  user.phone = "13800138000";
  user.password = "vrel-test-password";
  user.display_name = "测试用户";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
      char* end = nullptr;
      port = std::strtoul(argv[++i], &end, 10);
      if (*end != '\0' || port > 65535) {
        std::cerr << "vrel-fake-cloud: bad port\n";
        return 2;
      }
    } else if (std::strcmp(argv[i], "--user") == 0 && i + 2 < argc) {
      user.phone = argv[++i];
      user.password = argv[++i];
    } else {
      std::cerr << "usage: vrel-fake-cloud [--port N] [--user PHONE PASSWORD]\n";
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
  auto services = vrel::fake_cloud::install_documented_endpoints(**cloud);
  services.accounts->add_user(std::move(user));
  // Chat replies come from a queue a test fills through the control route.
  vrel::fake_cloud::install_chat_stream_control(**cloud, services.chat_streams);
  std::mutex output;
  services.accounts->set_log([&output](const std::string& line) {
    std::lock_guard lock(output);
    std::cout << line << std::endl;
  });
  {
    std::lock_guard lock(output);
    std::cout << (*cloud)->base_url() << std::endl;
  }
  int received = 0;
  sigwait(&signals, &received);
  (*cloud)->stop();
  return 0;
}
