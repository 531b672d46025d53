/*
 * Runs a small HTTP/1.1 server on loopback whose answers are produced by registered handlers. An
 * accepting thread gives each connection its own thread, which parses a request, looks up a copy
 * of its route, records the request and hands the handler an Exchange to write through. The
 * Exchange tracks how much of the answer went out, and that decides whether the connection is kept
 * for another request. The route table, the request log and the connection list share one mutex,
 * which is released while handlers run. Blocking steps poll in short slices so that an atomic stop
 * flag can end them.
 */
#include "cloud/fake_cloud/fake_cloud.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

namespace vrel::fake_cloud {
namespace {

// Checked before each read while the blank line that ends the head has not been found. Reads add
// up to 16 KiB, so the buffer can reach 80 KiB before the connection is dropped.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
constexpr std::string_view kApiPrefix = "/v1";

// Folds ASCII letters without consulting the locale, so header names compare the same way on every
// machine.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

}  // namespace

// Returns the first match in the order sent, so a repeated header hides its later values here;
// header_count() reveals the repetition.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return std::nullopt;
}

std::size_t Request::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& entry : headers) n += same_name(entry.first, name) ? 1 : 0;
  return n;
}

// The false argument turns off exceptions, so malformed text gives a value whose is_discarded() is
// true.
nlohmann::json Request::json() const { return nlohmann::json::parse(body, nullptr, false); }

Reply Reply::json(int status, const nlohmann::json& body) {
  return {status, {{"Content-Type", "application/json"}}, body.dump()};
}

Reply Reply::error(int status, std::string code, std::string message, std::optional<std::string> kind,
                   std::optional<bool> retryable) {
  nlohmann::json error = {{"code", std::move(code)}, {"message", std::move(message)}};
  if (kind) error["kind"] = *kind;
  // Tests whether a value was given, not whether it is true: an explicit false still produces
  // "recovery": {"retryable": false}.
  if (retryable) error["recovery"] = {{"retryable", *retryable}};
  return json(status, {{"error", std::move(error)}});
}

Reply Reply::text(int status, std::string content_type, std::string body) {
  return {status, {{"Content-Type", std::move(content_type)}}, std::move(body)};
}

Reply Reply::html_page(int status) {
  return text(status, "text/html; charset=utf-8",
              "<!DOCTYPE html>\n<html><head><title>" + std::to_string(status) + " " + reason(status) +
                  "</title></head>\n<body><h1>" + reason(status) + "</h1><hr><center>nginx</center></body></html>\n");
}

// ---------------------------------------------------------------------------

struct Exchange::Connection {
  int fd = -1;
  std::uint64_t id = 0;
  // Points into the server's Impl. It stays valid because stop() joins the connection threads
  // before Impl is destroyed.
  const std::atomic<bool>* stopping = nullptr;

