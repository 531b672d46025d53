#pragma once
// One GET over https for the updater: https is the only protocol for the
// request and every redirect (at most five), certificates are checked, the
// body is never decoded and never grows past its limit. A transfer option
// that libcurl refuses (an older libcurl without the https-only protocol
// lists, say) ends the GET before any request is sent.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vrel::updater {

struct HttpsGet {
  std::string url;
  std::string accept;
  std::string user_agent;
  std::chrono::milliseconds timeout{30'000};
  std::uint64_t max_body = 0;
  // Refuse at once when the announced length passes `max_body`.
  bool refuse_announced_over_max = false;
  // A CA file trusted besides the system's (test settings only).
  std::string extra_ca_file;
  // Tests only: a libcurl that refuses the option of this name (as
  // "CURLOPT_PROTOCOLS_STR" is spelt in libcurl's headers).
  std::function<bool(std::string_view option)> option_refused;
};

// Called for every chunk of the body as it arrives, with the final answer's
// announced length (null when absent or not a decimal number).
using ChunkFn = std::function<void(std::string_view chunk, std::optional<std::uint64_t> content_length)>;

struct HttpsAnswer {
  long status = 0;
  std::string body;
};

enum class GetFailure { transport, status, too_large };

// The final answer, which has a 2xx status. A chunk that takes the body past
// `max_body` is still reported to `on_chunk`, then the transfer stops.
Result<HttpsAnswer, GetFailure> https_get(const HttpsGet& request, const ChunkFn& on_chunk = {});

// "更新地址…" checks: the text parses as an absolute URL and its scheme is https.
enum class UrlCheck { ok, unparsable, not_https };
UrlCheck check_update_url(std::string_view text);

}  // namespace vrel::updater
