// The record of a session's unsaved actions: what a page that comes back
// after its web process ended is given to apply again.
#include "file_session/action_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "file_session/file_session.hpp"
#include "file_session/file_session_commands.hpp"
#include "file_session/session_store.hpp"
#include "testing/temp_dir.hpp"

namespace vrel::file_session {
namespace {

using testing::Bytes;
using testing::docx_like;
using testing::TempDir;
using testing::write_file;

// The whole byte budget of one session. With texts of a few bytes it is never the limit, so a test
// that passes it sees only the count and the undo rules at work.
constexpr std::size_t kRoom = kMaxKeptActionBytesPerSession;

std::vector<std::string> ids_of(const ActionRecord& record) {
  std::vector<std::string> ids;
  for (const KeptAction& action : record.kept()) ids.push_back(action.action_id);
  return ids;
}

// Steps on one record, and what it then keeps and whether that is all.
struct Step {
  enum Kind { apply, undo, clear } kind;
  std::string id;
};

// Each case runs on a fresh record and checks the ids and complete() together, since an empty list
// alone is ambiguous: after apply a, undo a it means nothing is unsaved, after a stray undo it
// means the record was given up.
TEST(ActionRecord, KeepsAppliesInOrderAndDropsTheLatestOnUndo) {
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> kept;
    bool complete;
  };
  const std::vector<Case> cases = {
      {"nothing applied", {}, {}, true},
      {"applied in order", {{Step::apply, "a"}, {Step::apply, "b"}, {Step::apply, "c"}}, {"a", "b", "c"}, true},
      {"the latest undone", {{Step::apply, "a"}, {Step::apply, "b"}, {Step::undo, "b"}}, {"a"}, true},
      {"undone back to nothing", {{Step::apply, "a"}, {Step::undo, "a"}}, {}, true},
      {"undone, then applied again", {{Step::apply, "a"}, {Step::undo, "a"}, {Step::apply, "b"}}, {"b"}, true},
      // The engine undoes only the latest: an undo of anything else means the
      // record and the document went apart, and nothing kept can be trusted.
      {"an undo of an action not the latest", {{Step::apply, "a"}, {Step::apply, "b"}, {Step::undo, "a"}}, {}, false},
      {"an undo with nothing kept", {{Step::undo, "a"}}, {}, false},
      {"given up stays given up", {{Step::undo, "x"}, {Step::apply, "a"}}, {}, false},
      {"a save clears it all", {{Step::apply, "a"}, {Step::undo, "x"}, {Step::clear, ""}, {Step::apply, "b"}}, {"b"}, true},
  };
  for (const Case& c : cases) {
    ActionRecord record;
    for (const Step& step : c.steps) {
      // The room is passed in anew on each call and not worked out by the record, so a constant
      // here means there is still room, however much is kept.
      if (step.kind == Step::apply) record.applied(step.id, "{\"actionId\":\"" + step.id + "\"}", kRoom);
      if (step.kind == Step::undo) record.undone(step.id);
      // In these cases this is the only step that lifts the given-up state: in the last one "x"
      // gives the record up, and "b", applied after the clear, is kept and the record complete.
      if (step.kind == Step::clear) record.clear();
    }
    EXPECT_EQ(ids_of(record), c.kept) << c.what;
    EXPECT_EQ(record.complete(), c.complete) << c.what;
  }
}

// Fills the record to its 128 actions, goes two over, then undoes its way back. The undos must
// come newest first, over-2, over-1, a127, because an undo of anything but the latest gives the
// record up.
TEST(ActionRecord, KeepsAtMostItsCountAndSaysSo) {
  ActionRecord record;
  for (std::size_t i = 0; i < kMaxKeptActionsPerSession; ++i) record.applied("a" + std::to_string(i), "{}", kRoom);
  EXPECT_TRUE(record.complete());
  record.applied("over-1", "{}", kRoom);
  record.applied("over-2", "{}", kRoom);
  EXPECT_EQ(record.kept().size(), kMaxKeptActionsPerSession);
  EXPECT_EQ(record.kept().back().action_id, "a" + std::to_string(kMaxKeptActionsPerSession - 1));
  EXPECT_FALSE(record.complete());
  // Undoing what was not kept brings the record back to what it holds.
  record.undone("over-2");
  EXPECT_FALSE(record.complete());
  record.undone("over-1");
  EXPECT_TRUE(record.complete());
  record.undone("a" + std::to_string(kMaxKeptActionsPerSession - 1));
  EXPECT_EQ(record.kept().size(), kMaxKeptActionsPerSession - 1);
  EXPECT_TRUE(record.complete());
}

TEST(ActionRecord, KeepsAtMostItsRoomAndNothingAfterWhatDidNotFit) {
  ActionRecord record;
  record.applied("a", std::string(100, 'x'), 1000);
  // The id counts towards the room too: 1 byte for "a" and 100 for the text make 101.
  EXPECT_EQ(record.bytes(), 101u);
  // 3 bytes of id and 1000 of text are 1003, over the room of 1000 passed with this call.
  record.applied("big", std::string(1000, 'x'), 1000);
  // Smaller than what did not fit, and kept neither: the kept ones must stay
  // a beginning of what was applied.
  record.applied("small", "{}", 1000);
  EXPECT_EQ(ids_of(record), std::vector<std::string>{"a"});
  EXPECT_EQ(record.bytes(), 101u);
  EXPECT_FALSE(record.complete());
  record.clear();
  EXPECT_EQ(record.bytes(), 0u);
  EXPECT_TRUE(record.complete());
  EXPECT_TRUE(record.kept().empty());
}

TEST(ActionRecord, ARestoreKeepsWhatWasAppliedAgainUnderItsNewIds) {
  ActionRecord record;
  record.applied("a", "{\"n\":1}", kRoom);
  record.applied("b", "{\"n\":2}", kRoom);
  // A room of 0 fits nothing, so this third action is only counted behind the two kept ones.
  record.applied("c", "{\"n\":3}", 0);
  ASSERT_FALSE(record.complete());
  // Fewer ids than kept: the page applied only a beginning again; the rest
  // is gone from the document, and so from the record.
  ASSERT_TRUE(record.restored(std::vector<std::string>{"a2"}));
  EXPECT_EQ(ids_of(record), std::vector<std::string>{"a2"});
  // A restore changes the id alone; the text stays that of the first action applied.
  EXPECT_EQ(record.kept().front().text, "{\"n\":1}");
  // The byte sum follows the new id and the shorter list: 2 for "a2" and 7 for the text give 9,
  // with nothing left of "b".
  EXPECT_EQ(record.bytes(), std::string("a2{\"n\":1}").size());
  // The restore also drops the count left by "c", which the document no longer holds.
  EXPECT_TRUE(record.complete());
  // The new ids are what a later undo names.
  record.undone("a2");
  EXPECT_TRUE(record.kept().empty());
  EXPECT_TRUE(record.complete());
  // More ids than kept is no restore of this record.
  EXPECT_FALSE(record.restored(std::vector<std::string>{"x"}));
  // A record given up stays empty, and is whole again once restored to nothing.
  record.undone("nothing");
  ASSERT_FALSE(record.complete());
  ASSERT_TRUE(record.restored({}));
  EXPECT_TRUE(record.complete());
}

// --- in the store, through the commands' operations --------------------------

class StoreFixture : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FileSessionStore> store = make_file_session_store();

