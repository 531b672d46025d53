/*
 * Turns the status and parsed body of a failed answer into a CloudError. error_from_response first
 * looks up the nested objects, with a null pointer for one that is missing or no object; the
 * helpers accept null, so lookups chain without checks. Message, code and request id then take the
 * first usable text and otherwise fall back to the status or the id that was sent.
 */
#include "cloud/client/error_response.hpp"

#include <optional>

#include "common/text.hpp"

namespace vrel::cloud {
namespace {

// A missing member, one that is no string and one that is blank all count as absent, so the next
// candidate gets its turn: " a " gives "a", "  " gives nothing.
std::optional<std::string> text_member(const nlohmann::json* object, const char* name) {
  if (object == nullptr || !object->is_object()) return std::nullopt;
  auto it = object->find(name);
  if (it == object->end() || !it->is_string()) return std::nullopt;
  auto trimmed = text::trim_white_space(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// The pointer refers into the caller's JSON and is good only while that value lives unchanged.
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
  // 503 has no case above and gets this text; 404 falls through to the last one.
  if (status >= 500 && status <= 599) return "Vrel Cloud 暂时无法处理请求。";
  return "Vrel Cloud 请求失败。";
}

// Not every 5xx is listed: 501, for example, is not retryable.
bool status_is_retryable(std::uint16_t status) {
  switch (status) {
    case 408: case 425: case 429: case 500: case 502: case 503: case 504: return true;
    default: return false;
  }
}

template <class... Candidates>
std::optional<std::string> first_text(Candidates&&... candidates) {
  // The comma fold runs left to right, and once a text is found the remaining candidates are not
  // called.
  std::optional<std::string> found;
  ((found = found ? found : candidates()), ...);
  return found;
}

}  // namespace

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
  // The service's own flag wins over the table: a 503 with retryable false stays false. A flag
  // that is no boolean is ignored.
  out.retryable = advice != nullptr ? advice->get<bool>() : status_is_retryable(status);
  return out;
}

}  // namespace vrel::cloud
