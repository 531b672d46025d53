#pragma once
// A loopback stand-in for the cloud service, for tests and end-to-end runs.
//
// It listens on 127.0.0.1 only, speaks HTTP/1.1 with keep-alive, serves the
// routes registered with on() under the API's "/v1" prefix, records every
// request, and lets a handler write its answer byte by byte, so that faults
// (slow answers, lying lengths, broken connections, HTML pages) are scripted
// in a few lines. Unknown routes get the service's error answer with 404.
//
// Threads: one thread accepts, one thread per connection runs the handlers.
// on() may be called at any time; handlers run on connection threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace vrel::fake_cloud {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent: "/v1/auth/me?x=1"
  std::string path;    // route path: the target without "/v1" and the query
  Headers headers;     // names as sent, in order
  std::string body;
  std::uint64_t connection = 0;  // which connection carried it (1, 2, …)

  // The first header of that name (ASCII case ignored), if any.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // The body as JSON; a discarded value when it is not JSON.
  nlohmann::json json() const;
};

struct Reply {
  int status = 200;
  Headers headers;
  std::string body;

  static Reply json(int status, const nlohmann::json& body);
  // The service's error answer: {"error": {"code", "message", "kind"?,
  // "recovery": {"retryable"}?}}.
  static Reply error(int status, std::string code, std::string message, std::optional<std::string> kind = {},
                     std::optional<bool> retryable = {});
  static Reply text(int status, std::string content_type, std::string body);
  // What a proxy in front of the service shows: an HTML page.
  static Reply html_page(int status);
};

// A handler's hold on the connection of one request. Every write returns
// false once the client has gone or the server is stopping.
class Exchange {
 public:
  struct Connection;
  Exchange(Connection& connection, const Request& request);

  const Request& request() const { return request_; }

  // The whole answer with its Content-Length.
  bool send(const Reply& reply);
  // The head alone. With a length, the body follows through write(); without
  // one, through write_chunk() and end_chunks() (chunked encoding).
  bool send_head(int status, const Headers& headers, std::optional<std::uint64_t> content_length);
  bool write(std::string_view bytes);
  bool write_chunk(std::string_view bytes);
  bool end_chunks();
  // Drops the connection at once, whatever was written.
  void close();
  // Sleeps; false (early) when the client has gone or the server stops.
  bool wait(std::chrono::milliseconds duration);

  bool closed() const { return closed_; }
  bool answered() const { return answered_; }

 private:
  friend class FakeCloud;
  Connection& connection_;
  const Request& request_;
  bool closed_ = false;
  bool answered_ = false;
  bool head_sent_ = false;
  bool chunked_ = false;
  std::uint64_t remaining_ = 0;
};

using Handler = std::function<void(Exchange&)>;

struct RouteOptions {
  // When false the request body is left unread (a server that stops
  // reading); the connection is closed after the handler.
  bool read_body = true;
};

class FakeCloud {
 public:
  // Binds 127.0.0.1 on `port` (0: any free port) and starts serving.
  static Result<std::unique_ptr<FakeCloud>, std::string> start(std::uint16_t port = 0);
  ~FakeCloud();  // stops
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>/v1": what a client appends paths to.
  std::string base_url() const;

  // Serves `method` `path` (a route path such as "/auth/me"); a later
  // registration of the same route replaces the earlier one.
  void on(std::string method, std::string path, Handler handler, RouteOptions options = {});
  // Serves a route outside the API's "/v1" prefix (a test's own control
  // route); `path` is the whole path, such as "/__control/x".
  void on_outside_api(std::string method, std::string path, Handler handler, RouteOptions options = {});
  // Shorthand for a route that always gives the same answer.
  void reply(std::string method, std::string path, Reply answer);

  std::vector<Request> requests() const;
  std::optional<Request> last_request() const;
  void clear_requests();
  std::uint64_t connections_accepted() const;
  std::uint64_t connections_closed() const;
  // Polls `condition` until it holds or `timeout` passes.
  static bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

  // Closes every connection and joins every thread. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit FakeCloud(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Ready-made answers and faults.
namespace script {

// Waits, then answers (the wait ends early when the client gives up).
Handler delayed(std::chrono::milliseconds delay, Reply answer);
// Sends the head announcing `content_length`, then `partial` of the body,
// then keeps the connection open without another byte.
Handler stall_in_body(int status, std::string content_type, std::uint64_t content_length, std::string partial);
// Announces `announced` bytes but sends `body` and closes (a length that lies).
Handler wrong_length(int status, std::string content_type, std::uint64_t announced, std::string body);
// Closes the connection without answering.
Handler drop_connection();
// Sends `body` in chunks of `chunk_size` bytes, `gap` apart (chunked encoding).
Handler chunked(int status, std::string content_type, std::string body, std::size_t chunk_size,
                std::chrono::milliseconds gap = {});
// An event stream: each entry of `events` is one chunk, `gap` apart.
Handler event_stream(std::vector<std::string> events, std::chrono::milliseconds gap = {},
                     std::string content_type = "text/event-stream");
// An endless event stream of `frame` every `gap`, until the client goes away;
// then `*gone` is set (if given).
Handler endless_stream(std::string frame, std::chrono::milliseconds gap, std::shared_ptr<std::atomic<bool>> gone = nullptr);

}  // namespace script

}  // namespace vrel::fake_cloud