  // Writes the file before opening it, so a second call with the same name replaces that file's
  // content. It returns a value, which rules out the ASSERT macros, as those need a void function;
  // a failed open is reported by EXPECT.
  FileSession open(const std::string& name, const std::string& text = "body") {
    write_file(dir.file(name), docx_like(text));
    auto opened = file_session_open(*store, dir.file(name));
    EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().message);
    return *opened;
  }

  void record(const FileSession& session, const std::string& id, const std::string& text = "{\"op\":1}") {
    auto recorded = file_session_record_action(*store, session.session_id, id, std::optional<std::string>(text));
    ASSERT_TRUE(recorded.has_value()) << recorded.error().message;
  }

  // Lists all sessions anew on each call, so a test sees the record as it is after its last step.
  // A missing session fails the test and gives an empty entry back.
  OpenSessionRecord listed(const FileSession& session) {
    auto sessions = file_session_list(*store);
    EXPECT_TRUE(sessions.has_value());
    for (auto& entry : *sessions)
      if (entry.session.session_id == session.session_id) return entry;
    ADD_FAILURE() << "session not listed";
    return {};
  }
};

// The names are out of alphabetical order and the session ids are random, so neither can pass for
// the order of opening. Closing d.docx and opening it again moves it to the end: c, a, d, b, e
// becomes c, a, b, e, d.
TEST_F(StoreFixture, ListsSessionsInTheOrderTheyWereOpenedWithTheirActions) {
  std::vector<FileSession> sessions;
  for (const char* name : {"c.docx", "a.docx", "d.docx", "b.docx", "e.docx"}) sessions.push_back(open(name));
  ASSERT_TRUE(file_session_close(*store, sessions[2].session_id).has_value());
  sessions.push_back(open("d.docx"));
  record(sessions[1], "act_1", "{\"action\":{\"actionId\":\"act_1\"}}");
  record(sessions[1], "act_2", "{\"action\":{\"actionId\":\"act_2\"}}");

  auto listed = file_session_list(*store);
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> names;
  for (const auto& entry : *listed) names.push_back(entry.session.name);
  EXPECT_EQ(names, (std::vector<std::string>{"c.docx", "a.docx", "b.docx", "e.docx", "d.docx"}));
  EXPECT_EQ((*listed)[1].actions, (std::vector<std::string>{"{\"action\":{\"actionId\":\"act_1\"}}", "{\"action\":{\"actionId\":\"act_2\"}}"}));
  EXPECT_TRUE((*listed)[1].actions_complete);

  const std::string json = to_json(*listed).dump();
  EXPECT_NE(json.find("{\"session\":{\"sessionId\":\"" + sessions[1].session_id + "\""), std::string::npos) << json;
  // Searched as text, because the records must stand in the array as JSON objects and not as
  // quoted strings.
  EXPECT_NE(json.find("\"actions\":[{\"action\":{\"actionId\":\"act_1\"}},{\"action\":{\"actionId\":\"act_2\"}}],\"actionsComplete\":true"),
            std::string::npos)
      << json;
}

