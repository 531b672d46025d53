/*
 * Pins the exact bytes of the error reply made from a CloudError. Errors pass through
 * cloud_error_to_json and then error_reply, and the finished text is compared as a whole, so
 * member order, nulls and spacing all count.
 */
#include <gtest/gtest.h>

#include "cloud/client/cloud_error.hpp"
#include "common/command/command_reply.hpp"

using vrel::CommandReply;
using vrel::cloud::CloudError;

TEST(CloudErrorValue, HasExactlyItsMembersInNameOrder) {
  struct Case {
    std::string name;
    nlohmann::json value;
    std::string text;
  };
  const Case cases[] = {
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
    // Writing the same record a second time must not depend on the first call having used it.
    EXPECT_EQ(vrel::error_reply(c.value).json, reply.json) << c.name << ": same record, same bytes";
  }
}

TEST(CloudErrorValue, AnUnwritableMessageStillAnswersWithTheWritersMessage) {
  // cloud_error_to_json copies the message without looking at its bytes, so the invalid one is
  // noticed only when error_reply writes the text.
  auto reply = vrel::error_reply(vrel::cloud_error_to_json(CloudError::network("bad \xff byte")));
  EXPECT_EQ(reply.kind, CommandReply::Kind::error);
  auto value = nlohmann::json::parse(reply.json);
  // The reply is then a bare JSON string instead of the usual object. It still parses and is still
  // marked as an error, so a reader of replies has to expect both shapes.
  ASSERT_TRUE(value.is_string());
  EXPECT_NE(value.get<std::string>().find("UTF-8"), std::string::npos) << reply.json;
}