  // Looks at the socket without waiting or consuming bytes, so a pipelined request stays readable.
  // POLLRDHUP makes a client that has merely shut down its sending side count as gone.
  bool peer_gone() const {
    pollfd p{fd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) < 0) return true;
    return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // Sends the whole view or returns false, in which case part of it may already be on the wire. An
  // empty view succeeds without touching the socket.
  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      if (stopping->load()) return false;
      pollfd p{fd, POLLOUT, 0};
      // The 100 ms limit brings the loop back to the stop flag even when the client has stopped
      // reading and the socket stays full.
      int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
      if ((p.revents & (POLLERR | POLLHUP)) != 0) return false;
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // could end the whole process.
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return false;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

Exchange::Exchange(Connection& connection, const Request& request) : connection_(connection), request_(request) {}

// Can succeed once per exchange. The choice made here fixes the body's framing: a length enables
// write(), no length enables write_chunk() and end_chunks(), and the other kind is then refused.
bool Exchange::send_head(int status, const Headers& headers, std::optional<std::uint64_t> content_length) {
  if (closed_ || head_sent_) return false;
  head_sent_ = true;
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  if (content_length) {
    head += "Content-Length: " + std::to_string(*content_length) + "\r\n";
    remaining_ = *content_length;
    // With a length of zero no write() will follow, so the answer is already complete here.
    answered_ = *content_length == 0;
  } else {
    head += "Transfer-Encoding: chunked\r\n";
    chunked_ = true;
  }
  head += "\r\n";
  // A failed write marks the exchange closed, so later calls fail at once and serve() does not
  // reuse the connection.
  return connection_.write_all(head) || (closed_ = true, false);
}

bool Exchange::write(std::string_view bytes) {
  if (closed_ || !head_sent_ || chunked_) return false;
  if (!connection_.write_all(bytes)) return closed_ = true, false;
  // Clamps at zero because the counter is unsigned and a handler may send more than it announced.
  // With 10 announced, a write of 4 leaves 6, and a further write of 8 leaves 0 and marks the
  // answer complete. The surplus bytes are still sent.
  remaining_ = bytes.size() >= remaining_ ? 0 : remaining_ - bytes.size();
  answered_ = remaining_ == 0;
  return true;
}

bool Exchange::write_chunk(std::string_view bytes) {
  // An empty chunk must not be sent, because a chunk of size zero ends a chunked body. Empty input
  // is therefore skipped and reports whether the exchange is still open, while non-empty input in
  // the wrong state fails.
  if (closed_ || !head_sent_ || !chunked_ || bytes.empty()) return !bytes.empty() ? false : !closed_;
  char size[32];
  // Chunk sizes are written in hexadecimal: 26 bytes go out as "1a", a line break, the data and
  // another line break.
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  std::string chunk = size;
  chunk.append(bytes);
  chunk += "\r\n";
  if (!connection_.write_all(chunk)) return closed_ = true, false;
  return true;
}

bool Exchange::end_chunks() {
  if (closed_ || !chunked_) return false;
  // The zero-size chunk and the empty trailer end the body. Without them the client keeps waiting,
  // and answered() stays false so the connection is not reused.
  if (!connection_.write_all("0\r\n\r\n")) return closed_ = true, false;
  answered_ = true;
  return true;
}

bool Exchange::send(const Reply& reply) {
  return send_head(reply.status, reply.headers, reply.body.size()) && (reply.body.empty() || write(reply.body));
}

// Shuts the socket down but leaves the descriptor open. finish() closes it after the handler
// returns, so its number cannot be reused while the handler still holds it.
void Exchange::close() {
  closed_ = true;
  ::shutdown(connection_.fd, SHUT_RDWR);
}

bool Exchange::wait(std::chrono::milliseconds duration) {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (true) {
    // Tested before the time check, so even a zero duration reports a client that has gone.
    if (connection_.stopping->load() || connection_.peer_gone()) return false;
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return true;
    // Sleeps 5 ms at most between checks: a 12 ms wait takes steps of about 5, 5 and 2 ms, and a
    // disconnect is noticed within roughly one step.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(5)));
  }
}

// ---------------------------------------------------------------------------

struct FakeCloud::Impl {
  int listen_fd = -1;
  // stop() writes a byte here so that the accepting thread leaves poll() at once instead of
  // waiting out its timeout.
  int wake_pipe[2] = {-1, -1};
  std::uint16_t port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  struct Route {
    Handler handler;
    RouteOptions options;
  };
  mutable std::mutex mutex;  // routes, requests and connection list
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<Request> requests;
  struct Live {
    // Becomes -1 when finish() closes the descriptor, so stop() cannot shut down an unrelated
    // socket that has since received the same number.
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };
  // A list, because each connection thread keeps a reference to its entry; adding, erasing or
  // splicing other entries does not move it.
  std::list<Live> live;
  std::atomic<std::uint64_t> accepted{0};
  std::atomic<std::uint64_t> closed{0};