TEST_F(StoreFixture, ASaveClearsTheRecordWrittenOrUnchanged) {
  const FileSession session = open("doc.docx", "first");
  record(session, "act_1");
  record(session, "act_2");
  // A failed save keeps every action: none of them is in the file.
  auto stale = file_session_save(*store, {session.session_id, std::string(64, '0'), docx_like("second")});
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(listed(session).actions.size(), 2u);

  const Bytes second = docx_like("second");
  auto saved = file_session_save(*store, {session.session_id, session.fingerprint, second});
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_TRUE(listed(session).actions.empty());
  EXPECT_TRUE(listed(session).actions_complete);

  record(session, "act_3");
  // The same bytes as in the save before, so the fingerprints match and nothing is written; the
  // record must be cleared on that path too. The base has to be saved->fingerprint, since the
  // session moved on to it with that save.
  auto unchanged = file_session_save(*store, {session.session_id, saved->fingerprint, second});
  ASSERT_TRUE(unchanged.has_value() && unchanged->unchanged);
  EXPECT_TRUE(listed(session).actions.empty());
  // Saved, the session keeps its place among the others.
  const FileSession later = open("later.docx");
  auto sessions = file_session_list(*store);
  ASSERT_TRUE(sessions.has_value());
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ((*sessions)[0].session.session_id, session.session_id);
  EXPECT_EQ((*sessions)[1].session.session_id, later.session_id);
}

TEST_F(StoreFixture, CloseForgetsTheRecordAndAReopenStartsEmpty) {
  const FileSession session = open("doc.docx");
  record(session, "act_1");
  ASSERT_TRUE(file_session_close(*store, session.session_id).has_value());
  EXPECT_EQ(file_session_record_action(*store, session.session_id, "act_2", "{}").error().code, "session_not_found");
  EXPECT_EQ(file_session_record_undo(*store, session.session_id, "act_1").error().code, "session_not_found");
  const FileSession again = open("doc.docx");
  // Opening the same path again gives a new id and a new entry, so act_1 has nowhere to come back
  // from.
  EXPECT_TRUE(listed(again).actions.empty());
}

TEST_F(StoreFixture, UndoPopsTheLatestAction) {
  const FileSession session = open("doc.docx");
  record(session, "act_1");
  record(session, "act_2");
  ASSERT_TRUE(file_session_record_undo(*store, session.session_id, "act_2").has_value());
  EXPECT_EQ(listed(session).actions, std::vector<std::string>{"{\"op\":1}"});
  EXPECT_TRUE(listed(session).actions_complete);
  // act_9 was never applied. The call still succeeds, as the session exists and the id is well
  // formed; the mismatch shows only in the list, which is then empty and not complete.
  ASSERT_TRUE(file_session_record_undo(*store, session.session_id, "act_9").has_value());
  EXPECT_TRUE(listed(session).actions.empty());
  EXPECT_FALSE(listed(session).actions_complete);
}

