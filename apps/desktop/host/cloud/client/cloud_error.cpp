/*
 * Builds the CloudError values that arise on the host itself and turns errors into text or JSON.
 * The factories fix the code, status and retry flag and leave at most the message to the caller.
 * debug() and to_json_text() return finished text and replace invalid bytes, while
 * cloud_error_to_json() returns a JSON value with the strings unchanged, so bad bytes surface when
 * that value is written.
 */
#include "cloud/client/cloud_error.hpp"

#include <nlohmann/json.hpp>
#include <utility>

namespace vrel::cloud {

CloudError CloudError::credential_store(std::string message) {
  return {"credential_store_error", std::move(message), std::nullopt, std::nullopt, false, std::nullopt};
}
// The one factory here whose errors are marked as worth trying again.
CloudError CloudError::network(std::string message) {
  return {"cloud_network_error", std::move(message), std::nullopt, std::nullopt, true, std::nullopt};
}
CloudError CloudError::protocol(std::string message) {
  return {"cloud_protocol_error", std::move(message), std::nullopt, std::nullopt, false, std::nullopt};
}
CloudError CloudError::login_required() {
  return {"account_login_required", "请先登录 Vrel 账号。", 401, "unauthorized", false, std::nullopt};
}

namespace {

// Texts from the service were valid UTF-8 when parsed, but host texts may
// come from anywhere; a bad byte must not turn an error into a crash.
std::string json_string(const std::string& text) {
  // With replace, invalid bytes become U+FFFD, where the default handler would throw. Quotes and
  // control characters come out escaped.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string optional_text(const std::optional<std::string>& text) {
  // An absent value is a bare null, which keeps it apart from the text "null" in quotes.
  return text ? json_string(*text) : "null";
}

}  // namespace

std::string CloudError::debug() const {
  std::string out = "CloudError { code: " + json_string(code) + ", message: " + json_string(message);
  out += ", status: " + (status ? std::to_string(*status) : std::string("null"));
  out += ", kind: " + optional_text(kind);
  out += std::string(", retryable: ") + (retryable ? "true" : "false");
  out += ", request_id: " + optional_text(request_id) + " }";
  return out;
}

std::string CloudError::to_json_text() const {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // output.
  nlohmann::ordered_json value;
  value["code"] = code;
  value["message"] = message;
  value["status"] = status ? nlohmann::ordered_json(*status) : nlohmann::ordered_json(nullptr);
  value["kind"] = kind ? nlohmann::ordered_json(*kind) : nlohmann::ordered_json(nullptr);
  value["retryable"] = retryable;
  value["requestId"] = request_id ? nlohmann::ordered_json(*request_id) : nlohmann::ordered_json(nullptr);
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::ostream& operator<<(std::ostream& out, const CloudError& error) { return out << error.message; }

}  // namespace vrel::cloud

namespace vrel {

namespace {

template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

}  // namespace

// nlohmann::json keeps object members in a std::map, so members come out
// ordered by name whatever order they were written in.
nlohmann::json cloud_error_to_json(cloud::CloudError error) {
  nlohmann::json value = nlohmann::json::object();
  // The parameter is this function's own copy, so its strings can be moved out.
  value["code"] = std::move(error.code);
  value["message"] = std::move(error.message);
  value["status"] = or_null(error.status);
  value["kind"] = or_null(error.kind);
  value["retryable"] = error.retryable;
  value["requestId"] = or_null(error.request_id);
  return value;
}

}  // namespace vrel
