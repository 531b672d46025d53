/*
 * Fetches one body over https with libcurl's easy interface, and tells whether a text is a usable
 * https URL. https_get fills a Transfer, hands its address to on_header and on_body, and blocks in
 * curl_easy_perform while they run. The callbacks keep the announced length, collect the body and
 * stop the transfer by returning 0, leaving a flag that tells https_get which GetFailure to give.
 * The Transfer and the header list must therefore live until curl_easy_perform returns.
 */
#include "updater/https_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

namespace vrel::updater {
namespace {

// Both public functions call this first; call_once makes a second thread wait until the one
// initialization is done.
void ensure_curl_global() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(text[i]) != lower(prefix[i])) return false;
  return true;
}

// Takes the rest of a header line, so " 1048576\r\n" gives 1048576. A sign, an inner space, an
// empty value or a number past 64 bits gives null, which the callbacks treat like a missing
// header.
std::optional<std::uint64_t> parse_length(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r' || value.back() == '\n'))
    value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

struct Transfer {
  const HttpsGet* request = nullptr;
  const ChunkFn* on_chunk = nullptr;
  CURL* easy = nullptr;
  std::optional<std::uint64_t> content_length;
  std::string body;
  bool too_large = false;
  bool bad_status = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Each answer of a redirect chain starts with its status line.
  if (line.starts_with("HTTP/")) t->content_length.reset();
  else if (starts_with_ignoring_case(line, "content-length:")) {
    // 15 is the length of "content-length:".
    t->content_length = parse_length(line.substr(15));
    if (t->request->refuse_announced_over_max && t->content_length && *t->content_length > t->request->max_body) {
      t->too_large = true;
      return 0;
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  // Checked for each chunk before on_chunk runs, so the body of an error answer reaches neither
  // the caller nor transfer.body.
  if (status < 200 || status > 299) {
    t->bad_status = true;
    return 0;
  }
  if (*t->on_chunk) (*t->on_chunk)(std::string_view(data, n), t->content_length);
  // One allocation for an honest length; never more than the limit.
  if (t->body.empty() && t->content_length) t->body.reserve(std::min<std::uint64_t>(*t->content_length, t->request->max_body));
  // The body never exceeds max_body, so this subtraction cannot wrap, where a sum could. With
  // max_body 100 and 90 bytes held, a chunk of 10 fits and one of 11 stops the transfer.
  if (n > t->request->max_body - t->body.size()) {
    t->too_large = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

struct EasyFree {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

Result<HttpsAnswer, GetFailure> https_get(const HttpsGet& request, const ChunkFn& on_chunk) {
  ensure_curl_global();
  std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
  if (!easy) return unexpected(GetFailure::transport);
  Transfer transfer{&request, &on_chunk, easy.get()};
  // libcurl does not copy the list, so it is owned here until the transfer is over.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, ("Accept: " + request.accept).c_str()), &curl_slist_free_all);
  if (!headers) return unexpected(GetFailure::transport);
  CURL* e = easy.get();
  // Every option counts: one that is not set could leave the transfer on
  // another protocol, unchecked, or without its limits.
  bool all_set = true;
  // The first refusal sticks, and later calls do nothing. The value goes on to a variadic
  // function, so numbers must be long, hence the L suffixes.
  auto set = [&](const char* name, CURLoption option, auto value) {
    if (!all_set) return;
    if (request.option_refused && request.option_refused(name)) {
      all_set = false;
      return;
    }
    all_set = curl_easy_setopt(e, option, value) == CURLE_OK;
  };
#define VREL_SET(option, value) set(#option, option, value)
  VREL_SET(CURLOPT_PROTOCOLS_STR, "https");
  VREL_SET(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  VREL_SET(CURLOPT_URL, request.url.c_str());
  VREL_SET(CURLOPT_FOLLOWLOCATION, 1L);
  VREL_SET(CURLOPT_MAXREDIRS, 5L);
  VREL_SET(CURLOPT_SSL_VERIFYPEER, 1L);
  VREL_SET(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.extra_ca_file.empty()) {
    // Both are read by the OpenSSL backend: the test's CA beside the system's.
    VREL_SET(CURLOPT_CAINFO, request.extra_ca_file.c_str());
    VREL_SET(CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  VREL_SET(CURLOPT_HTTPHEADER, headers.get());
  VREL_SET(CURLOPT_USERAGENT, request.user_agent.c_str());
  // Covers the whole transfer, redirects included; to libcurl 0 means no limit.
  VREL_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  VREL_SET(CURLOPT_NOSIGNAL, 1L);
  VREL_SET(CURLOPT_HEADERFUNCTION, on_header);
  VREL_SET(CURLOPT_HEADERDATA, &transfer);
  VREL_SET(CURLOPT_WRITEFUNCTION, on_body);
  VREL_SET(CURLOPT_WRITEDATA, &transfer);
#undef VREL_SET
  if (!all_set) return unexpected(GetFailure::transport);
  const CURLcode code = curl_easy_perform(e);
  // The flags come before the code: a callback that returned 0 also makes curl_easy_perform fail,
  // which would then be reported as a transport failure.
  if (transfer.too_large) return unexpected(GetFailure::too_large);
  if (transfer.bad_status) return unexpected(GetFailure::status);
  if (code != CURLE_OK) return unexpected(GetFailure::transport);
  HttpsAnswer answer;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &answer.status);
  // An answer without a body never reaches on_body, so an empty 404 is caught here.
  if (answer.status < 200 || answer.status > 299) return unexpected(GetFailure::status);
  answer.body = std::move(transfer.body);
  return answer;
}

UrlCheck check_update_url(std::string_view text) {
  ensure_curl_global();
  std::unique_ptr<CURLU, UrlFree> url(curl_url());
  // c_str() below ends at the first NUL, so text after one would go unchecked.
  if (!url || text.find('\0') != std::string_view::npos) return UrlCheck::unparsable;
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return UrlCheck::unparsable;
  char* scheme = nullptr;
  if (curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return UrlCheck::unparsable;
  const bool https = std::string_view(scheme) == "https";
  curl_free(scheme);
  return https ? UrlCheck::ok : UrlCheck::not_https;
}

}  // namespace vrel::updater
