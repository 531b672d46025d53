/*
 * Drives the host's command dispatcher from the page's side: it builds calls as the bridge would,
 * hands them over and checks the replies. App holds one command table, the managed states that
 * commands look up, a fake page that records scripts and a sink that collects replies with their
 * tag and thread. A call goes through command_dispatch, which returns false for a name it does not
 * know and otherwise answers through the reply function, either before returning or from a task.
 * Tests that must see late effects shut the task runtime down before they look at the sink or the
 * page.
 */
#include "lib/command_dispatch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>

#include "cloud/ai/ai_run_registry.hpp"
#include "cloud/auth/auth_manager.hpp"
#include "common/command/task_runtime.hpp"
#include "file_session/file_session.hpp"
#include "lib/app_commands.hpp"
#include "testing/auth_support.hpp"
#include "testing/fake_page.hpp"
#include "testing/fixtures.hpp"
#include "updater/app_update_state.hpp"

namespace {

using vrel::CommandCall;
using vrel::CommandReply;
using vrel::ReplyFn;
using Kind = vrel::CommandReply::Kind;

// Written out by hand rather than read from the table, so that a command dropped from the table or
// added to it shows up as a difference. A new command needs its name here, and in
// kWindowThreadCommands too if it answers on the calling thread.
const char* const kAllCommands[] = {
    "file_session_open",    "file_session_read",       "file_session_save",
    "file_session_close",   "file_session_check_conflict",
    "file_session_list",    "file_session_record_action", "file_session_record_undo",
    "file_session_record_restored",
    "system_fonts_list",    "app_update_get_state",    "app_update_check",
    "app_update_install",   "app_update_confirm_install",
    "ai_stream_chat",       "ai_cancel_run",
    "ai_get_model_catalog", "ai_list_knowledge_bases", "ai_search_knowledge",
    "auth_initialize",      "auth_get_state",          "auth_login_password",
    "auth_send_sms_code",   "auth_login_sms",          "auth_complete_sms_registration",
    "auth_refresh_account", "auth_logout",
};

// The commands expected to reply before command_dispatch returns, at least for the `{}` body the
// test sends. Any name in kAllCommands that is absent here is expected to reply from another
// thread.
const std::set<std::string> kWindowThreadCommands = {
    "file_session_open", "file_session_read",    "file_session_save", "file_session_close",
    "file_session_check_conflict", "file_session_list", "file_session_record_action", "file_session_record_undo",
    "file_session_record_restored", "system_fonts_list", "app_update_get_state", "app_update_confirm_install",
    "ai_stream_chat", "ai_cancel_run",
};

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// An application with its managed states (or none), a fake page and a sink
// for replies.
class App {
 public:
  // The task runtime is made even without states, because the destructor shuts it down and
  // commands that run as tasks are dispatched in that setup too. Without states, `registry` stays
  // null.
  explicit App(bool with_states = true) {
    app.tasks = vrel::TaskRuntime::create();
    if (!with_states) return;
    app.states.manage(vrel::file_session::make_file_session_store());
    // The same registry is kept in a member and handed to the states, so a run that a test
    // registers is the one the cancel command finds.
    registry = std::make_shared<vrel::ai::AiRunRegistry>();
    app.states.manage(registry);
    app.states.manage(std::make_shared<vrel::updater::AppUpdateState>());
    // An empty in-memory keyring: nothing here reaches the user's own
    // keyring or the production cloud.
    auto manager = vrel::cloud::testing::signed_out_manager();
    // A fatal gtest assertion cannot be used in a constructor, so a missing manager is reported
    // here and then simply not managed.
    EXPECT_TRUE(manager);
    if (manager) app.states.manage(manager);
  }
  // Members are destroyed in reverse order, so the sink goes first. The runtime is shut down in
  // the destructor body, while the sink and page that tasks use still exist. Some tests have
  // already shut it down by then, so a second shutdown has to be harmless.
  ~App() { app.tasks->shutdown(); }

