#include "cloud/client/cloud_client.hpp"

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "cloud/client/request_id.hpp"
#include "cloud/client/response_json.hpp"
#include "common/text.hpp"

namespace vrel::cloud {
namespace {

// The service lives behind this host; the path is the API version.
constexpr const char* kBuiltInBaseUrl = "https://api.vrelcloud.com/v1";
constexpr const char* kProductHeader = "X-Vrel-Product: vrel-office";
constexpr std::size_t kMaxIdleHandles = 8;

constexpr const char* kInitFailed = "无法初始化 Vrel Cloud 网络客户端。";
constexpr const char* kBadPath = "Vrel Cloud 接口路径无效。";
constexpr const char* kTimedOut = "连接 Vrel Cloud 超时，请检查网络后重试。";
constexpr const char* kCannotConnect = "无法连接 Vrel Cloud，请检查网络后重试。";
constexpr const char* kTooLarge = "Vrel Cloud 响应超过安全大小限制。";
constexpr const char* kReadFailed = "读取 Vrel Cloud 响应失败，请重试。";
constexpr const char* kInvalidJson = "Vrel Cloud 返回了无效响应。";
constexpr const char* kMismatch = "Vrel Cloud 响应结构与客户端契约不一致。";
constexpr const char* kBadMetadata = "Vrel Cloud 流式请求包含不受支持的元数据。";
constexpr const char* kErrorTooLarge = "Vrel Cloud 错误响应超过安全大小限制。";
constexpr const char* kErrorReadFailed = "读取 Vrel Cloud 错误响应失败，请重试。";
constexpr const char* kNotAStream = "Vrel Cloud 未返回有效的流式响应。";

bool path_is_valid(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  if (path.size() > 1 && path[1] == '/') return false;
  return path.find('\\') == std::string_view::npos;
}

// libcurl copies header text as it is, so a CR or LF in a value would start
// a header of the caller's choosing. Tab is the only control byte allowed.
bool header_value_is_safe(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// A time-out is told apart from other failures whether libcurl's own clock
// ran out or the operating system gave up (a connect that saw no answer).
CloudError transport_error(CURLcode code, CURL* easy) {
  long os_error = 0;
  if (easy != nullptr) curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
  const bool timed_out = code == CURLE_OPERATION_TIMEDOUT || os_error == ETIMEDOUT;
  return CloudError::network(timed_out ? kTimedOut : kCannotConnect);
}

void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Accepts only http(s) URLs naming this machine, without credentials,
// query or fragment.
bool is_loopback_base_url(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool ok = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  if (ok) {
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    ok = scheme && (*scheme == "http" || *scheme == "https") && host &&
         (*host == "127.0.0.1" || *host == "[::1]" || *host == "localhost") && !part(CURLUPART_USER) &&
         !part(CURLUPART_PASSWORD) && !part(CURLUPART_QUERY) && !part(CURLUPART_FRAGMENT);
  }
  curl_url_cleanup(parsed);
  return ok;
}

bool is_http_url(const std::string& url) {
  return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0;
}

}  // namespace

bool is_allowed_call_header(std::string_view name) {
  static constexpr std::string_view kAllowed[] = {
      "x-vrel-run-id",       "x-vrel-call-role",    "x-vrel-message-id",
      "x-vrel-root-run-id",  "x-vrel-call-purpose", "x-vrel-conversation-id",
  };
  for (auto allowed : kAllowed) {
    if (text::equals_ascii_case_insensitive(name, allowed)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// One exchange: the handle, what is sent, and what has come back so far.

namespace {

struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::string request_body;
  std::string request_id;

  // Answer head, filled by the header callback.
  long status = 0;
  bool head_done = false;
  std::optional<std::string> content_type;  // the first one of the final answer
  std::optional<std::uint64_t> content_length;

  // Body: bounded to `body_limit` + 1 bytes unless the answer is a stream
  // being handed to its reader.
  bool limit_body = true;
  bool stream_mode = false;  // a 2xx head in a streamed call turns limits off
  std::string body;
  bool announced_too_large = false;
  bool read_too_large = false;

  ~Transfer() {
    if (headers != nullptr) curl_slist_free_all(headers);
  }

  bool add_header(const std::string& line) {
    curl_slist* next = curl_slist_append(headers, line.c_str());
    if (next == nullptr) return false;
    headers = next;
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer head begins (an interim 1xx answer may come first).
    t.content_type.reset();
    t.content_length.reset();
    auto space = line.find(' ');
    t.status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') break;
        t.status = t.status * 10 + (line[i] - '0');
      }
    }
    return length;
  }
  if (line == "\r\n" || line == "\n") {
    if (t.status >= 200) {
      t.head_done = true;
      if (t.stream_mode && t.status >= 200 && t.status <= 299) t.limit_body = false;
      if (t.limit_body && t.content_length && *t.content_length > kMaxJsonResponseBytes) {
        t.announced_too_large = true;
        return 0;  // stop before a single body byte is read
      }
    }
    return length;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  auto name = line.substr(0, colon);
  auto value = trim_ows(line.substr(colon + 1));
  if (text::equals_ascii_case_insensitive(name, "content-type")) {
    if (!t.content_type) t.content_type = std::string(value);
  } else if (text::equals_ascii_case_insensitive(name, "content-length")) {
    std::uint64_t n = 0;
    bool digits = !value.empty();
    for (char c : value) {
      if (c < '0' || c > '9') {
        digits = false;
        break;
      }
      n = n > (UINT64_MAX - 9) / 10 ? UINT64_MAX : n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) t.content_length = n;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.head_done = true;
  if (!t.limit_body) {
    t.body.append(data, length);
    return length;
  }
  const std::size_t room = kMaxJsonResponseBytes + 1 - t.body.size();
  if (length >= room) {
    // Keep exactly one byte past the limit as proof, and stop reading.
    t.body.append(data, room);
    t.read_too_large = true;
    return 0;
  }
  t.body.append(data, length);
  return length;
}

}  // namespace

// ---------------------------------------------------------------------------

struct CloudClient::Impl {
  std::string base_url;
  std::string user_agent;
  CloudClientSettings settings;
  // A cloud on this machine is reached directly: a proxy from the
  // environment must never see the loopback traffic or its tokens.
  bool loopback = false;

  // Easy handles are not thread-safe, and libcurl's shared connection cache
  // is not safe across threads either; so each request borrows a whole
  // handle (with its own connection cache) and gives it back afterwards.
  std::mutex pool_mutex;
  std::vector<CURL*> idle;

  ~Impl() {
    for (CURL* easy : idle) curl_easy_cleanup(easy);
  }

  CURL* borrow() {
    {
      std::lock_guard lock(pool_mutex);
      if (!idle.empty()) {
        CURL* easy = idle.back();
        idle.pop_back();
        curl_easy_reset(easy);  // keeps its live connections
        return easy;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* easy) {
    {
      std::lock_guard lock(pool_mutex);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(easy);
        return;
      }
    }
    curl_easy_cleanup(easy);
  }

  // Steps shared by every call after the path check: URL, fixed headers,
  // token, body and time-outs. Gives a CloudError only for a request that
  // cannot be built, which counts as a send failure.
  Result<void, CloudError> configure(Transfer& t, CURL* easy, std::string_view path,
                                     std::optional<std::string_view> token, const std::string* body,
                                     std::chrono::milliseconds timeout, bool event_stream,
                                     const CallMetadata* metadata) {
    t.easy = easy;
    t.url = base_url + std::string(path);
    bool ok = t.add_header("X-Request-Id: " + t.request_id) && t.add_header(kProductHeader);
    if (event_stream) ok = ok && t.add_header("Accept: text/event-stream");
    if (token) {
      if (!header_value_is_safe(*token)) return unexpected(CloudError::network(kCannotConnect));
      ok = ok && t.add_header("Authorization: Bearer " + std::string(*token));
    }
    if (body != nullptr) {
      ok = ok && t.add_header("Content-Type: application/json");
      // A body is sent at once; waiting for "100 Continue" only adds delay.
      ok = ok && t.add_header("Expect:");
    }
    if (metadata != nullptr) {
      for (const auto& [name, value] : *metadata) {
        if (!header_value_is_safe(value)) return unexpected(CloudError::network(kCannotConnect));
        // "Name;" is libcurl's spelling of a header with an empty value.
        ok = ok && t.add_header(value.empty() ? name + ";" : name + ": " + value);
      }
    }
    if (!ok) return unexpected(CloudError::network(kCannotConnect));

    bool set = curl_easy_setopt(easy, CURLOPT_URL, t.url.c_str()) == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // libcurl's own safe defaults, stated so that no build default can
    // loosen them: certificates are checked and redirects are not followed.
    set &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent.c_str()) == CURLE_OK;
    if (loopback) set &= curl_easy_setopt(easy, CURLOPT_NOPROXY, "*") == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                            static_cast<long>(settings.connect_timeout.count())) == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count())) == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers) == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t) == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
    set &= curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t) == CURLE_OK;
    if (body != nullptr) {
      t.request_body = *body;
      set &= curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK;
      set &= curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(t.request_body.size())) == CURLE_OK;
      set &= curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t.request_body.data()) == CURLE_OK;
    } else {
      set &= curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    if (!set) return unexpected(CloudError::network(kCannotConnect));
    return {};
  }

  Result<nlohmann::json, CloudError> json_request(std::string_view path, std::optional<std::string_view> token,
                                                  const std::string* body, std::chrono::milliseconds timeout) {
    if (!path_is_valid(path)) return unexpected(CloudError::protocol(kBadPath));
    Transfer t;
    t.request_id = detail::new_request_id();
    CURL* easy = borrow();
    if (easy == nullptr) return unexpected(CloudError::network(kCannotConnect));
    auto configured = configure(t, easy, path, token, body, timeout, false, nullptr);
    CURLcode code = configured ? curl_easy_perform(easy) : CURLE_OK;
    std::optional<CloudError> send_failure;
    if (configured && code != CURLE_OK && !t.head_done) send_failure = transport_error(code, easy);
    // The handle keeps pointers into `t`; detach them before it is reused.
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    give_back(easy);
    if (!configured) return unexpected(std::move(configured.error()));

    if (t.announced_too_large || t.read_too_large) return unexpected(CloudError::protocol(kTooLarge));
    if (code != CURLE_OK) {
      if (t.head_done) return unexpected(CloudError::network(kReadFailed));
      return unexpected(std::move(*send_failure));
    }
    nlohmann::json value = nlohmann::json::object();
    if (!t.body.empty()) {
      auto parsed = detail::parse_cloud_json(t.body);
      if (!parsed) return unexpected(CloudError::protocol(kInvalidJson));
      value = std::move(*parsed);
    }
    const auto status = static_cast<std::uint16_t>(t.status);
    if (status >= 200 && status <= 299) return value;
    return unexpected(error_from_response(status, std::move(value), std::move(t.request_id)));
  }
};

