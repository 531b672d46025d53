/*
 * Checks the exact text an update error takes as a command reply, once with `retryable` true and
 * once false. The comparison is on text, not on parsed values, so a change in member order or
 * spacing fails it too.
 */
#include "updater/update_command_error.hpp"

#include <gtest/gtest.h>

#include "common/command/command_reply.hpp"

TEST(UpdateErrorValue, HasExactlyItsMembersInNameOrder) {
  struct Case {
    std::string name;
    nlohmann::json value;
    std::string text;
  };
  const Case cases[] = {
      {"update, retryable",
       vrel::update_error_to_json({"update_busy", "更新任务正在进行，请稍候。", true}),
       R"({"code":"update_busy","message":"更新任务正在进行，请稍候。","retryable":true})"},
      {"update, not retryable",
       vrel::update_error_to_json({"update_not_configured", "当前构建尚未配置签名更新通道。", false}),
       R"({"code":"update_not_configured","message":"当前构建尚未配置签名更新通道。","retryable":false})"},
  };
  for (const auto& c : cases) {
    auto reply = vrel::error_reply(c.value);
    EXPECT_EQ(reply.kind, vrel::CommandReply::Kind::error) << c.name;
    EXPECT_EQ(reply.json, c.text) << c.name;
    // Builds a second reply from the same value, so output that varied between calls would show.
    EXPECT_EQ(vrel::error_reply(c.value).json, reply.json) << c.name << ": same record, same bytes";
  }
}
