/*
 * Pins the exact JSON of an error reply made from a file-session error: code before message,
 * nothing else, and identical bytes when rendered again.
 */
#include <gtest/gtest.h>

#include "common/command/command_reply.hpp"
#include "file_session/file_session.hpp"

TEST(FileSessionErrorValue, HasExactlyItsMembersInNameOrder) {
  const auto value = vrel::file_session_error_to_json({"session_not_found", "文件会话不存在或已经关闭。"});
  const auto reply = vrel::error_reply(value);
  EXPECT_EQ(reply.kind, vrel::CommandReply::Kind::error);
  EXPECT_EQ(reply.json, R"({"code":"session_not_found","message":"文件会话不存在或已经关闭。"})");
  EXPECT_EQ(vrel::error_reply(value).json, reply.json) << "same record, same bytes";
}
