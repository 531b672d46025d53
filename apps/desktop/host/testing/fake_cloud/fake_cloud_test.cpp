/*
 * Drives the fake cloud over real loopback sockets with hand-written HTTP and checks the bytes and
 * request records that result. The in-process tests each start their own server and read its port
 * back; the last one spawns the standalone program and takes the port from the line it prints. The
 * raw client keeps unread bytes between calls, so answers on one connection have to be read in the
 * order they were asked for.
 */
#include "testing/fake_cloud/fake_cloud.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace vrel::fake_cloud {
namespace {

using namespace std::chrono_literals;

// A deliberately dumb client: one socket, raw bytes, so the server is tested
// without the code it exists to test.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // Five seconds without data make recv fail, so a silent server ends a read instead of hanging
    // the test.
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // MSG_NOSIGNAL turns a closed peer into an error rather than a SIGPIPE that would kill the test
  // process. A failed ASSERT returns from this method only, so the calling test carries on.
  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  // Reads one answer with a Content-Length body.
  std::string answer() {
    while (true) {
      // The buffer is examined before reading, since one recv may already have brought the next
      // answer.
      auto head_end = buffer_.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        auto at = buffer_.find("Content-Length: ");
        // A match past the head belongs to the body, and npos is larger than any position, so both
        // count as length 0. With the blank line at 60 and a length of 11, the answer is 60 + 4 +
        // 11 = 75 bytes.
        std::size_t length = at < head_end ? std::stoul(buffer_.substr(at + 16)) : 0;
        if (buffer_.size() >= head_end + 4 + length) {
          std::string out = buffer_.substr(0, head_end + 4 + length);
          buffer_.erase(0, out.size());
          return out;
        }
      }
      char chunk[4096];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return std::exchange(buffer_, {});
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Reads until the server closes, so a connection kept open costs the full receive timeout.
  std::string rest() {
    char chunk[4096];
    ssize_t n;
    while ((n = ::recv(fd_, chunk, sizeof chunk, 0)) > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    return std::exchange(buffer_, {});
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

TEST(FakeCloudTest, ServesRoutesUnderTheApiPrefixAndRecordsRequests) {
  auto cloud = FakeCloud::start();
  ASSERT_TRUE(cloud.has_value()) << cloud.error();
  (*cloud)->reply("POST", "/auth/refresh", Reply::json(200, {{"ok", true}}));
  EXPECT_EQ((*cloud)->base_url(), "http://127.0.0.1:" + std::to_string((*cloud)->port()) + "/v1");

  RawClient client((*cloud)->port());
  ASSERT_TRUE(client.connected());
  client.send("POST /v1/auth/refresh?x=1 HTTP/1.1\r\nHost: a\r\nX-Request-Id: r1\r\nContent-Length: 2\r\n\r\n{}");
  auto first = client.answer();
  EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
  EXPECT_TRUE(first.ends_with("{\"ok\":true}"));
  // Same connection, unknown route: the service's error answer.
  client.send("GET /v1/nothing HTTP/1.1\r\nHost: a\r\n\r\n");
  auto second = client.answer();
  EXPECT_EQ(second.rfind("HTTP/1.1 404", 0), 0u) << second;
  auto body = nlohmann::json::parse(second.substr(second.find("\r\n\r\n") + 4));
  EXPECT_EQ(body["error"]["code"], "not_found");
  // Outside the API prefix nothing matches, not even a registered path.
  client.send("POST /auth/refresh HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(client.answer().rfind("HTTP/1.1 404", 0), 0u);

  auto requests = (*cloud)->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].path, "/auth/refresh");
  EXPECT_EQ(requests[0].target, "/v1/auth/refresh?x=1");
  // The lower-case name must find the header sent as X-Request-Id.
  EXPECT_EQ(requests[0].header("x-request-id"), "r1");
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_EQ((*cloud)->connections_accepted(), 1u);
}

TEST(FakeCloudTest, ChunkedAnswersAndLyingLengths) {
  auto cloud = FakeCloud::start();
  ASSERT_TRUE(cloud.has_value());
  (*cloud)->on("GET", "/stream", script::event_stream({"data: 1\n\n", "data: 2\n\n"}));
  (*cloud)->on("GET", "/short", script::wrong_length(200, "application/json", 50, "{}"));
  {
    RawClient client((*cloud)->port());
    client.send("GET /v1/stream HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    auto all = client.rest();
    EXPECT_NE(all.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    // Each frame is 9 bytes, line breaks included, hence the 9 before it; the zero-length chunk
    // ends the body.
    EXPECT_TRUE(all.ends_with("\r\n9\r\ndata: 1\n\n\r\n9\r\ndata: 2\n\n\r\n0\r\n\r\n")) << all;
  }
  {
    RawClient client((*cloud)->port());
    client.send("GET /v1/short HTTP/1.1\r\nHost: a\r\n\r\n");
    auto all = client.rest();  // ends because the server closes
    EXPECT_NE(all.find("Content-Length: 50\r\n"), std::string::npos);
    EXPECT_TRUE(all.ends_with("\r\n\r\n{}"));
  }
}

TEST(FakeCloudTest, StopEndsHandlersThatAreStillWaiting) {
  auto cloud = FakeCloud::start();
  ASSERT_TRUE(cloud.has_value());
  (*cloud)->on("GET", "/slow", script::delayed(60s, Reply::json(200, {})));
  RawClient client((*cloud)->port());
  client.send("GET /v1/slow HTTP/1.1\r\nHost: a\r\n\r\n");
  // stop() must meet a handler already at work; called before the request arrived, it would prove
  // nothing about the 60-second wait.
  ASSERT_TRUE(FakeCloud::wait_until([&] { return (*cloud)->requests().size() == 1; }, 2s));
  auto start = std::chrono::steady_clock::now();
  (*cloud)->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(FakeCloudProgramTest, PrintsItsAddressAndServesUntilTerminated) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char program[] = VREL_FAKE_CLOUD_PROGRAM;
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  // The parent's write end is closed by now, so fgets sees end of file if the child dies without
  // printing, instead of blocking.
  FILE* lines = ::fdopen(out[0], "r");
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, lines), nullptr);
  std::string url(line);
  ASSERT_EQ(url.rfind("http://127.0.0.1:", 0), 0u) << url;
  // The prefix is 17 characters and stoul stops at the first non-digit, so a remainder of 8080/v1
  // gives 8080.
  const auto port = static_cast<std::uint16_t>(std::stoul(url.substr(17)));
  {
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    client.send("GET /v1/unknown HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(client.answer().rfind("HTTP/1.1 404", 0), 0u);
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // Death by an unhandled SIGTERM would make WIFEXITED false, so this demands an orderly exit with
  // 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::fclose(lines);
}

}  // namespace
}  // namespace vrel::fake_cloud
