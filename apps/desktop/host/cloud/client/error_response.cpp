#include "cloud/client/error_response.hpp"

#include <optional>

namespace vrel::cloud {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence starting at text[i] and its code point, or 0
// when the bytes there are not a well-formed sequence.
std::size_t decode_at(std::string_view text, std::size_t i, char32_t& out) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = b(i);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  char32_t c = len == 1 ? lead : lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  out = c;
  return len;
}

std::optional<std::string> text_member(const nlohmann::json* object, const char* name) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  auto it = object->find(name);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  auto trimmed = trim_unicode_space(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

const nlohmann::json* object_member(const nlohmann::json* object, const char* name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  auto it = object->find(name);
  if (it == object->end() || !it->is_object()) return nullptr;
  return &*it;
}

const char* fallback_message(std::uint16_t status) {
  switch (status) {
    case 400: return "登录信息不完整或格式不正确。";
    case 401: return "登录状态无效，请重新登录。";
    case 403: return "当前账号无法使用此服务。";
    case 409: return "当前登录操作与账号状态冲突。";
    case 426: return "当前 Vrel Office 版本需要更新。";
    case 429: return "请求过于频繁，请稍后重试。";
    default: break;
  }
  if (status >= 500 && status <= 599) return "Vrel Cloud 暂时无法处理请求。";
  return "Vrel Cloud 请求失败。";
}

bool status_is_retryable(std::uint16_t status) {
  switch (status) {
    case 408: case 425: case 429: case 500: case 502: case 503: case 504: return true;
    default: return false;
  }
}

template <class... Candidates>
std::optional<std::string> first_text(Candidates&&... candidates) {
  std::optional<std::string> found;
  ((found = found ? found : candidates()), ...);
  return found;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  // Leading end: decode forwards.
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t c = 0;
    std::size_t len = decode_at(text, start, c);
    if (len == 0 || !is_white_space(c)) break;
    start += len;
  }
  // Trailing end: step back to the start of each sequence, then decode it.
  std::size_t end = text.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 && end - begin < 4) --begin;
    char32_t c = 0;
    std::size_t len = decode_at(text, begin, c);
    if (len == 0 || begin + len != end || !is_white_space(c)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

CloudError error_from_response(std::uint16_t status, nlohmann::json body, std::string sent_request_id) {
  const nlohmann::json* root = body.is_object() ? &body : nullptr;
  const nlohmann::json* error = object_member(root, "error");
  const nlohmann::json* user_message = object_member(error, "userMessage");
  const nlohmann::json* recovery = object_member(error, "recovery");
  const nlohmann::json* diagnostics = object_member(error, "diagnostics");
  const nlohmann::json* details = object_member(error, "details");

  CloudError out;
  out.status = status;
  out.message = first_text([&] { return text_member(user_message, "description"); },
                           [&] { return text_member(error, "description"); },
                           [&] { return text_member(error, "message"); },
                           [&] { return text_member(root, "message"); })
                    .value_or(fallback_message(status));
  out.code = text_member(error, "code").value_or("cloud_http_" + std::to_string(status));
  out.kind = text_member(error, "kind");
  out.request_id = first_text([&] { return text_member(error, "requestId"); },
                              [&] { return text_member(diagnostics, "requestId"); },
                              [&] { return text_member(details, "requestId"); },
                              [&] { return text_member(root, "requestId"); })
                       .value_or(std::move(sent_request_id));
  const nlohmann::json* advice = nullptr;
  if (recovery != nullptr) {
    auto it = recovery->find("retryable");
    if (it != recovery->end() && it->is_boolean()) advice = &*it;
  }
  out.retryable = advice != nullptr ? advice->get<bool>() : status_is_retryable(status);
  return out;
}

}  // namespace vrel::cloud