// ---------------------------------------------------------------------------
// Streams: a transfer of its own, driven by the reader through a multi handle
// so that the reader pulls bytes when it is ready for them.

void StreamAbort::raise() {
  std::lock_guard lock(mutex_);
  raised_ = true;
  // Wakes a waiting poll, or the next one if none waits yet.
  if (multi_ != nullptr) curl_multi_wakeup(static_cast<CURLM*>(multi_));
}

bool StreamAbort::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

void StreamAbort::attach(void* multi) {
  std::lock_guard lock(mutex_);
  multi_ = multi;
}

void StreamAbort::detach() {
  std::lock_guard lock(mutex_);
  multi_ = nullptr;
}

struct EventStream::State {
  std::unique_ptr<Transfer> transfer;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  std::shared_ptr<StreamAbort> abort;
  std::atomic<bool> interrupted{false};
  bool finished = false;
  CURLcode result = CURLE_OK;
  std::optional<StreamChunk::Kind> terminal;
  std::string content_type;

  ~State() {
    // No raise may touch the multi handle once it is gone.
    if (abort) abort->detach();
    if (multi != nullptr && easy != nullptr) curl_multi_remove_handle(multi, easy);
    // An unfinished transfer's connection is closed here, never pooled.
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
  }

  // Runs the transfer until `ready()` holds, it finishes or it is
  // interrupted.
  template <class Ready>
  void pump(Ready ready, bool honour_interrupt) {
    while (!finished) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        finished = true;
        result = CURLE_RECV_ERROR;
        break;
      }
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) {
          finished = true;
          result = message->data.result;
        }
      }
      if (finished || ready()) break;
      if (stopped(honour_interrupt)) break;
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
      if (stopped(honour_interrupt)) break;
    }
  }

  bool aborted() const { return abort && abort->raised(); }
  bool stopped(bool honour_interrupt) const { return aborted() || (honour_interrupt && interrupted.load()); }
};