TEST_F(StoreFixture, RefusesRecordsThatAreNoRecords) {
  const FileSession session = open("doc.docx");
  struct Case {
    std::string id;
    std::string text;
  };
  // Each case breaks one limit alone: an empty id, an id of 257 bytes, an empty text, and a text
  // one byte over 1 MiB.
  const std::vector<Case> cases = {
      {"", "{}"},
      {std::string(kMaxActionIdBytes + 1, 'a'), "{}"},
      {"act", ""},
      {"act", std::string(kMaxActionRecordBytes + 1, ' ')},
  };
  for (const Case& c : cases) {
    auto refused = file_session_record_action(*store, session.session_id, c.id, c.text);
    ASSERT_FALSE(refused.has_value()) << c.id.size() << " " << c.text.size();
    EXPECT_EQ(refused.error().code, "invalid_action_record");
  }
  EXPECT_EQ(file_session_record_undo(*store, session.session_id, "").error().code, "invalid_action_record");
  EXPECT_TRUE(listed(session).actions.empty());
  // A refused record is not counted as one that did not fit; the session's record stays as it was,
  // empty and complete.
  EXPECT_TRUE(listed(session).actions_complete);
  // At the limits themselves a record is kept.
  record(session, std::string(kMaxActionIdBytes, 'a'), std::string(kMaxActionRecordBytes, ' '));
  EXPECT_EQ(listed(session).actions.size(), 1u);
}

TEST_F(StoreFixture, EverySessionTogetherKeepsAtMostTheStoresRoom) {
  // 16 bytes short of the record limit leave space for the id: act_0 to act_15 are 5 or 6 bytes,
  // so each action takes at most 1048566 bytes and 16 of them fit in 16 MiB, with 170 bytes to
  // spare. A seventeenth does not.
  const std::string megabyte(kMaxActionRecordBytes - 16, 'x');
  std::vector<FileSession> sessions;
  for (int i = 0; i < 5; ++i) sessions.push_back(open("doc" + std::to_string(i) + ".docx"));
  // 16 per session fill its own room; four sessions fill the store's.
  std::size_t kept = 0;
  for (const FileSession& session : sessions) {
    // Of the 20 tried, 4 are only counted in each of the first four sessions, and all 20 in the
    // fifth.
    for (int i = 0; i < 20; ++i) record(session, "act_" + std::to_string(i), megabyte);
    kept += listed(session).actions.size();
  }
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(listed(sessions[s]).actions.size(), kMaxKeptActionBytesPerSession / kMaxActionRecordBytes) << s;
    EXPECT_FALSE(listed(sessions[s]).actions_complete);
  }
  EXPECT_TRUE(listed(sessions[4]).actions.empty());
  EXPECT_FALSE(listed(sessions[4]).actions_complete);
  EXPECT_LE(kept * kMaxActionRecordBytes, kMaxKeptActionBytes);
  // Room given back by a save is room for another session.
  ASSERT_TRUE(file_session_save(*store, {sessions[0].session_id, sessions[0].fingerprint, docx_like("saved")}).has_value());
  // The fifth session is saved too, although it keeps nothing: without that its 20 counted actions
  // would leave it incomplete, and act_after could not be kept behind them.
  auto five = file_session_save(*store, {sessions[4].session_id, sessions[4].fingerprint, docx_like("saved too")});
  ASSERT_TRUE(five.has_value());
  record(sessions[4], "act_after", megabyte);
  EXPECT_EQ(listed(sessions[4]).actions.size(), 1u);
  EXPECT_TRUE(listed(sessions[4]).actions_complete);
}

