#pragma once
// The host's single HTTP client for the cloud service. Every account and
// assistant call goes through one CloudClient, created once at start-up.
//
// Threads: every operation blocks the calling thread until it has an answer,
// so call it from a worker thread, never from the window thread. One client
// is shared by any number of threads at once: each request has its own
// transfer, and connections are pooled between them.
//
// The client never retries; repeating a call after a forced token refresh is
// the caller's business.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/client/cloud_error.hpp"
#include "cloud/client/error_response.hpp"
#include "cloud/client/event_stream.hpp"
#include "common/result.hpp"

namespace vrel::cloud {

// Largest JSON answer (and largest error answer of a stream) that is read.
inline constexpr std::size_t kMaxJsonResponseBytes = 1'048'576;

// Environment variable that points the client at a cloud on this machine for
// end-to-end runs. Only http(s) URLs whose host is 127.0.0.1, ::1 or localhost
// are accepted; any other value makes CloudClient::create fail, so a token is
// never sent to a host the user did not build in.
inline constexpr const char* kLoopbackBaseUrlVariable = "VREL_CLOUD_LOOPBACK_URL";

// Whether CloudClient::create looks at that variable at all. Off by default:
// an ordinary run always talks to the built-in service; start-up turns it on
// only for a run driven by automated tests (--automation). Any thread.
void honour_loopback_base_url(bool honoured);

struct CloudClientSettings {
  // Base URL that paths are appended to, ending in the API's version segment
  // without a trailing slash.
  std::string base_url;
  // Opening a connection, TLS handshake included.
  std::chrono::milliseconds connect_timeout{10'000};
  // Whole exchange of get_json and post_json.
  std::chrono::milliseconds json_timeout{30'000};
  // Whole exchange of post_event_stream, until the last byte of the stream.
  std::chrono::milliseconds stream_timeout{210'000};
};

// Request headers that describe one streamed call, in the order given.
using CallMetadata = std::vector<std::pair<std::string, std::string>>;

// True for the call-metadata header names a streamed call may carry,
// ignoring ASCII case; everything else (an empty name included) is false.
bool is_allowed_call_header(std::string_view name);

class CloudClient {
 public:
  // The production client: the built-in HTTPS base URL (or the loopback
  // override above), User-Agent "VrelOffice/" + package_version, a 10-second
  // connect time-out. Fails with CloudError::protocol("无法初始化 Vrel Cloud
  // 网络客户端。") when the HTTP client cannot be set up.
  static Result<std::shared_ptr<CloudClient>, CloudError> create(std::string package_version);
  // A client for a given base URL and time-outs (tests and benchmarks). The
  // URL must be http(s) and is used as given.
  static Result<std::shared_ptr<CloudClient>, CloudError> create_with(std::string package_version,
                                                                      CloudClientSettings settings);

  ~CloudClient();
  CloudClient(const CloudClient&) = delete;
  CloudClient& operator=(const CloudClient&) = delete;

  const std::string& base_url() const;
  const std::string& user_agent() const;

  // Untyped forms: the parsed answer of a 2xx response as a JSON value.
  // `body_json` is JSON text sent with Content-Type application/json.
  Result<nlohmann::json, CloudError> get_json_value(std::string_view path,
                                                    std::optional<std::string_view> token) const;
  Result<nlohmann::json, CloudError> post_json_value(std::string_view path, std::optional<std::string_view> token,
                                                     std::string body_json,
                                                     std::optional<std::chrono::milliseconds> timeout = {}) const;

  // Typed forms: T is read with its nlohmann from_json, B written with its
  // to_json. A 2xx answer that does not fit T fails with "Vrel Cloud
  // 响应结构与客户端契约不一致。" and never gives a partial record.
  template <class T>
  Result<T, CloudError> get_json(std::string_view path, std::optional<std::string_view> token) const {
    return decode<T>(get_json_value(path, token));
  }
  template <class T, class B>
  Result<T, CloudError> post_json(std::string_view path, std::optional<std::string_view> token, const B& body) const {
    auto text = encode(body);
    if (!text) return unexpected(std::move(text.error()));
    return decode<T>(post_json_value(path, token, std::move(*text)));
  }
  template <class T, class B>
  Result<T, CloudError> post_json_with_timeout(std::string_view path, std::optional<std::string_view> token,
                                               const B& body, std::chrono::milliseconds timeout) const {
    auto text = encode(body);
    if (!text) return unexpected(std::move(text.error()));
    return decode<T>(post_json_value(path, token, std::move(*text), timeout));
  }

  // Posts `body_json` and waits for the answer's head. A 2xx answer whose
  // Content-Type is an event stream is handed back open, its body unread; a
  // failure answer is read (at most 1 MiB) and turned into its CloudError.
  // A raised `abort` ends the wait at once (the call fails and its
  // connection is closed) and later interrupts the stream's reads.
  Result<std::unique_ptr<EventStream>, CloudError> post_event_stream_text(
      std::string_view path, std::string_view token, std::string body_json, const CallMetadata& metadata,
      std::shared_ptr<StreamAbort> abort = nullptr) const;
  template <class B>
  Result<std::unique_ptr<EventStream>, CloudError> post_event_stream(std::string_view path, std::string_view token,
                                                                     const B& body, const CallMetadata& metadata,
                                                                     std::shared_ptr<StreamAbort> abort = nullptr) const {
    auto text = encode(body);
    if (!text) return unexpected(std::move(text.error()));
    return post_event_stream_text(path, token, std::move(*text), metadata, std::move(abort));
  }

  struct Impl;

 private:
  explicit CloudClient(std::shared_ptr<Impl> impl);

  // A body that cannot be written as JSON (for example a text that is not
  // UTF-8) is a request that cannot be built: it fails like a send failure.
  template <class B>
  static Result<std::string, CloudError> encode(const B& body) {
    try {
      if constexpr (std::is_constructible_v<nlohmann::ordered_json, const B&>) {
        return nlohmann::ordered_json(body).dump();
      } else {
        return nlohmann::json(body).dump();
      }
    } catch (const std::exception&) {
      return unexpected(unbuildable_request_error());
    }
  }
  template <class T>
  static Result<T, CloudError> decode(Result<nlohmann::json, CloudError> value) {
    if (!value) return unexpected(std::move(value.error()));
    try {
      return value->template get<T>();
    } catch (const std::exception&) {
      return unexpected(contract_mismatch_error());
    }
  }
  static CloudError unbuildable_request_error();
  static CloudError contract_mismatch_error();

  std::shared_ptr<Impl> impl_;
};

}  // namespace vrel::cloud