  // The body is taken as bytes and json_body keeps its default, which the commands read as JSON
  // arguments. A test that sends raw bytes sets json_body to false afterwards.
  CommandCall call(std::string name, std::string_view json_body = "{}") const {
    CommandCall call;
    call.name = std::move(name);
    call.body = bytes_of(json_body);
    call.page = page;
    return call;
  }

  // Returns the dispatcher's own verdict: true when the name was taken, false when the call is
  // left to the bridge. The tag travels with the reply, so replies arriving in any order can be
  // told apart.
  bool dispatch(CommandCall call, std::string tag = "") {
    ReplyFn reply = sink.reply_fn(std::move(tag));
    return vrel::command_dispatch(table, app, call, reply);
  }

  // Dispatches and waits for the one reply.
  CommandReply answer(CommandCall call) {
    // The sink's size before the call is the index of the reply to come: with 2 replies collected,
    // it waits for 3 and reads index 2. This holds only when no earlier call is still unanswered,
    // since a late reply would take that index.
    std::size_t before = sink.size();
    EXPECT_TRUE(dispatch(std::move(call)));
    EXPECT_TRUE(sink.wait_for(before + 1));
    return sink.at(before).reply;
  }
  CommandReply answer(std::string name, std::string_view json_body = "{}") {
    return answer(call(std::move(name), json_body));
  }

  vrel::CommandTable table = *vrel::application_command_table();
  vrel::AppHandle app;
  std::shared_ptr<vrel::testing::FakePage> page = std::make_shared<vrel::testing::FakePage>();
  std::shared_ptr<vrel::ai::AiRunRegistry> registry;
  vrel::testing::ReplySink sink;
};

// The keys of a JSON object reply, in order.
std::vector<std::string> keys_of(const std::string& json) {
  // Parsed as ordered_json because plain nlohmann::json would sort the members, and the order in
  // the reply could then not be checked.
  std::vector<std::string> keys;
  auto value = nlohmann::ordered_json::parse(json);
  for (auto& [key, member] : value.items()) keys.push_back(key);
  return keys;
}

}  // namespace

// The calls carry only `{}`, so commands that need arguments answer with a refusal; that counts as
// an answer here. What matters is that each call gets one reply and none gets two.
TEST(CommandDispatch, EveryCommandNameIsHandledAndAnsweredExactlyOnce) {
  App app;
  for (const char* name : kAllCommands) EXPECT_TRUE(app.dispatch(app.call(name), name)) << name;
  ASSERT_TRUE(app.sink.wait_for(std::size(kAllCommands)));
  // Shutting down first lets a surplus reply from a task arrive before the count is compared.
  app.app.tasks->shutdown();
  EXPECT_EQ(app.sink.size(), std::size(kAllCommands));
  // The right total could still hide one command answering twice and another not at all. As many
  // distinct tags as commands rules that out.
  auto tags = app.sink.tags();
  EXPECT_EQ(std::set<std::string>(tags.begin(), tags.end()).size(), std::size(kAllCommands));
}

TEST(CommandDispatch, AnyOtherNameIsLeftUntouchedForTheBridge) {
  // Near misses of real names: other letter case, blanks around the name, one character too few or
  // too many, a trailing NUL (17 letters plus the NUL make 18) and the empty name. Some fall
  // outside the table's length range, as `auth_logou` with 10 characters against a shortest of 11;
  // others, like `file_session_ope`, lie within it and must fail on the comparison itself.
  const std::string names[] = {
      "file_session_open ",
      "File_session_open",
      "FILE_SESSION_OPEN",
      " file_session_open",
      "file_session_ope",
      "file_session_opens",
      std::string("file_session_open\0", 18),
      "auth_logou",
      "auth_logout_",
      "auth_complete_sms_registrations",
      "ai_cancel_runs",
      "window|minimize",
      "",
  };
  App app;
  for (const auto& name : names) {
    // The call and reply are passed as variables, not through App::dispatch, so they can be
    // inspected afterwards. The bridge goes on to use both after a false result, so neither may
    // have been moved from.
    CommandCall call = app.call(name, R"({"path":"/tmp/x.docx"})");
    ReplyFn reply = app.sink.reply_fn(name);
    EXPECT_FALSE(vrel::command_dispatch(app.table, app.app, call, reply)) << name;
    EXPECT_EQ(call.name, name);
    EXPECT_EQ(call.body, bytes_of(R"({"path":"/tmp/x.docx"})"));
    EXPECT_EQ(call.page, app.page);
    EXPECT_TRUE(static_cast<bool>(reply)) << "the reply stays with the bridge";
  }
  // No task may have been started for a refused name; after the shutdown an answer from one would
  // be in the sink.
  app.app.tasks->shutdown();
  EXPECT_EQ(app.sink.size(), 0u);
}