TEST_F(StoreFixture, TheCommandsReadTheirArgumentsAndAnswer) {
  const FileSession session = open("doc.docx");
  AppHandle app;
  // The commands take the store from the app's states, so the fixture's own store must be
  // registered before the first call.
  app.states.manage(store);
  const auto find = [](std::string_view name) -> const Command* {
    for (const Command& command : file_session_commands())
      if (command.name == name) return &command;
    return nullptr;
  };
  const auto call = [&](std::string_view name, const std::string& body) {
    CommandCall c;
    c.name = std::string(name);
    c.body.assign(body.begin(), body.end());
    const Command* command = find(name);
    EXPECT_NE(command, nullptr) << name;
    return command ? command->run(app, c) : CommandReply{};
  };
  const std::string id = session.session_id;
  CommandReply reply = call("file_session_record_action",
                            R"({"sessionId":")" + id + R"(","actionId":"act_1","record":{"action":{"actionId":"act_1","summary":"改写"},"blocks":[]}})");
  EXPECT_EQ(reply.kind, CommandReply::Kind::json);
  EXPECT_EQ(reply.json, "null");
  // A JSON string is valid JSON but no object, so it is refused, and act_2 does not show up in the
  // list below.
  reply = call("file_session_record_action", R"({"sessionId":")" + id + R"(","actionId":"act_2","record":"text"})");
  EXPECT_EQ(reply.json, R"({"code":"invalid_action_record","message":"文档修改记录无效，未能记下这次修改。"})")
      << "a record must be a JSON record";
  reply = call("file_session_record_action", R"({"sessionId":"nobody","actionId":"act_2","record":{}})");
  EXPECT_EQ(reply.json, R"({"code":"session_not_found","message":"文件会话不存在或已经关闭。"})");
  reply = call("file_session_list", "{}");
  EXPECT_EQ(reply.json, R"({"sessions":[{"session":)" + to_json(session).dump() +
                            R"(,"actions":[{"action":{"actionId":"act_1","summary":"改写"},"blocks":[]}],"actionsComplete":true}]})");
  reply = call("file_session_record_undo", R"({"sessionId":")" + id + R"(","actionId":"act_1"})");
  EXPECT_EQ(reply.json, "null");
  reply = call("file_session_list", "{}");
  EXPECT_NE(reply.json.find(R"("actions":[],"actionsComplete":true)"), std::string::npos) << reply.json;
  // An action the page could not give a record of: the record is no longer whole.
  reply = call("file_session_record_action", R"({"sessionId":")" + id + R"(","actionId":"act_3","record":null})");
  // Null is accepted where a string was refused: the action is counted but not kept.
  EXPECT_EQ(reply.json, "null");
  reply = call("file_session_list", "{}");
  EXPECT_NE(reply.json.find(R"("actions":[],"actionsComplete":false)"), std::string::npos) << reply.json;
  // Its undo makes it whole again.
  call("file_session_record_undo", R"({"sessionId":")" + id + R"(","actionId":"act_3"})");
  reply = call("file_session_list", "{}");
  EXPECT_NE(reply.json.find(R"("actions":[],"actionsComplete":true)"), std::string::npos) << reply.json;
  // A page that came back applied the kept actions again under new ids.
  call("file_session_record_action", R"({"sessionId":")" + id + R"(","actionId":"act_4","record":{"n":4}})");
  reply = call("file_session_record_restored", R"({"sessionId":")" + id + R"(","actionIds":["act_9"]})");
  EXPECT_EQ(reply.json, "null");
  // The undo names the new id. Had the record still held act_4, this would have given it up and
  // actionsComplete would be false.
  reply = call("file_session_record_undo", R"({"sessionId":")" + id + R"(","actionId":"act_9"})");
  reply = call("file_session_list", "{}");
  EXPECT_NE(reply.json.find(R"("actions":[],"actionsComplete":true)"), std::string::npos) << reply.json;
  reply = call("file_session_record_restored", R"({"sessionId":")" + id + R"(","actionIds":["act_9"]})");
  EXPECT_EQ(reply.json, R"({"code":"invalid_action_record","message":"文档修改记录无效，未能记下这次修改。"})")
      << "more ids than kept actions";
  reply = call("file_session_record_restored", R"({"sessionId":")" + id + R"(","actionIds":"act_9"})");
  EXPECT_EQ(reply.kind, CommandReply::Kind::error) << "the ids must be a list of texts";
  std::string many = R"({"sessionId":")" + id + R"(","actionIds":[)";
  // Runs up to i = 128, so the list has 129 ids, one more than a record can keep. The comma goes
  // before every id but the first.
  for (std::size_t i = 0; i <= kMaxKeptActionsPerSession; ++i) many += std::string(i ? "," : "") + "\"a\"";
  reply = call("file_session_record_restored", many + "]}");
  EXPECT_EQ(reply.json, R"({"code":"invalid_action_record","message":"文档修改记录无效，未能记下这次修改。"})");
}

}  // namespace
}  // namespace vrel::file_session