  void accept_loop() {
    while (!stopping.load()) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}};
      if (::poll(fds, 2, 500) <= 0) {
        // Joins finished threads during quiet periods; the accept path below does the same when
        // connections arrive.
        reap();
        continue;
      }
      if (fds[1].revents != 0) break;
      int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const std::uint64_t id = ++accepted;
      // Held until the thread object is stored in its entry. The new thread may finish at once,
      // but it cannot be reaped before the assignment is done, since reaping needs this mutex.
      std::lock_guard lock(mutex);
      reap_locked();
      Live& entry = live.emplace_back();
      entry.fd = fd;
      entry.thread = std::thread([this, fd, id, &entry] {
        serve(fd, id);
        ++closed;
        // Must come last: once this is set, another thread may join this one and erase the entry.
        // The closed count is raised before it, so a reaped connection has already been counted.
        entry.done.store(true);
      });
    }
  }

  void reap() {
    std::lock_guard lock(mutex);
    reap_locked();
  }
  // The caller holds the mutex. Joining under it cannot deadlock, because a thread sets done after
  // finish() has taken and released the same mutex.
  void reap_locked() {
    for (auto it = live.begin(); it != live.end();) {
      if (it->done.load()) {
        it->thread.join();
        it = live.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Reads until `buffer` holds `want` bytes; false on close, error or stop.
  bool read_more(int fd, std::string& buffer) {
    char chunk[16 * 1024];
    while (!stopping.load()) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno != EINTR) return false;
      if (ready <= 0) continue;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // Zero means the client closed its side, and a negative value here is a real error; both end
      // the connection.
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  // Handles the requests of one connection in turn. Bytes read past the current request stay in
  // the buffer, so the next one may be parsed without another read.
  void serve(int fd, std::uint64_t id) {
    Exchange::Connection connection{fd, id, &stopping};
    std::string buffer;
    while (!stopping.load()) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (buffer.size() > kMaxHeadBytes || !read_more(fd, buffer)) return finish(fd);
      }
      Request request;
      request.connection = id;
      if (!parse_head(std::string_view(buffer).substr(0, head_end), request)) return finish(fd);
      buffer.erase(0, head_end + 4);

      Route route;
      bool found = false;
      {
        std::lock_guard lock(mutex);
        auto it = routes.find({request.method, request.path});
        if (it != routes.end()) {
          // Copied so that the handler runs without the mutex and on() can replace the route
          // meanwhile. State a handler captures by value thus starts afresh for each request;
          // state meant to persist has to be shared, for example through a shared_ptr.
          route = it->second;
          found = true;
        }
      }
      std::uint64_t length = 0;
      // A missing header or text that does not start with a number counts as length 0, which means
      // no body.
      if (auto text = request.header("Content-Length")) length = std::strtoull(text->c_str(), nullptr, 10);
      if (request.header("Transfer-Encoding")) return finish(fd);  // not needed by any client here
      // Unknown routes have their body read too, so that the connection can carry another request
      // after the 404.
      const bool read_body = !found || route.options.read_body;
      if (read_body) {
        while (buffer.size() < length) {
          if (!read_more(fd, buffer)) return finish(fd);
        }
        request.body = buffer.substr(0, length);
        buffer.erase(0, length);
      }
      {
        std::lock_guard lock(mutex);
        // Recorded before the handler runs, so a test can see a request whose answer is still
        // delayed or stalled. With read_body off, the recorded body is empty.
        requests.push_back(request);
      }
      Exchange exchange(connection, request);
      if (found) {
        route.handler(exchange);
      } else {
        exchange.send(Reply::error(404, "not_found", "没有这个接口。"));
      }
      // Reuse needs a clean boundary on both sides. An unread body would be parsed as the next
      // head, and an incomplete answer would make the client take the next answer for the rest of
      // this one.
      const bool keep = read_body && exchange.answered() && !exchange.closed() &&
                        !same_name(request.header("Connection").value_or(""), "close");
      if (!keep) return finish(fd);
    }
    finish(fd);
  }

  void finish(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    // The descriptor is closed by stop() or here once nobody else holds it.
    std::lock_guard lock(mutex);
    // Clearing the entry and closing the descriptor happen under one lock, so stop() sees either
    // an open descriptor or -1.
    for (auto& entry : live) {
      if (entry.fd == fd) entry.fd = -1;
    }
    ::close(fd);
  }

  // Expects the head without its final blank line. "GET /v1/auth/me?x=1 HTTP/1.1" gives method
  // "GET", target "/v1/auth/me?x=1" and path "/auth/me". The protocol version is not examined.
  static bool parse_head(std::string_view head, Request& request) {
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto first = line.find(' ');
    auto second = line.find(' ', first == std::string_view::npos ? first : first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return false;
    request.method = std::string(line.substr(0, first));
    request.target = std::string(line.substr(first + 1, second - first - 1));
    std::string_view path = request.target;
    path = path.substr(0, path.find('?'));
    // The prefix must end at a slash or at the end of the path. "/v1/x" becomes "/x" and "/v1"
    // becomes an empty path, but "/v1x" counts as outside the API and becomes "!/v1x".
    if (path.rfind(kApiPrefix, 0) == 0 && (path.size() == kApiPrefix.size() || path[kApiPrefix.size()] == '/')) {
      path.remove_prefix(kApiPrefix.size());
    } else {
      request.path = "!" + std::string(path);  // outside the API: never matches a route
      path = {};
    }
    if (request.path.empty()) request.path = std::string(path);
    // A request without headers has no line break left in the head, so the loop starts at the end
    // and does nothing.
    std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (at < head.size()) {
      auto end = head.find("\r\n", at);
      if (end == std::string_view::npos) end = head.size();
      std::string_view header = head.substr(at, end - at);
      // After the last header this lies past the end of the head, which ends the loop.
      at = end + 2;
      auto colon = header.find(':');
      if (colon == std::string_view::npos) return false;
      std::string_view value = header.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
    }
    return true;
  }
};

FakeCloud::FakeCloud(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<FakeCloud>, std::string> FakeCloud::start(std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  impl->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (impl->listen_fd < 0) return unexpected(std::string("socket: ") + std::strerror(errno));
  int one = 1;
  ::setsockopt(impl->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(impl->listen_fd, 64) != 0) {
    // Saved before close(), which may overwrite errno.
    std::string why = std::strerror(errno);
    ::close(impl->listen_fd);
    return unexpected("bind 127.0.0.1:" + std::to_string(port) + ": " + why);
  }
  socklen_t length = sizeof address;
  ::getsockname(impl->listen_fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Reads back the port actually bound, which matters when 0 was passed and the system chose one.
  impl->port = ntohs(address.sin_port);
  if (::pipe2(impl->wake_pipe, O_CLOEXEC) != 0) {
    ::close(impl->listen_fd);
    return unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  // Moving the unique_ptr below does not move the Impl it owns, so the thread's raw pointer stays
  // valid.
  Impl* raw = impl.get();
  impl->acceptor = std::thread([raw] { raw->accept_loop(); });
  return std::unique_ptr<FakeCloud>(new FakeCloud(std::move(impl)));
}

FakeCloud::~FakeCloud() { stop(); }

// Must not be called from a handler, because it joins the thread that handler runs on. The
// exchange lets the first caller do the work; later calls return immediately.
void FakeCloud::stop() {
  if (impl_->stopping.exchange(true)) return;
  (void)!::write(impl_->wake_pipe[1], "x", 1);
  // Joined first, so no connection can be added once the list is taken below.
  impl_->acceptor.join();
  std::list<Impl::Live> live;
  {
    std::lock_guard lock(impl_->mutex);
    for (auto& entry : impl_->live) {
      // Wakes a thread blocked in a socket call. The descriptor itself is left for that thread to
      // close.
      if (entry.fd >= 0) ::shutdown(entry.fd, SHUT_RDWR);
    }
    // Splicing keeps the entries at their addresses, which the running threads still refer to. The
    // joins then happen without the mutex, because finish() needs it.
    live.splice(live.end(), impl_->live);
  }
  for (auto& entry : live) entry.thread.join();
  ::close(impl_->listen_fd);
  ::close(impl_->wake_pipe[0]);
  ::close(impl_->wake_pipe[1]);
}

std::uint16_t FakeCloud::port() const { return impl_->port; }
std::string FakeCloud::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port) + "/v1"; }

void FakeCloud::on(std::string method, std::string path, Handler handler, RouteOptions options) {
  std::lock_guard lock(impl_->mutex);
  // Replacing a route affects later lookups; a request already being handled keeps its own copy of
  // the old handler.
  impl_->routes[{std::move(method), std::move(path)}] = {std::move(handler), options};
}

void FakeCloud::on_outside_api(std::string method, std::string path, Handler handler, RouteOptions options) {
  // Paths outside the API are kept as "!" + path, which no API route matches.
  on(std::move(method), "!" + path, std::move(handler), options);
}

void FakeCloud::reply(std::string method, std::string path, Reply answer) {
  on(std::move(method), std::move(path), [answer = std::move(answer)](Exchange& exchange) { exchange.send(answer); });
}

// Returns a snapshot, so the caller can inspect it while connection threads add more requests.
std::vector<Request> FakeCloud::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::optional<Request> FakeCloud::last_request() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->requests.empty()) return std::nullopt;
  return impl_->requests.back();
}