TEST(CommandTable, EachSubsystemsRowsAreMergedIntoTheOneTable) {
  auto table = vrel::application_command_table();
  ASSERT_TRUE(table.has_value()) << table.error();
  std::set<std::string> names;
  for (const auto& command : table->rows()) names.emplace(command.name);
  // Comparing sets shows a missing or extra name, and the row count then excludes duplicates that
  // a set would swallow. The length bounds follow from the rows: 11 for `auth_logout` and 30 for
  // `auth_complete_sms_registration`.
  EXPECT_EQ(names, std::set<std::string>(std::begin(kAllCommands), std::end(kAllCommands)));
  EXPECT_EQ(table->rows().size(), std::size(kAllCommands));
  EXPECT_EQ(table->shortest_name(), std::string_view("auth_logout").size());
  EXPECT_EQ(table->longest_name(), std::string_view("auth_complete_sms_registration").size());
}

// Fills the handler slot of the rows below. Those tests only merge tables and look names up, so it
// is not run.
CommandReply answer_ok(vrel::AppHandle&, const CommandCall&) { return CommandReply::value("true"); }

TEST(CommandTable, ANameListedTwiceIsRefusedNamingIt) {
  // The repeated name sits in two different lists and with different Runs values, so neither the
  // separate lists nor the different thread makes it a separate command.
  const vrel::Command first[] = {{"file_session_open", vrel::Runs::window_thread, answer_ok},
                                 {"system_fonts_list", vrel::Runs::window_thread, answer_ok}};
  const vrel::Command second[] = {{"ai_cancel_run", vrel::Runs::window_thread, answer_ok},
                                  {"file_session_open", vrel::Runs::task, answer_ok}};
  auto merged = vrel::CommandTable::merge({first, second});
  ASSERT_FALSE(merged.has_value());
  EXPECT_EQ(merged.error(), "command file_session_open is listed twice");
  // A repeat inside a single list is refused as well, and so is a row without a name.
  const vrel::Command twice_in_one[] = {{"a_b", vrel::Runs::task, answer_ok}, {"a_b", vrel::Runs::task, answer_ok}};
  EXPECT_FALSE(vrel::CommandTable::merge({twice_in_one}).has_value());
  const vrel::Command unnamed[] = {{"", vrel::Runs::task, answer_ok}};
  EXPECT_FALSE(vrel::CommandTable::merge({unnamed}).has_value());
}

TEST(CommandTable, TheAcceptedNameLengthsComeFromTheRows) {
  // A name longer (or shorter) than any of today's must still be found.
  const std::string long_name(64, 'x');
  // Rows of 2, 64 and 17 characters, so the bounds must come out as 2 and 64. Bounds fixed to the
  // application's own 11 to 30 would make the first two unfindable.
  const vrel::Command rows[] = {{"ab", vrel::Runs::window_thread, answer_ok},
                                {long_name, vrel::Runs::window_thread, answer_ok},
                                {"file_session_open", vrel::Runs::window_thread, answer_ok}};
  auto table = vrel::CommandTable::merge({rows});
  ASSERT_TRUE(table.has_value());
  EXPECT_EQ(table->shortest_name(), 2u);
  EXPECT_EQ(table->longest_name(), 64u);
  for (const auto& row : rows) {
    const auto* found = table->find(row.name);
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_EQ(found->name, row.name);
  }
  // One character below the shortest, one above the longest (65), and a length inside the range
  // that matches no row.
  EXPECT_EQ(table->find("a"), nullptr);
  EXPECT_EQ(table->find(long_name + "x"), nullptr);
  EXPECT_EQ(table->find("abc"), nullptr);
  EXPECT_EQ(vrel::CommandTable::merge({}).value().find("ab"), nullptr) << "an empty table finds nothing";
}

