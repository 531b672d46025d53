// Hostile argument bodies: every command that reads a page value refuses a
// body nested without bound, and nothing the page sends is written back
// whole into a refusal.
#include <gtest/gtest.h>

#include <string>

#include "cloud/ai/ai_run_registry.hpp"
#include "cloud/auth/auth_manager.hpp"
#include "file_session/file_session.hpp"
#include "common/command/command_args.hpp"
#include "common/command/task_runtime.hpp"
#include "lib/app_commands.hpp"
#include "lib/command_dispatch.hpp"
#include "testing/auth_support.hpp"
#include "testing/fake_page.hpp"
#include "updater/app_update_state.hpp"

namespace {

using vrel::CommandCall;
using vrel::CommandReply;

// The commands that read at least one page value.
const char* const kCommandsWithPageValues[] = {
    "file_session_open",   "file_session_read",  "file_session_close",  "file_session_check_conflict",
    "file_session_record_action", "file_session_record_undo", "file_session_record_restored",
    "app_update_install",  "app_update_confirm_install", "ai_stream_chat",     "ai_cancel_run",       "ai_search_knowledge",
    "auth_login_password", "auth_send_sms_code", "auth_login_sms",      "auth_complete_sms_registration",
};

// nested(2) gives "[[]]". The brackets balance, so depth is the one thing a parser can object to.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Builds a call as the bridge would hand it over, with the body as raw bytes. Tests that stop at
// reading arguments pass a null page.
CommandCall call_of(std::string name, const std::string& body, std::shared_ptr<vrel::PageLink> page) {
  CommandCall call;
  call.name = std::move(name);
  call.body.assign(body.begin(), body.end());
  call.page = std::move(page);
  return call;
}

// An application with the states the commands ask for, one fake page and one sink. A test may send
// many calls through one instance; their replies gather in the sink in order.
class AppWithStates {
 public:
  AppWithStates() {
    app.tasks = vrel::TaskRuntime::create();
    app.states.manage(vrel::file_session::make_file_session_store());
    app.states.manage(std::make_shared<vrel::ai::AiRunRegistry>());
    app.states.manage(std::make_shared<vrel::updater::AppUpdateState>());
    // An empty in-memory keyring: nothing here reaches the user's own
    // keyring or the production cloud.
    auto manager = vrel::cloud::testing::signed_out_manager();
    // EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor. The check below then keeps a null manager out of the states.
    EXPECT_TRUE(manager);
    if (manager) app.states.manage(manager);
  }
  // Runs before any member is destroyed. Members go in reverse order, the sink first and app last,
  // so without this call the tasks would still be up when the sink is gone.
  ~AppWithStates() { app.tasks->shutdown(); }

  CommandReply answer(const std::string& name, const std::string& body) {
    // The reply may come during dispatch or later from a task. Taking the count first gives the
    // index this reply will have, which holds as long as one call is made at a time.
    const std::size_t before = sink.size();
    CommandCall call = call_of(name, body, page);
    vrel::ReplyFn reply = sink.reply_fn(name);
    EXPECT_TRUE(vrel::command_dispatch(table, app, call, reply));
    EXPECT_TRUE(sink.wait_for(before + 1)) << name;
    return sink.at(before).reply;
  }

  vrel::AppHandle app;
  vrel::CommandTable table = *vrel::application_command_table();
  std::shared_ptr<vrel::testing::FakePage> page = std::make_shared<vrel::testing::FakePage>();
  vrel::testing::ReplySink sink;
};

// An error text travels as a JSON string, so parsing removes its quotes and escapes. A reply that
// is not a string makes get throw and fails the test.
std::string text_of(const CommandReply& reply) { return nlohmann::json::parse(reply.json).get<std::string>(); }

}  // namespace

