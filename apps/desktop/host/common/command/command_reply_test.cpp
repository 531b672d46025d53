/*
 * Checks both outcomes of a success reply: a value that cannot be dumped, and one that can.
 */
#include "common/command/command_reply.hpp"

#include <gtest/gtest.h>

TEST(CommandReplies, AnUnwritableSuccessValueBecomesAnErrorReply) {
  // The byte 0xff never occurs in valid UTF-8, so the strict dump throws.
  auto reply = vrel::value_reply(nlohmann::ordered_json{{"name", "bad \xff"}});
  EXPECT_EQ(reply.kind, vrel::CommandReply::Kind::error);
  EXPECT_TRUE(nlohmann::json::parse(reply.json).is_string());
  auto good = vrel::value_reply(nlohmann::ordered_json{{"b", 1}, {"a", 2}});
  EXPECT_EQ(good.kind, vrel::CommandReply::Kind::json);
  EXPECT_EQ(good.json, R"({"b":1,"a":2})") << "records keep their owner's key order";
}
