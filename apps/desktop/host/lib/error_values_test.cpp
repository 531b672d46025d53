/*
 * Pins down the exact JSON text of error and success replies. Records are converted, sent through
 * error_reply or value_reply and compared as strings, so member names, their order and explicit
 * nulls all count. Strings with invalid UTF-8 check that a reply is still produced when writing
 * fails.
 */
#include "lib/error_values.hpp"

#include <gtest/gtest.h>

using vrel::CommandReply;
using vrel::cloud::CloudError;

namespace {
std::string text_of(const nlohmann::json& value) { return vrel::error_reply(value).json; }
}  // namespace

TEST(ErrorValues, EachShapeHasExactlyItsMembersInNameOrder) {
  struct Case {
    std::string name;
    nlohmann::json value;
    std::string text;
  };
  // The last but one row sets every field: 429, "quota", true and "office_1" are given in the
  // record's own order and come out sorted by name, with kind ahead of message and status last.
  // The rows for network and protocol errors leave the optional fields empty, which must show as
  // null.
  const Case cases[] = {
      {"file session",
       vrel::file_session_error_to_json({"session_not_found", "文件会话不存在或已经关闭。"}),
       R"({"code":"session_not_found","message":"文件会话不存在或已经关闭。"})"},
      {"update, retryable",
       vrel::update_error_to_json({"update_busy", "更新任务正在进行，请稍候。", true}),
       R"({"code":"update_busy","message":"更新任务正在进行，请稍候。","retryable":true})"},
      {"update, not retryable",
       vrel::update_error_to_json({"update_not_configured", "当前构建尚未配置签名更新通道。", false}),
       R"({"code":"update_not_configured","message":"当前构建尚未配置签名更新通道。","retryable":false})"},
      {"cloud network", vrel::cloud_error_to_json(CloudError::network("x")),
       R"({"code":"cloud_network_error","kind":null,"message":"x","requestId":null,"retryable":true,"status":null})"},
      {"cloud protocol", vrel::cloud_error_to_json(CloudError::protocol("无法初始化 Vrel Cloud 网络客户端。")),
       R"({"code":"cloud_protocol_error","kind":null,"message":"无法初始化 Vrel Cloud 网络客户端。","requestId":null,"retryable":false,"status":null})"},
      {"credential store", vrel::cloud_error_to_json(CloudError::credential_store("y")),
       R"({"code":"credential_store_error","kind":null,"message":"y","requestId":null,"retryable":false,"status":null})"},
      {"login required", vrel::cloud_error_to_json(CloudError::login_required()),
       R"({"code":"account_login_required","kind":"unauthorized","message":"请先登录 Vrel 账号。","requestId":null,"retryable":false,"status":401})"},
      {"from a response",
       vrel::cloud_error_to_json({"quota_exceeded", "额度不足。", 429, "quota", true, "office_1"}),
       R"({"code":"quota_exceeded","kind":"quota","message":"额度不足。","requestId":"office_1","retryable":true,"status":429})"},
      {"empty message", vrel::cloud_error_to_json(CloudError::network("")),
       R"({"code":"cloud_network_error","kind":null,"message":"","requestId":null,"retryable":true,"status":null})"},
  };
  for (const auto& c : cases) {
    auto reply = vrel::error_reply(c.value);
    EXPECT_EQ(reply.kind, CommandReply::Kind::error) << c.name;
    EXPECT_EQ(reply.json, c.text) << c.name;
    // Serializes the same value a second time to show that the text does not vary between calls.
    EXPECT_EQ(text_of(c.value), reply.json) << c.name << ": same record, same bytes";
  }
}

TEST(ErrorValues, AnUnwritableMessageStillAnswersWithTheWritersMessage) {
  // The byte 0xFF cannot occur in valid UTF-8, so the JSON writer refuses the record.
  auto reply = vrel::error_reply(vrel::cloud_error_to_json(CloudError::network("bad \xff byte")));
  EXPECT_EQ(reply.kind, CommandReply::Kind::error);
  auto value = nlohmann::json::parse(reply.json);
  // The reply is then a bare string instead of the usual object. Only the mention of UTF-8 is
  // looked for, as the wording belongs to the library.
  ASSERT_TRUE(value.is_string());
  EXPECT_NE(value.get<std::string>().find("UTF-8"), std::string::npos) << reply.json;
}

TEST(ErrorValues, AnUnwritableSuccessValueBecomesAnErrorReply) {
  // The same bad byte in a success value: the kind must switch to error, or the page would take
  // the writer's message for a result.
  auto reply = vrel::value_reply(nlohmann::ordered_json{{"name", "bad \xff"}});
  EXPECT_EQ(reply.kind, CommandReply::Kind::error);
  EXPECT_TRUE(nlohmann::json::parse(reply.json).is_string());
  // With b written before a, a sorting JSON type would give a first; this shows the ordered
  // overload does not convert on the way.
  auto good = vrel::value_reply(nlohmann::ordered_json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(good.kind, CommandReply::Kind::json);
  EXPECT_EQ(good.json, R"({"b":1,"a":2})") << "records keep their owner's key order";
}