TEST(CommandDispatch, WindowThreadCommandsAnswerBeforeReturningAndTasksElsewhere) {
  App app;
  for (const char* name : kAllCommands) {
    // Each round ends with its reply collected, so index `before` belongs to the command just
    // dispatched and its recorded thread can be compared with this one.
    std::size_t before = app.sink.size();
    ASSERT_TRUE(app.dispatch(app.call(name), name));
    if (kWindowThreadCommands.contains(name)) {
      // No waiting here: a wait would also pass for a command that answers a moment later from a
      // task.
      ASSERT_EQ(app.sink.size(), before + 1) << name << " must answer before the dispatcher returns";
      EXPECT_EQ(app.sink.at(before).thread, std::this_thread::get_id()) << name;
    } else {
      ASSERT_TRUE(app.sink.wait_for(before + 1)) << name;
      EXPECT_NE(app.sink.at(before).thread, std::this_thread::get_id()) << name;
    }
  }
}

TEST(CommandDispatch, ATaskCommandReturnsAtOnceAndALaterTaskMayAnswerFirst) {
  App app;
  // Forces the replies into reverse order. The first reply blocks on this latch, which only the
  // second reply opens, so both tasks must be able to run at the same time; a runtime that ran
  // them one after another would hang here.
  std::latch second_answered(1);
  std::mutex mutex;
  std::vector<std::string> order;
  std::latch both(2);
  ReplyFn first = [&](CommandReply) {
    second_answered.wait();
    std::lock_guard lock(mutex);
    order.push_back("first");
    both.count_down();
  };
  ReplyFn second = [&](CommandReply) {
    {
      // The entry is added before the latch opens, so "second" is in the list by the time the
      // first reply wakes. The mutex is needed because the two replies run on different threads.
      std::lock_guard lock(mutex);
      order.push_back("second");
    }
    second_answered.count_down();
    both.count_down();
  };
  CommandCall call1 = app.call("auth_get_state");
  CommandCall call2 = app.call("auth_refresh_account");
  // The first reply cannot finish until the second has: had the dispatcher
  // waited for its task, this would never return.
  ASSERT_TRUE(vrel::command_dispatch(app.table, app.app, call1, first));
  ASSERT_TRUE(vrel::command_dispatch(app.table, app.app, call2, second));
  both.wait();
  EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

// The page sees these texts, so they are compared word for word. Each row fixes one reason for
// refusal and, where several apply, which one is reported first.
TEST(CommandDispatch, UnreadableArgumentsAreRefusedWithTheBridgesText) {
  struct Case {
    const char* name;
    std::string body;
    bool json_body;
    bool with_states;
    std::string text;
  };
  // An empty body counts as a record without members, giving the same text as `{}`. Keys are
  // matched by exact case, so `Path` leaves `path` missing, while a present null is a type error
  // and not a missing key. Rows with with_states false run without any managed state and show at
  // which point the lookup of a state fails.
  const Case cases[] = {
      {"file_session_open", "{}", true, true, "command file_session_open missing required key path"},
      {"file_session_open", "", true, true, "command file_session_open missing required key path"},
      {"file_session_open", R"({"path":5})", true, true,
       "invalid args `path` for command `file_session_open`: [json.exception.type_error.302] type must be "
       "string, but is number"},
      {"file_session_open", R"({"path":null})", true, true,
       "invalid args `path` for command `file_session_open`: [json.exception.type_error.302] type must be "
       "string, but is null"},
      {"file_session_open", R"({"Path":"/a.docx"})", true, true,
       "command file_session_open missing required key path"},
      {"file_session_read", "PK\x03\x04", false, true,
       "command file_session_read expected a value for key sessionId but the call carried a raw bytes body"},
      {"file_session_close", "[1]", true, true,
       "invalid args `sessionId` for command `file_session_close`: the arguments must be a JSON record, not array"},
      // Table order: the page value before the store.
      {"file_session_open", "{}", true, false, "command file_session_open missing required key path"},
      {"file_session_open", R"({"path":"/a.docx"})", true, false,
       "state not managed for field `store` on command `file_session_open`; it must be registered before the "
       "command runs"},
      {"file_session_save", "", false, false,
       "state not managed for field `store` on command `file_session_save`; it must be registered before the "
       "command runs"},
      {"app_update_get_state", "{}", true, false,
       "state not managed for field `state` on command `app_update_get_state`; it must be registered before the "
       "command runs"},
      {"app_update_install", "{}", true, true, "command app_update_install missing required key onEvent"},
      // The registry before the run id.
      {"ai_cancel_run", "{}", true, false,
       "state not managed for field `registry` on command `ai_cancel_run`; it must be registered before the "
       "command runs"},
      {"ai_cancel_run", "{}", true, true, "command ai_cancel_run missing required key runId"},
      {"ai_stream_chat", R"({"onEvent":"__CHANNEL__:1"})", true, true,
       "command ai_stream_chat missing required key request"},
      {"ai_stream_chat", R"({"request":"hi","onEvent":"__CHANNEL__:1"})", true, true,
       "invalid args `request` for command `ai_stream_chat`: expected a JSON record, found string"},
      {"ai_stream_chat", R"({"request":{},"onEvent":"nope"})", true, true,
       "invalid channel value `nope`, expected a string in the `__CHANNEL__:<decimal id>` form"},
      {"ai_stream_chat", R"({"request":{},"onEvent":12})", true, true,
       "invalid channel value `12`, expected a string in the `__CHANNEL__:<decimal id>` form"},
      {"ai_search_knowledge", R"({"request":[]})", true, true,
       "invalid args `request` for command `ai_search_knowledge`: expected a JSON record, found array"},
      {"auth_login_password", "{}", true, false,
       "state not managed for field `manager` on command `auth_login_password`; it must be registered before "
       "the command runs"},
      {"auth_login_password", "{}", true, true, "command auth_login_password missing required key request"},
      {"auth_get_state", "{}", true, false,
       "state not managed for field `manager` on command `auth_get_state`; it must be registered before the "
       "command runs"},
  };
  for (const auto& c : cases) {
    // A new App for each row, since the rows differ in whether states are managed and the page's
    // scripts must start out empty.
    App app(c.with_states);
    CommandCall call = app.call(c.name, c.body);
    call.json_body = c.json_body;
    auto reply = app.answer(std::move(call));
    EXPECT_EQ(reply.kind, Kind::error) << c.name << " " << c.body;
    // The refusal travels as a JSON string, so the expected text is dumped the same way to get its
    // quotes and escapes.
    EXPECT_EQ(reply.json, nlohmann::json(c.text).dump()) << c.name << " " << c.body;
    // This includes the ai_stream_chat row with a well-formed `__CHANNEL__:1` but the string "hi"
    // as request: not even an end script is sent for channel 1.
    EXPECT_TRUE(app.page->scripts().empty()) << "a refused call never uses its channel";
  }
}

TEST(CommandDispatch, ABodyThatIsNotJsonIsRefusedWithTheReadersMessage) {
  App app;
  // The body breaks off after the colon. Only the start of the text is compared, up to the
  // parser's error id, because the rest is the JSON library's own wording about the position.
  auto reply = app.answer("file_session_check_conflict", R"({"sessionId":)");
  ASSERT_EQ(reply.kind, Kind::error);
  auto text = nlohmann::json::parse(reply.json).get<std::string>();
  EXPECT_TRUE(text.starts_with("invalid args `sessionId` for command `file_session_check_conflict`: "
                               "[json.exception.parse_error.101]"))
      << text;
}

TEST(CommandDispatch, AChannelReadForACommandIsEndedWhenTheCommandLetsItGo) {
  App app;
  // The reply is not looked at; the test is about the channel. Its id 5 comes from `__CHANNEL__:5`
  // and returns in the end script, which must be the only script the page got.
  app.answer("app_update_install", R"({"onEvent":"__CHANNEL__:5"})");
  // The command runs as a task and may still hold the channel when its reply arrives, so the
  // runtime is shut down before the scripts are read.
  app.app.tasks->shutdown();
  EXPECT_EQ(app.page->scripts(), std::vector<std::string>{"window.__VREL_IPC__.__channelEnd(5, 0)"});
}

TEST(CommandDispatch, SignedOutAccountStateWithoutAnError) {
  App app;
  auto reply = app.answer("auth_get_state");
  EXPECT_EQ(reply.kind, Kind::json);
  // Compared as whole text: the absent parts must be present as null, in this member order, and
  // not left out.
  EXPECT_EQ(reply.json,
            R"({"status":"loggedOut","user":null,"device":null,"membership":null,"quota":null,"accountSyncError":null})");
}

TEST(CommandDispatch, CancellingARunTrimsItsIdAndRaisesItsSignal) {
  App app;
  // The run is registered under the bare id, while the call sends it with blanks and a newline
  // around it. Finding it shows that the lookup uses the trimmed id, and the reply carries that
  // form too. `run_2` was not registered, so it is answered with cancelled false.
  auto run = app.registry->register_run("run_1");
  auto reply = app.answer("ai_cancel_run", R"({"runId":"  run_1\n"})");
  EXPECT_EQ(reply.kind, Kind::json);
  EXPECT_EQ(reply.json, R"({"runId":"run_1","cancelled":true})");
  EXPECT_TRUE(run->raised());
  EXPECT_EQ(app.answer("ai_cancel_run", R"({"runId":"run_2"})").json, R"({"runId":"run_2","cancelled":false})");
}

TEST(CommandDispatch, TheFontListIsAJsonListEqualOnEveryCall) {
  App app;
  // The fonts depend on the machine, so only the shape of the list and its equality between two
  // calls are checked.
  auto first = app.answer("system_fonts_list");
  CommandCall bytes_call = app.call("system_fonts_list", "\x01\x02");
  bytes_call.json_body = false;  // no page values, so a bytes body does not matter
  auto second = app.answer(std::move(bytes_call));
  EXPECT_EQ(first.kind, Kind::json);
  EXPECT_TRUE(nlohmann::json::parse(first.json).is_array());
  EXPECT_EQ(second.json, first.json);
}

TEST(CommandDispatch, FileSessionCommandsForAnUnknownSessionAnswerWithAnErrorObject) {
  App app;
  // A well-formed id that no open session has, so the calls get past the argument checks and fail
  // in the session lookup.
  const char* id_body = R"({"sessionId":"00000000-0000-4000-8000-000000000000"})";
  // A save's body is the document itself, so the session id and the base fingerprint travel in
  // headers instead of JSON arguments.
  CommandCall save = app.call("file_session_save", "PK\x05\x06");
  save.json_body = false;
  save.headers = {{"content-type", "application/octet-stream"},
                  {"x-vrel-session-id", "00000000-0000-4000-8000-000000000000"},
                  {"x-vrel-base-fingerprint", std::string(64, '0')}};
  std::vector<std::pair<std::string, CommandReply>> replies;
  replies.emplace_back("read", app.answer("file_session_read", id_body));
  replies.emplace_back("check", app.answer("file_session_check_conflict", id_body));
  replies.emplace_back("save", app.answer(std::move(save)));
  for (const auto& [name, reply] : replies) {
    EXPECT_EQ(reply.kind, Kind::error) << name << ": an error value, never bytes or a record";
    // The error is an object the page can branch on by its code, unlike the argument refusals,
    // which are plain strings.
    EXPECT_EQ(keys_of(reply.json), (std::vector<std::string>{"code", "message"})) << name << ": " << reply.json;
  }
  // Closing an unknown or already closed session is no error.
  auto close = app.answer("file_session_close", id_body);
  EXPECT_EQ(close.kind, Kind::json);
  EXPECT_EQ(close.json, "null");
}

TEST(CommandDispatch, ASaveWhoseBodyWentPastTheLimitIsAnsweredWithTheSavesOwnError) {
  App app;
  CommandCall save = app.call("file_session_save", "");
  save.json_body = false;
  // The flag alone must decide: the body is empty, so the test needs no oversized buffer, and a
  // save that looked at the body's length would not notice. Id and fingerprint are supplied so
  // that nothing else is missing from the call.
  save.body_over_limit = true;
  save.headers = {{"content-type", "application/octet-stream"},
                  {"x-vrel-session-id", "00000000-0000-4000-8000-000000000000"},
                  {"x-vrel-base-fingerprint", std::string(64, '0')}};
  const CommandReply reply = app.answer(std::move(save));
  EXPECT_EQ(reply.kind, Kind::error);
  EXPECT_EQ(reply.json, R"({"code":"file_too_large","message":"保存内容超过 256 MiB 的安全上限。"})");
}


// A whole session through the command names over real documents: the path,
// the session id and the save call's body and headers reach the file
// sessions, and each reply has its kind.
TEST(CommandDispatch, AFileSessionRoundTripOverRealDocuments) {
  App app;
  // The process id keeps test runs side by side out of each other's directory; copy_file below
  // throws when its target already exists.
  auto dir = std::filesystem::temp_directory_path() / ("vrel-dispatch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The blank in the name checks that the path passes through the JSON argument unchanged.
  auto path = dir / "round trip.docx";
  const std::filesystem::path fixtures = vrel::testing::fixtures_dir() / "docx";
  VREL_REQUIRE_FIXTURE(fixtures);
  std::filesystem::copy_file(fixtures / "tbl-2x2-table.docx", path);
  auto read_all = [](const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  const auto original = read_all(path);
  // A different document, so the save has something to change: the result must say unchanged false
  // and carry a new fingerprint.
  const auto replacement = read_all(fixtures / "par-alignment.docx");

  auto opened = app.answer("file_session_open", nlohmann::json{{"path", path.string()}}.dump());
  ASSERT_EQ(opened.kind, Kind::json) << opened.json;
  auto session = nlohmann::json::parse(opened.json);
  std::string id = session.at("sessionId");
  std::string id_body = nlohmann::json{{"sessionId", id}}.dump();

  auto read = app.answer("file_session_read", id_body);
  ASSERT_EQ(read.kind, Kind::bytes) << read.json;
  EXPECT_EQ(read.bytes, original);

  CommandCall save = app.call("file_session_save");
  save.json_body = false;
  // Replaces the `{}` that call() put in as the default body.
  save.body = replacement;
  // The fingerprint from the open reply names the state this save is based on. The file has not
  // been touched since, so the save goes through.
  save.headers = {{"content-type", "application/octet-stream"},
                  {"x-vrel-session-id", id},
                  {"x-vrel-base-fingerprint", session.at("fingerprint")}};
  auto saved = app.answer(std::move(save));
  ASSERT_EQ(saved.kind, Kind::json) << saved.json;
  auto result = nlohmann::json::parse(saved.json);
  EXPECT_EQ(result.at("sessionId"), id);
  EXPECT_EQ(result.at("unchanged"), false);
  EXPECT_NE(result.at("fingerprint"), session.at("fingerprint"));
  // Checked on disk and then through the session: the same id must now read the new bytes, not
  // those it was opened with.
  EXPECT_EQ(read_all(path), replacement);
  EXPECT_EQ(app.answer("file_session_read", id_body).bytes, replacement);

  // The session's own save must not look like a change from outside, although the file no longer
  // matches the fingerprint given at opening.
  auto conflict = app.answer("file_session_check_conflict", id_body);
  ASSERT_EQ(conflict.kind, Kind::json) << conflict.json;
  EXPECT_EQ(nlohmann::json::parse(conflict.json).at("conflict"), false);

  auto closed = app.answer("file_session_close", id_body);
  EXPECT_EQ(closed.kind, Kind::json);
  EXPECT_EQ(closed.json, "null");
  // After the close the id is unknown again, so a read that worked before now fails.
  EXPECT_EQ(app.answer("file_session_read", id_body).kind, Kind::error);
  std::filesystem::remove_all(dir);
}