EventStream::EventStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
EventStream::~EventStream() = default;

std::uint16_t EventStream::status() const { return static_cast<std::uint16_t>(state_->transfer->status); }
const std::string& EventStream::request_id() const { return state_->transfer->request_id; }
const std::string& EventStream::content_type() const { return state_->content_type; }

void EventStream::interrupt() {
  state_->interrupted.store(true);
  curl_multi_wakeup(state_->multi);
}

StreamChunk EventStream::next_chunk() {
  State& s = *state_;
  if (s.terminal) return {*s.terminal, {}};
  auto& body = s.transfer->body;
  if (s.stopped(true)) {
    s.terminal = StreamChunk::Kind::interrupted;
    return {*s.terminal, {}};
  }
  if (body.empty()) s.pump([&] { return !body.empty(); }, true);
  if (s.stopped(true)) {
    s.terminal = StreamChunk::Kind::interrupted;
    return {*s.terminal, {}};
  }
  if (!body.empty()) {
    StreamChunk chunk{StreamChunk::Kind::data, std::move(body)};
    body.clear();
    return chunk;
  }
  s.terminal = s.result == CURLE_OK ? StreamChunk::Kind::end : StreamChunk::Kind::failed;
  return {*s.terminal, {}};
}

// ---------------------------------------------------------------------------

