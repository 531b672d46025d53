/*
 * Feeds error_from_response a table of statuses and bodies and compares each result with a
 * complete expected CloudError. The first rows give no usable body and so fix the sentence and
 * retry default that a status brings by itself. Later rows add fields to the body, alone or in
 * competition, to fix which source wins and when a value counts as missing. Rows share nothing but
 * the sent request id, so they can be added or reordered freely.
 */
#include "cloud/client/error_response.hpp"

#include <gtest/gtest.h>

namespace vrel::cloud {
namespace {

using nlohmann::json;

// Rows are written as plain aggregates, so the order of the members matters. Inside `expected` the
// positions are code, message, status, kind, retryable and request id.
struct Case {
  const char* name;
  std::uint16_t status;
  // nlohmann's brace syntax decides between object and array by shape: a list whose elements are
  // all pairs starting with a string becomes an object. A nested object with one field therefore
  // needs double braces, as in {"error", {{"code", "x"}}}; with single braces it would be an array
  // of two strings.
  json body;
  CloudError expected;
};

// Differs from the ids "a" to "d" used in the bodies, so the expected id shows whether the body or
// the fallback supplied it.
constexpr const char* kSent = "office_sent";

TEST(ErrorFromResponseTest, Table) {
  // Retry defaults are set per status, not per class: 500, 503 and 504 are retryable while 501 and
  // 599 are not. A boolean in error.recovery.retryable overrides the default both ways (503
  // becomes false, 400 becomes true), but the string "false" leaves 503 retryable. Request ids are
  // looked up in error, diagnostics, details and then the top level; removing the winner "a" lets
  // "b" through, then "c", then "d".
  const Case cases[] = {
      {"empty object 404", 404, json::object(),
       {"cloud_http_404", "Vrel Cloud 请求失败。", 404, std::nullopt, false, kSent}},
      {"null 404", 404, nullptr, {"cloud_http_404", "Vrel Cloud 请求失败。", 404, std::nullopt, false, kSent}},
      {"array body", 400, json::array({1, 2}),
       {"cloud_http_400", "登录信息不完整或格式不正确。", 400, std::nullopt, false, kSent}},
      {"401", 401, json::object(), {"cloud_http_401", "登录状态无效，请重新登录。", 401, std::nullopt, false, kSent}},
      {"403", 403, json::object(), {"cloud_http_403", "当前账号无法使用此服务。", 403, std::nullopt, false, kSent}},
      {"409", 409, json::object(), {"cloud_http_409", "当前登录操作与账号状态冲突。", 409, std::nullopt, false, kSent}},
      {"426", 426, json::object(), {"cloud_http_426", "当前 Vrel Office 版本需要更新。", 426, std::nullopt, false, kSent}},
      {"429", 429, json::object(), {"cloud_http_429", "请求过于频繁，请稍后重试。", 429, std::nullopt, true, kSent}},
      {"408 retryable", 408, json::object(), {"cloud_http_408", "Vrel Cloud 请求失败。", 408, std::nullopt, true, kSent}},
      {"425 retryable", 425, json::object(), {"cloud_http_425", "Vrel Cloud 请求失败。", 425, std::nullopt, true, kSent}},
      {"500", 500, json::object(), {"cloud_http_500", "Vrel Cloud 暂时无法处理请求。", 500, std::nullopt, true, kSent}},
      {"501 not retryable", 501, json::object(),
       {"cloud_http_501", "Vrel Cloud 暂时无法处理请求。", 501, std::nullopt, false, kSent}},
      {"503", 503, json::object(), {"cloud_http_503", "Vrel Cloud 暂时无法处理请求。", 503, std::nullopt, true, kSent}},
      {"504", 504, json::object(), {"cloud_http_504", "Vrel Cloud 暂时无法处理请求。", 504, std::nullopt, true, kSent}},
      {"599", 599, json::object(), {"cloud_http_599", "Vrel Cloud 暂时无法处理请求。", 599, std::nullopt, false, kSent}},
      {"user message wins", 400,
       json{{"error", {{"userMessage", {{"description", "甲"}}}, {"description", "乙"}, {"message", "丙"}}},
            {"message", "丁"}},
       {"cloud_http_400", "甲", 400, std::nullopt, false, kSent}},
      {"ideographic spaces do not count", 400,
       json{{"error", {{"userMessage", {{"description", "\u3000\u3000"}}}, {"description", " 乙\u00a0"}}}},
       {"cloud_http_400", "乙", 400, std::nullopt, false, kSent}},
      {"error.message third", 400, json{{"error", {{"message", "丙"}}}, {"message", "丁"}},
       {"cloud_http_400", "丙", 400, std::nullopt, false, kSent}},
      {"top-level message when error is a string", 400, json{{"error", "oops"}, {"message", " 丁 "}},
       {"cloud_http_400", "丁", 400, std::nullopt, false, kSent}},
      {"top-level message without error", 400, json{{"message", "丁"}},
       {"cloud_http_400", "丁", 400, std::nullopt, false, kSent}},
      {"userMessage as a string contributes nothing", 400,
       json{{"error", {{"userMessage", "甲"}, {"description", "乙"}}}},
       {"cloud_http_400", "乙", 400, std::nullopt, false, kSent}},
      {"message of another type is missing", 400, json{{"error", {{"message", 5}}}},
       {"cloud_http_400", "登录信息不完整或格式不正确。", 400, std::nullopt, false, kSent}},
      {"code trimmed", 400, json{{"error", {{"code", "  bad_phone\t"}}}},
       {"bad_phone", "登录信息不完整或格式不正确。", 400, std::nullopt, false, kSent}},
      {"blank code", 400, json{{"error", {{"code", " \u3000 "}}}},
       {"cloud_http_400", "登录信息不完整或格式不正确。", 400, std::nullopt, false, kSent}},
      {"kind", 401, json{{"error", {{"kind", " unauthorized "}}}},
       {"cloud_http_401", "登录状态无效，请重新登录。", 401, "unauthorized", false, kSent}},
      {"recovery false on 503", 503, json{{"error", {{"recovery", {{"retryable", false}}}}}},
       {"cloud_http_503", "Vrel Cloud 暂时无法处理请求。", 503, std::nullopt, false, kSent}},
      {"recovery true on 400", 400, json{{"error", {{"recovery", {{"retryable", true}}}}}},
       {"cloud_http_400", "登录信息不完整或格式不正确。", 400, std::nullopt, true, kSent}},
      {"recovery as a string ignored", 503, json{{"error", {{"recovery", {{"retryable", "false"}}}}}},
       {"cloud_http_503", "Vrel Cloud 暂时无法处理请求。", 503, std::nullopt, true, kSent}},
      {"error.requestId first", 500,
       json{{"error", {{"requestId", "a"}, {"diagnostics", {{"requestId", "b"}}}, {"details", {{"requestId", "c"}}}}},
            {"requestId", "d"}},
       {"cloud_http_500", "Vrel Cloud 暂时无法处理请求。", 500, std::nullopt, true, "a"}},
      {"diagnostics beats details and top level", 500,
       json{{"error", {{"diagnostics", {{"requestId", "b"}}}, {"details", {{"requestId", "c"}}}}}, {"requestId", "d"}},
       {"cloud_http_500", "Vrel Cloud 暂时无法处理请求。", 500, std::nullopt, true, "b"}},
      {"details third", 500, json{{"error", {{"details", {{"requestId", "c"}}}}}, {"requestId", "d"}},
       {"cloud_http_500", "Vrel Cloud 暂时无法处理请求。", 500, std::nullopt, true, "c"}},
      {"top-level request id", 500, json{{"requestId", " d "}},
       {"cloud_http_500", "Vrel Cloud 暂时无法处理请求。", 500, std::nullopt, true, "d"}},
      {"blank request ids fall back to the sent one", 500,
       json{{"error", {{"requestId", " "}}}, {"requestId", ""}},
       {"cloud_http_500", "Vrel Cloud 暂时无法处理请求。", 500, std::nullopt, true, kSent}},
  };
  // EXPECT_EQ does not stop the loop, so one run reports all failing rows by name.
  for (const auto& c : cases) {
    // The body is passed by value, so the const row is copied and stays intact for the second
    // call. That call runs only when the comparison fails, because gtest evaluates the streamed
    // message on failure alone.
    EXPECT_EQ(error_from_response(c.status, c.body, kSent), c.expected) << c.name << "\n  got "
                                                                         << error_from_response(c.status, c.body, kSent).debug();
  }
}

}  // namespace
}  // namespace vrel::cloud
