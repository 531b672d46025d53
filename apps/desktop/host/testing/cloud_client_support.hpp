/*
 * Gives tests a real client with short time-outs, a fake cloud to point it at, and loopback
 * addresses that fail in two distinct ways: one refuses a connection at once, the other leaves it
 * pending. A test usually starts the fake, passes its base URL to the client helper and adjusts
 * single settings through a callback. Setup failures of the fake and the client are recorded as
 * test failures and yield null, so the caller receives a pointer it may have to check.
 */
#pragma once
// Shared by the client's tests: a client pointed at a fake cloud, and
// loopback addresses that refuse or never answer.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "cloud/client/cloud_client.hpp"
#include "testing/fake_cloud/fake_cloud.hpp"

namespace vrel::cloud::testing {

using namespace std::chrono_literals;
using fake_cloud::FakeCloud;
using fake_cloud::Reply;

inline std::unique_ptr<FakeCloud> start_fake_cloud() {
  auto cloud = FakeCloud::start();
  EXPECT_TRUE(cloud.has_value()) << (cloud ? "" : cloud.error());
  return cloud ? std::move(*cloud) : nullptr;
}

inline CloudClientSettings quick_settings(std::string base_url) {
  CloudClientSettings settings;
  settings.base_url = std::move(base_url);
  settings.connect_timeout = 2s;
  settings.json_timeout = 5s;
  settings.stream_timeout = 5s;
  return settings;
}

// `tweak` runs after the quick defaults are filled in, so it can override any of them, the base
// URL included.
inline std::shared_ptr<CloudClient> client_for(const std::string& base_url,
                                               void (*tweak)(CloudClientSettings&) = nullptr) {
  auto settings = quick_settings(base_url);
  if (tweak != nullptr) tweak(settings);
  auto client = CloudClient::create_with("0.1.0", settings);
  EXPECT_TRUE(client.has_value());
  return client ? *client : nullptr;
}

// A loopback port nobody listens on: bound once, then released.
inline std::uint16_t dead_port() {
  // The zeroed address leaves the port at 0, which makes the kernel choose a free one; getsockname
  // then reads back which.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A loopback listener whose accept queue is full: the kernel drops further
// connection attempts, so a new connect hangs until its time-out.
class SaturatedListener {
 public:
  SaturatedListener() {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listen_fd_, 0);
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Each filler gets 200 ms to connect. The first one that stays pending shows that the queue is
    // full and ends the loop; after 16 tries without that, saturated() stays false, so a test
    // should check it before relying on a hang.
    for (int i = 0; i < 16 && !saturated_; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fillers_.push_back(fd);
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      // A non-blocking socket becomes writable once its connect has finished, so a poll result of
      // 0, the time-out, means still pending.
      pollfd p{fd, POLLOUT, 0};
      saturated_ = ::poll(&p, 1, 200) == 0;  // this one never completed
    }
  }
  // The fillers stay open until here because they are what occupies the queue.
  ~SaturatedListener() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_fd_);
  }
  bool saturated() const { return saturated_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1"; }

 private:
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::vector<int> fillers_;
  bool saturated_ = false;
};

template <class F>
std::chrono::milliseconds time_of(F&& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// Accepts "office_" followed by a lower-case version 4 UUID: 7 + 36 = 43 characters.
inline bool is_request_id(const std::string& id) {
  static const char* kPattern = "office_xxxxxxxx-xxxx-4xxx-Yxxx-xxxxxxxxxxxx";
  // Must come before the loop, which indexes the pattern by the id's length.
  if (id.size() != 43) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char p = kPattern[i], c = id[i];
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (p == 'x' && !hex) return false;
    // Y is the UUID variant digit, limited to 8, 9, a or b; the literal 4 in the pattern fixes the
    // version.
    if (p == 'Y' && !(c == '8' || c == '9' || c == 'a' || c == 'b')) return false;
    if (p != 'x' && p != 'Y' && p != c) return false;
  }
  return true;
}

}  // namespace vrel::cloud::testing
