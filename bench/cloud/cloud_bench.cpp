// Cost of one JSON request and of one streamed frame through CloudClient,
// against the in-process fake cloud on loopback, beside a bare socket client
// (the floor: server and loopback alone) and the curl command-line tool.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "cloud/client/cloud_client.hpp"
#include "testing/fake_cloud/fake_cloud.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vrel::fake_cloud::FakeCloud;
using vrel::fake_cloud::Reply;

// These counts are also the divisors of the averages, so changing one changes a round's length but
// not the unit of its result.
constexpr int kJsonRequests = 2000;
constexpr int kCurlProcesses = 100;
constexpr int kFrames = 20000;

// Keeps fractions of a microsecond, which the per-frame figures need after division by 20000.
double micros_since(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// Takes the port in host byte order. The caller owns the returned descriptor; -1 means the
// connection failed and nothing is left open.
int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Keep-alive GETs over one socket with hand-written requests.
double bare_socket_json(std::uint16_t port, int count) {
  int fd = connect_loopback(port);
  if (fd < 0) return -1;
  // Turns off Nagle's algorithm, so a small request is not held back waiting for an
  // acknowledgement and the floor measures no such delay.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string request =
      "GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Request-Id: office_x\r\nX-Vrel-Product: vrel-office\r\n"
      "Authorization: Bearer token\r\n\r\n";
  // Outlives the single request, since one `recv` may return part of an answer or bytes beyond its
  // end.
  std::string buffer;
  char chunk[8192];
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) return -1;
    while (true) {
      auto head_end = buffer.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        auto at = buffer.find("Content-Length: ");
        // 16 is the length of `Content-Length: `, and `stoul` stops at the carriage return after
        // the digits.
        std::size_t length = std::stoul(buffer.substr(at + 16));
        // The head ends 4 bytes past `head_end`, and the body follows. With `head_end` at 96 and a
        // length of 20, the answer is complete at 120 bytes.
        if (buffer.size() >= head_end + 4 + length) {
          // Removes just this answer, so the next search starts at the head of the following one.
          buffer.erase(0, head_end + 4 + length);
          break;
        }
      }
      // Blocks until more bytes arrive; a closed connection or an error ends the measurement with
      // -1.
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return -1;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  double total = micros_since(start);
  ::close(fd);
  return total / count;
}

// Reads the raw stream without cutting frames, so the average rests on the caller's `frames`
// matching what the server sends.
double bare_socket_stream(std::uint16_t port, int frames) {
  int fd = connect_loopback(port);
  if (fd < 0) return -1;
  // `Connection: close` lets the end of the connection mark the end of the answer, so the loop
  // needs no parsing. The content length of 2 is the body `{}`.
  const std::string request =
      "POST /v1/openai/v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n"
      "Connection: close\r\n\r\n{}";
  auto start = Clock::now();
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  char chunk[16384];
  while (::recv(fd, chunk, sizeof chunk, 0) > 0) {
  }
  double total = micros_since(start);
  ::close(fd);
  return total / frames;
}

// The first round runs before the loop, so the minimum starts from a real measurement; the default
// of 5 is one round plus four in the loop.
template <class Round>
double best_of(Round round, int rounds = 5) {
  double best = round();
  for (int i = 1; i < rounds; ++i) best = std::min(best, round());
  return best;
}

// The command passes through the shell, which is why the header texts carry quotes. Zero means
// that it ran and exited successfully.
int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace

int main() {
  auto started = FakeCloud::start();
  if (!started) {
    std::fprintf(stderr, "fake cloud: %s\n", started.error().c_str());
    return 1;
  }
  FakeCloud& cloud = **started;
  const nlohmann::json me = {{"user", {{"id", "u_1"}, {"phone", "13800000000"}, {"displayName", "测试用户"}}},
                             {"membership", {{"plan", "pro"}, {"credits", 1200}}}};
  cloud.reply("GET", "/auth/me", Reply::json(200, me));
  // The blank line closes an event in the event-stream format; without it the frames would run
  // together.
  std::string frame = "data: " + nlohmann::json({{"choices", {{{"delta", {{"content", "你好，世界"}}}}}}}).dump() + "\n\n";
  std::vector<std::string> frames(kFrames, frame);
  // One entry more than `kFrames`; the averages still divide by `kFrames` alone.
  frames.push_back("data: [DONE]\n\n");
  cloud.on("POST", "/openai/v1/chat/completions", vrel::fake_cloud::script::event_stream(frames));

  auto client = vrel::cloud::CloudClient::create_with("0.1.0", {.base_url = cloud.base_url()});
  if (!client) {
    std::fprintf(stderr, "client: %s\n", client.error().message.c_str());
    return 1;
  }
  const std::string url = cloud.base_url() + "/auth/me";
  const std::string stream_url = cloud.base_url() + "/openai/v1/chat/completions";
  // Matches the bare request's headers so the answers are comparable, and `--noproxy '*'` keeps a
  // proxy set in the environment from taking the loopback traffic.
  const std::string headers =
      " -H 'X-Request-Id: office_x' -H 'X-Vrel-Product: vrel-office' -H 'Authorization: Bearer token'"
      " -A VrelOffice/0.1.0 --noproxy '*'";

  // Shared by the client and curl rounds through reference captures; it decides the exit code. The
  // bare socket functions report failure through a result of -1 instead.
  int failures = 0;
  auto client_json_round = [&] {
    auto start = Clock::now();
    for (int i = 0; i < kJsonRequests; ++i) failures += (*client)->get_json_value("/auth/me", "token") ? 0 : 1;
    return micros_since(start) / kJsonRequests;
  };
  // The process id keeps two runs at the same time from sharing a file.
  const std::string config_path = "/tmp/vrel-cloud-bench-" + std::to_string(::getpid()) + ".curlrc";
  {
    // The enclosing block closes the stream, and so flushes the list, before curl reads it.
    std::ofstream config(config_path);
    // Each URL needs an output of its own; otherwise curl would write the later answers to
    // standard output.
    for (int i = 0; i < kJsonRequests; ++i) config << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  // One process fetches the whole list, so its start-up cost is spread over 2000 requests. A
  // failing process adds one failure, not one for each request.
  auto curl_one_process_round = [&] {
    auto start = Clock::now();
    failures += run("curl -s -f" + headers + " -K " + config_path) == 0 ? 0 : 1;
    return micros_since(start) / kJsonRequests;
  };
  // Includes starting a shell and curl each time, which is the cost this row is meant to show
  // beside the single process.
  auto curl_per_process_round = [&] {
    auto start = Clock::now();
    for (int i = 0; i < kCurlProcesses; ++i) {
      failures += run("curl -s -f -o /dev/null" + headers + " " + url) == 0 ? 0 : 1;
    }
    return micros_since(start) / kCurlProcesses;
  };

  // Streamed frames: read with next_chunk() and cut with EventFrameBuffer,
  // as the assistant's stream task does.
  std::size_t cut = 0;
  auto client_stream_round = [&] {
    auto start = Clock::now();
    auto stream = (*client)->post_event_stream("/openai/v1/chat/completions", "token", nlohmann::json::object(), {});
    if (!stream) {
      ++failures;
      // Written as a double because the lambda's return type is deduced and both returns must
      // agree.
      return 0.0;
    }
    vrel::cloud::EventFrameBuffer buffer;
    // Reset each round, so the printed count belongs to the last round and is not a sum over all
    // of them.
    cut = 0;
    while (true) {
      auto chunk = (*stream)->next_chunk();
      // Whatever is not data ends the reading, so the loop needs no knowledge of the closing
      // frame.
      if (chunk.kind != vrel::cloud::StreamChunk::Kind::data) break;
      if (buffer.push(chunk.bytes) != vrel::cloud::EventFrameBuffer::PushResult::ok) break;
      while (buffer.next_frame()) ++cut;
    }
    return micros_since(start) / kFrames;
  };
  // `-N` turns off curl's output buffering, so it passes on data as it arrives, like the other
  // stream readers.
  auto curl_stream_round = [&] {
    auto start = Clock::now();
    failures += run("curl -s -f -N -o /dev/null -X POST -d '{}' -H 'Content-Type: application/json'"
                    " -H 'Accept: text/event-stream'" + headers + " " + stream_url) == 0
                    ? 0
                    : 1;
    return micros_since(start) / kFrames;
  };

  // The machine is shared: the least disturbed of a few rounds is reported.
  for (int i = 0; i < 50; ++i) (void)(*client)->get_json_value("/auth/me", "token");
  const double bare_json = best_of([&] { return bare_socket_json(cloud.port(), kJsonRequests); });
  const double client_json = best_of(client_json_round);
  const double curl_one_process = best_of(curl_one_process_round);
  // Two rounds here instead of five, as each one starts 100 processes.
  const double curl_per_process = best_of(curl_per_process_round, 2);
  // Must wait until the single-process rounds are over, since each of them reads the list again.
  std::remove(config_path.c_str());
  const double bare_frame = best_of([&] { return bare_socket_stream(cloud.port(), kFrames); });
  const double client_frame = best_of(client_stream_round);
  const double curl_frame = best_of(curl_stream_round);

  std::printf("cloud client on loopback (fake cloud in-process), microseconds, best of 5 rounds\n");
  std::printf("  JSON GET /auth/me (%zu-byte answer), %d requests:\n", me.dump().size(), kJsonRequests);
  // The floor for the next row: a client figure of 60.0 against 45.0 here prints an overhead of
  // +15.0.
  std::printf("    bare socket (floor)             %8.1f per request\n", bare_json);
  std::printf("    CloudClient::get_json_value     %8.1f per request  (overhead %+.1f)\n", client_json,
              client_json - bare_json);
  std::printf("    curl, one process, all URLs     %8.1f per request\n", curl_one_process);
  std::printf("    curl, one process per request   %8.1f per request  (%d runs)\n", curl_per_process, kCurlProcesses);
  std::printf("  event stream, %d frames of %zu bytes:\n", kFrames, frame.size());
  std::printf("    bare socket (floor)             %8.2f per frame\n", bare_frame);
  std::printf("    next_chunk + EventFrameBuffer   %8.2f per frame  (overhead %+.2f, %zu frames cut)\n", client_frame,
              client_frame - bare_frame, cut);
  std::printf("    curl -N                         %8.2f per frame\n", curl_frame);
  if (failures != 0) std::printf("  %d request(s) failed\n", failures);
  // Any counted failure gives exit code 1, though the figures are printed all the same.
  return failures == 0 ? 0 : 1;
}