CloudClient::CloudClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
CloudClient::~CloudClient() = default;

const std::string& CloudClient::base_url() const { return impl_->base_url; }
const std::string& CloudClient::user_agent() const { return impl_->user_agent; }

CloudError CloudClient::unbuildable_request_error() { return CloudError::network(kCannotConnect); }
CloudError CloudClient::contract_mismatch_error() { return CloudError::protocol(kMismatch); }

namespace {
std::atomic<bool> g_honour_loopback_base_url{false};
}  // namespace

void honour_loopback_base_url(bool honoured) { g_honour_loopback_base_url = honoured; }

Result<std::shared_ptr<CloudClient>, CloudError> CloudClient::create(std::string package_version) {
  CloudClientSettings settings;
  settings.base_url = kBuiltInBaseUrl;
  const char* override_url = g_honour_loopback_base_url ? std::getenv(kLoopbackBaseUrlVariable) : nullptr;
  if (override_url != nullptr && *override_url != '\0') {
    std::string url(override_url);
    while (!url.empty() && url.back() == '/') url.pop_back();
    // A value that names any other host is refused outright rather than
    // ignored, so a mistyped test set-up never reaches the real service.
    if (!is_loopback_base_url(url)) return unexpected(CloudError::protocol(kInitFailed));
    settings.base_url = std::move(url);
  }
  return create_with(std::move(package_version), std::move(settings));
}

Result<std::shared_ptr<CloudClient>, CloudError> CloudClient::create_with(std::string package_version,
                                                                          CloudClientSettings settings) {
  ensure_curl_global();
  auto impl = std::make_shared<Impl>();
  impl->user_agent = "VrelOffice/" + package_version;
  if (!header_value_is_safe(impl->user_agent) || !is_http_url(settings.base_url)) {
    return unexpected(CloudError::protocol(kInitFailed));
  }
  CURL* probe = curl_easy_init();
  if (probe == nullptr) return unexpected(CloudError::protocol(kInitFailed));
  impl->idle.push_back(probe);
  impl->base_url = settings.base_url;
  impl->loopback = is_loopback_base_url(impl->base_url);
  impl->settings = std::move(settings);
  return std::shared_ptr<CloudClient>(new CloudClient(std::move(impl)));
}