void FakeCloud::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
}

std::uint64_t FakeCloud::connections_accepted() const { return impl_->accepted.load(); }
std::uint64_t FakeCloud::connections_closed() const { return impl_->closed.load(); }

// Tests the condition before the clock, so it runs at least once even with a zero timeout. It is
// called on the caller's thread with no lock held, so it may use requests() or the connection
// counters.
bool FakeCloud::wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ---------------------------------------------------------------------------

namespace script {

Handler delayed(std::chrono::milliseconds delay, Reply answer) {
  return [delay, answer = std::move(answer)](Exchange& exchange) {
    // If the wait is cut short nothing is sent, and serve() closes the connection because the
    // exchange is unanswered.
    if (exchange.wait(delay)) exchange.send(answer);
  };
}

Handler stall_in_body(int status, std::string content_type, std::uint64_t content_length, std::string partial) {
  return [=](Exchange& exchange) {
    if (!exchange.send_head(status, {{"Content-Type", content_type}}, content_length)) return;
    if (!partial.empty() && !exchange.write(partial)) return;
    // Wakes every 50 ms and ends when the client leaves or the server stops, so a stalled handler
    // does not block stop().
    while (exchange.wait(std::chrono::milliseconds(50))) {
    }
  };
}

Handler wrong_length(int status, std::string content_type, std::uint64_t announced, std::string body) {
  return [=](Exchange& exchange) {
    if (exchange.send_head(status, {{"Content-Type", content_type}}, announced) && !body.empty()) {
      exchange.write(body);
    }
    // Closes explicitly, because a body at least as long as announced would otherwise count as
    // answered and leave the connection open.
    exchange.close();
  };
}

Handler drop_connection() {
  return [](Exchange& exchange) { exchange.close(); };
}

Handler chunked(int status, std::string content_type, std::string body, std::size_t chunk_size,
                std::chrono::milliseconds gap) {
  return [=](Exchange& exchange) {
    if (!exchange.send_head(status, {{"Content-Type", content_type}}, std::nullopt)) return;
    // chunk_size must be above zero, since the offset advances by it. A 10-byte body with size 4
    // goes out as 4, 4 and 2 bytes, and the gap also follows the last chunk, before the
    // terminator.
    for (std::size_t at = 0; at < body.size(); at += chunk_size) {
      if (!exchange.write_chunk(std::string_view(body).substr(at, chunk_size))) return;
      if (gap.count() > 0 && !exchange.wait(gap)) return;
    }
    exchange.end_chunks();
  };
}

Handler event_stream(std::vector<std::string> events, std::chrono::milliseconds gap, std::string content_type) {
  return [=](Exchange& exchange) {
    if (!exchange.send_head(200, {{"Content-Type", content_type}, {"Cache-Control", "no-cache"}}, std::nullopt)) {
      return;
    }
    for (const auto& event : events) {
      // Entries are sent exactly as given, so each must carry its own event-stream field names and
      // blank line.
      if (!exchange.write_chunk(event)) return;
      if (gap.count() > 0 && !exchange.wait(gap)) return;
    }
    exchange.end_chunks();
  };
}

Handler endless_stream(std::string frame, std::chrono::milliseconds gap, std::shared_ptr<std::atomic<bool>> gone) {
  return [=](Exchange& exchange) {
    if (exchange.send_head(200, {{"Content-Type", "text/event-stream"}}, std::nullopt)) {
      while (exchange.write_chunk(frame) && exchange.wait(gap)) {
      }
    }
    // Reached when the client leaves, when the server stops and when the head cannot be sent. The
    // flag is shared with the caller, so it can be watched from a test thread through
    // wait_until().
    if (gone) gone->store(true);
  };
}

}  // namespace script

}  // namespace vrel::fake_cloud