TEST(CommandArgs, EveryCommandRefusesABodyNestedDeeperThanTheBound) {
  // Any key: every command parses the whole body on its first page value.
  const std::string deep = R"({"x":)" + nested(60'000) + R"(,"sessionId":"s"})";
  AppWithStates app;
  for (const char* name : kCommandsWithPageValues) {
    const CommandReply reply = app.answer(name, deep);
    // ASSERT, since text_of below expects an error text and would throw on another kind of reply.
    ASSERT_EQ(reply.kind, CommandReply::Kind::error) << name;
    const std::string text = text_of(reply);
    EXPECT_TRUE(text.starts_with("invalid args `")) << name << ": " << text;
    EXPECT_NE(text.find("nested deeper than 128 levels"), std::string::npos) << name << ": " << text;
  }
  // Checked once after the loop: no refused call may have sent a script to the page.
  EXPECT_TRUE(app.page->scripts().empty());
}

TEST(CommandArgs, NestingUpToTheBoundIsRead) {
  struct Case {
    std::size_t inner_levels;  // below the record itself
    bool accepted;
  };
  // The enclosing record counts as a level: 127 inside it make 128 and pass, 128 make 129 and are
  // refused.
  const Case cases[] = {{127, true}, {128, false}, {129, false}};
  for (const auto& c : cases) {
    // The deep value sits under a key nobody asks for, after the wanted one. A refusal therefore
    // shows that the whole body is checked, not just the part up to "sessionId".
    const std::string body = R"({"sessionId":"s","x":)" + nested(c.inner_levels) + "}";
    CommandCall call = call_of("file_session_read", body, nullptr);
    vrel::CommandArgs args(call);
    auto id = args.value<std::string>("sessionId");
    EXPECT_EQ(id.has_value(), c.accepted) << c.inner_levels;
    if (id) {
      EXPECT_EQ(*id, "s");
    }
  }
}

TEST(CommandArgs, AChannelRefusalNeverQuotesTheWholeValue) {
  struct Case {
    std::string on_event;
    std::string text;
  };
  const std::string long_text(5000, 'a');
  // Arrays and objects are named by kind, strings are cut after 100 characters, and a short
  // literal is quoted as it is. The nested array stays at 101 levels with its record, below the
  // bound of 128, so the channel check is what refuses it.
  const Case cases[] = {
      {nested(100), "invalid channel value `array`, expected a string in the `__CHANNEL__:<decimal id>` form"},
      {R"({"a":{"b":[1,2,3]}})",
       "invalid channel value `object`, expected a string in the `__CHANNEL__:<decimal id>` form"},
      {"\"" + long_text + "\"", "invalid channel value `" + std::string(100, 'a') +
                                    "\u2026`, expected a string in the `__CHANNEL__:<decimal id>` form"},
      {"true", "invalid channel value `true`, expected a string in the `__CHANNEL__:<decimal id>` form"},
  };
  for (const auto& c : cases) {
    const std::string body = R"({"onEvent":)" + c.on_event + "}";
    CommandCall call = call_of("app_update_install", body, nullptr);
    vrel::CommandArgs args(call);
    auto channel = args.channel("onEvent");
    ASSERT_FALSE(channel.has_value());
    EXPECT_EQ(channel.error().text, c.text);
  }
}

TEST(CommandArgs, LargestBodyPerCommand) {
  struct Case {
    const char* name;
    std::size_t limit;
  };
  // In binary units these are 256 MiB for the save, 64 MiB for the chat and 1 MiB for the rest.
  const Case cases[] = {
      {"file_session_save", 268'435'456},  // the document limit; past it the command answers itself
      {"ai_stream_chat", 67'108'864},
      {"ai_cancel_run", 1'048'576},
      {"file_session_open", 1'048'576},
      {"auth_login_password", 1'048'576},
      {"window|start_dragging", 1'048'576},
      {"no_such_command", 1'048'576},
  };
    const vrel::CommandTable table = *vrel::application_command_table();
  // A name without a row gets the default, so an unknown command cannot announce a larger body
  // than an ordinary one.
  auto limit_of = [&](std::string_view name) {
    const vrel::Command* command = table.find(name);
    return command ? command->largest_body : vrel::kDefaultLargestBody;
  };
  for (const auto& c : cases) EXPECT_EQ(limit_of(c.name), c.limit) << c.name;
  // Only the save has an error of its own for a body that is too large.
  for (const vrel::Command& command : table.rows())
    EXPECT_EQ(command.answers_oversized_body, command.name == "file_session_save") << command.name;
}

TEST(CommandArgs, AChatRequestAtTheAssistantsLimitsFitsItsBody) {
  // Four images of 6 MiB each (24 MiB in all) as base64 data URLs, and
  // 500,000 characters of text written as escaped surrogate pairs.
  const std::string image = "data:image/png;base64," + std::string(8'388'608, 'A');
  std::string parts = "[";
  // Every image ends with a comma because the text part follows and closes the array.
  for (int i = 0; i < 4; ++i) parts += R"({"type":"image_url","image_url":{"url":")" + image + R"("}},)";
  std::string text;
  text.reserve(80'000 * 12);
  // Escaped, one such character takes 12 bytes instead of the 4 it has in UTF-8, so a text is
  // 960,000 bytes long.
  for (int i = 0; i < 80'000; ++i) text += "\\ud83d\\ude00";
  parts += R"({"type":"text","text":")" + text + R"("}])";
  std::string messages = R"([{"role":"user","content":)" + parts + "}";
  // With the copy inside parts this makes six texts, 5,760,000 bytes. Added to 33,554,432 for the
  // images, the body is a little over 39.3 million bytes, against a limit of 67,108,864.
  for (int i = 0; i < 5; ++i) messages += R"(,{"role":"user","content":")" + text + R"("})";
  messages += "]";
  const std::string body = R"({"request":{"model":"m","messages":)" + messages +
                           R"(,"maxTokens":100000},"onEvent":"__CHANNEL__:1"})";
  EXPECT_LT(body.size(), vrel::application_command_table()->find("ai_stream_chat")->largest_body);
}