Result<nlohmann::json, CloudError> CloudClient::get_json_value(std::string_view path,
                                                               std::optional<std::string_view> token) const {
  return impl_->json_request(path, token, nullptr, impl_->settings.json_timeout);
}

Result<nlohmann::json, CloudError> CloudClient::post_json_value(std::string_view path,
                                                                std::optional<std::string_view> token,
                                                                std::string body_json,
                                                                std::optional<std::chrono::milliseconds> timeout) const {
  return impl_->json_request(path, token, &body_json, timeout.value_or(impl_->settings.json_timeout));
}

Result<std::unique_ptr<EventStream>, CloudError> CloudClient::post_event_stream_text(
    std::string_view path, std::string_view token, std::string body_json, const CallMetadata& metadata,
    std::shared_ptr<StreamAbort> abort) const {
  if (!path_is_valid(path)) return unexpected(CloudError::protocol(kBadPath));
  auto state = std::make_unique<EventStream::State>();
  state->transfer = std::make_unique<Transfer>();
  Transfer& t = *state->transfer;
  t.request_id = detail::new_request_id();
  t.stream_mode = true;
  for (const auto& pair : metadata) {
    if (!is_allowed_call_header(pair.first)) return unexpected(CloudError::protocol(kBadMetadata));
  }
  state->easy = curl_easy_init();
  state->multi = curl_multi_init();
  if (state->easy == nullptr || state->multi == nullptr) return unexpected(CloudError::network(kCannotConnect));
  auto configured = impl_->configure(t, state->easy, path, token, &body_json, impl_->settings.stream_timeout, true,
                                     &metadata);
  if (!configured) return unexpected(std::move(configured.error()));
  if (curl_multi_add_handle(state->multi, state->easy) != CURLM_OK) {
    return unexpected(CloudError::network(kCannotConnect));
  }
  if (abort) {
    abort->attach(state->multi);
    state->abort = std::move(abort);
  }

  state->pump([&] { return t.head_done; }, false);
  // An abandoned call closes its connection at once (the state goes with
  // this return), whatever the server was about to answer.
  if (state->aborted()) return unexpected(CloudError::network(kCannotConnect));
  if (!t.head_done) {
    return unexpected(transport_error(state->finished ? state->result : CURLE_RECV_ERROR, state->easy));
  }

  const auto status = static_cast<std::uint16_t>(t.status);
  if (status < 200 || status > 299) {
    state->pump([] { return false; }, false);  // the whole (bounded) error body
    if (state->aborted()) return unexpected(CloudError::network(kCannotConnect));
    if (t.announced_too_large || t.read_too_large) return unexpected(CloudError::protocol(kErrorTooLarge));
    if (state->result != CURLE_OK) return unexpected(CloudError::network(kErrorReadFailed));
    auto parsed = detail::parse_cloud_json(t.body);
    return unexpected(error_from_response(status, parsed ? std::move(*parsed) : nlohmann::json(nullptr),
                                          std::move(t.request_id)));
  }

  // Only visible ASCII and tabs can be a real media type; anything else is
  // not an event stream whatever it starts with.
  const std::string type = t.content_type.value_or("");
  bool valid = !type.empty();
  for (unsigned char c : type) valid = valid && (c == '\t' || (c >= 0x20 && c <= 0x7E));
  static constexpr std::string_view kEventStream = "text/event-stream";
  valid = valid && type.size() >= kEventStream.size() &&
          text::equals_ascii_case_insensitive(std::string_view(type).substr(0, kEventStream.size()), kEventStream);
  if (!valid) return unexpected(CloudError::protocol(kNotAStream));
  state->content_type = type;
  return std::make_unique<EventStream>(std::move(state));
}

}  // namespace vrel::cloud
