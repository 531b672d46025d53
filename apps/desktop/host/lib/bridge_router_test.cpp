/*
 * Checks AppBridgeRouter, which takes the page's calls to the host, by routing requests to it and
 * reading what the fakes around it recorded. The fixture creates a router with a fixed key and
 * small body limits, attaches it to a window and a page, and gives each call a port of its own. A
 * routed call is dropped, answered by the router itself, or handed to the dispatch callback, which
 * keeps a copy in `dispatched`. Body pieces, dialog answers, script results and the clock move
 * only when a test moves them, so every interleaving is fixed. The later tests follow state that
 * outlives one call: listeners, an unanswered close request, and which page is in the view.
 */
#include "lib/bridge_router.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "testing/fake_page.hpp"

namespace vrel {
namespace {

using platform::BodyRead;
using platform::BridgeRequest;

// The last digit is an f: one test turns it into 0 and another cuts it off, giving a key of the
// right length and one of the wrong length that must both be refused.
constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The transport of one call: a body to hand out, and what the router did.
// With `later` set, the body arrives in pieces when the test says so, as it
// does from the scheme's stream; otherwise at once.
class FakePort final : public platform::CallPort {
 public:
  std::vector<std::uint8_t> body;
  BodyRead read_result = BodyRead::complete;
  bool later = false;
  bool dropped = false;
  bool body_read = false;
  // Both stay 0 until the router starts a read, so they show what it worked out from the command's
  // limit and the content-length header.
  std::size_t asked_limit = 0, asked_expected = 0;
  // Set by open_reply alone; while it is empty, the router has not opened a reply for this call.
  std::optional<CommandReply> if_unanswered;
  std::vector<CommandReply> replies;

  void read_body(std::size_t expected, std::size_t limit, platform::BodyDone done) override {
    body_read = true;
    asked_expected = expected;
    asked_limit = limit;
    done_ = std::move(done);
    limit_ = limit;
    // A body that is not held back ends the read inside this very call, so done_ and limit_ must
    // be stored first, and the router's callback runs before read_body returns.
    if (!later) arrive(body.size());
  }
  // The next `count` bytes of the body come in (all that is left, at most);
  // the read ends once the whole body came or the limit is passed.
  void arrive(std::size_t count) {
    ASSERT_TRUE(done_) << "no read is going on";
    if (read_result != BodyRead::complete) return end(read_result);
    const std::size_t upto = std::min(body.size(), arrived_ + count);
    arrived_ = upto;
    // The limit is tested before completeness because the last byte can meet both conditions. With
    // 65 bytes, a limit of 64 and pieces of 64 and 1, the second piece makes arrived_ 65, which is
    // the whole body and also too large; the other order would report it complete.
    if (arrived_ > limit_) return end(BodyRead::too_large);
    if (arrived_ == body.size()) return end(BodyRead::complete);
  }
  bool reading() const { return static_cast<bool>(done_); }

 private:
  void end(BodyRead outcome) {
    // The callback is taken out of done_ before it runs, because it can make the router go on with
    // further calls. Clearing done_ explicitly makes reading() false during the callback, and a
    // second arrive after the end fails its assertion instead of finishing the read twice.
    auto done = std::move(done_);
    done_ = nullptr;
    done(outcome, outcome == BodyRead::complete ? body : std::vector<std::uint8_t>{});
  }
  platform::BodyDone done_;
  std::size_t limit_ = 0, arrived_ = 0;

 public:
  void drop() override { dropped = true; }
  ReplyFn open_reply(CommandReply unanswered) override {
    if_unanswered = std::move(unanswered);
    // The reply function holds a plain pointer to this port, so a test must keep the port alive
    // until the last reply can come.
    return [this](CommandReply reply) { replies.push_back(std::move(reply)); };
  }

  // The one reply's JSON text, or a note of what happened instead.
  std::string answer() const {
    if (dropped) return "(dropped)";
    // Any count but one becomes a note such as "(0 replies)" or "(2 replies)", so comparing
    // answer() with an expected text also checks that the call was answered exactly once.
    if (replies.size() != 1) return "(" + std::to_string(replies.size()) + " replies)";
    const CommandReply& r = replies.front();
    return (r.kind == CommandReply::Kind::error ? "error " : "value ") + r.json;
  }
};

// Records what the router asks of the window instead of doing it. Actions go to `did` in order,
// while scripts and the open dialog are kept apart with their callbacks, so a test decides when
// and how each one is answered.
class FakeWindow final : public platform::WindowActions {
 public:
  std::vector<std::string> did;
  bool maximized = false;
  bool responsive = true;
  std::vector<std::string> scripts;
  // The entry at an index belongs to the script at the same index in `scripts`. Entries are never
  // removed, so a test can answer an old request after newer ones were sent.
  std::vector<std::function<void(bool)>> pending_runs;
  std::optional<platform::OpenDialogRequest> dialog;
  std::function<void(std::optional<std::string>)> dialog_answer;

  void minimize() override { did.push_back("minimize"); }
  void toggle_maximize() override {
    maximized = !maximized;
    did.push_back("toggle_maximize");
  }
  bool is_maximized() const override { return maximized; }
  void start_dragging() override { did.push_back("start_dragging"); }
  void destroy() override { did.push_back("destroy"); }
  // Noted under another name than destroy, so a test can tell an end that waits for the call's
  // reply from an immediate one.
  void destroy_after_reply() override { did.push_back("destroy_after_reply"); }
  void show_open_dialog(platform::OpenDialogRequest request,
                        std::function<void(std::optional<std::string>)> chosen) override {
    dialog = std::move(request);
    dialog_answer = std::move(chosen);
  }
  void run_in_page(std::string script, std::function<void(bool)> on_run) override {
    scripts.push_back(std::move(script));
    pending_runs.push_back(std::move(on_run));
  }
  void load_page_again() override { did.push_back("load again"); }
  bool web_process_responsive() const override { return responsive; }
  void ask_whether_to_stop_waiting() override { did.push_back("ask"); }
  void dismiss_stop_waiting_question() override { did.push_back("dismiss"); }
};

struct Dispatched {
  CommandCall call;
};

class BridgeRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BridgeRouterSetup setup;
    setup.key = std::string(kKey);
    setup.dispatch = [this](CommandCall& call, ReplyFn& reply) {
      // Returning false without touching `reply` leaves the answer to the router, which then
      // reports the command as not found.
      if (call.name.starts_with("unknown")) return false;
      // Copied rather than moved, and before the reply is given, so a test can look at the call
      // long after the router is done with it.
      dispatched.push_back(call);
      reply(CommandReply::value("\"dispatched\""));
      return true;
    };
    setup.granted = [](std::string_view label, std::string_view name) {
      // A grant does not mean that the command exists: tray|new is in the set although the router
      // has nothing to run for it, which keeps "not allowed" and "not available" apart.
      static const std::set<std::string_view> granted{
          "window|minimize", "window|toggle_maximize", "window|internal_toggle_maximize", "window|is_maximized",
          "window|close",    "window|destroy",         "window|start_dragging",          "event|listen",
          "event|unlisten",  "dialog|open",            "tray|new"};
      return label == "main" && granted.contains(name);
    };
    setup.body_limit = [](std::string_view name) -> std::size_t {
      if (name == "file_session_save") return 4096;
      return name == "ai_cancel_run" ? 64 : bridge::kDefaultBodyLimit;
    };
    // Splits the two commands with small limits: a body too large for ai_cancel_run is refused by
    // the router, while file_session_save is still dispatched and told about it.
    setup.answers_oversized_body = [](std::string_view name) { return name == "file_session_save"; };
    setup.log = [this](const std::string& line) { log.push_back(line); };
    // This list reaches the page as the second argument of the page script, where a test spells it
    // out.
    setup.byte_reply_commands = {"file_session_read"};
    setup.now_us = [this] { return now; };
    setup.page_gone = [this] { ++pages_gone; };
    auto created = AppBridgeRouter::create(std::move(setup));
    ASSERT_TRUE(created);
    router = std::move(*created);
    // Attaching must come before the first call, since a router without a window drops whatever it
    // is given.
    router->attach(window, page);
  }

  static BridgeRequest request(std::string name, std::string type = "application/json") {
    BridgeRequest r;
    r.encoded_name = std::move(name);
    r.from_app_view = true;
    r.method = "POST";
    // The order matters to the tests, which reach the key as headers[0] and the origin as
    // headers[1], and remove the key by erasing the first entry.
    r.headers = {{"x-vrel-ipc-key", std::string(kKey)}, {"origin", "app://localhost"}};
    // An empty type leaves the header out altogether instead of sending an empty one, which gives
    // the case of a body without any type.
    if (!type.empty()) r.headers.emplace_back("content-type", std::move(type));
    return r;
  }

  // Routes a call of `name` with a JSON body; the port tells what became of it.
  std::shared_ptr<FakePort> call(const std::string& name, std::string body = "{}") {
    auto port = std::make_shared<FakePort>();
    port->body.assign(body.begin(), body.end());
    // With the port's defaults the body is delivered during route, so the port usually holds its
    // answer on return; a call queued behind another body or waiting for a dialog does not.
    router->route(request(name), port);
    return port;
  }

  std::string listen(const std::string& event) {
    // The event is put into the JSON text as it is, so it must not hold quotes, backslashes or
    // control characters.
    auto port = call("event%7Clisten", "{\"event\":\"" + event + "\"}");
    return port->answer();
  }

  // Declared before the router attached to it, so the fixture lets go of the router first and the
  // window is still there at that moment.
  FakeWindow window;
  std::shared_ptr<testing::FakePage> page = std::make_shared<testing::FakePage>();
  std::shared_ptr<AppBridgeRouter> router;
  std::vector<CommandCall> dispatched;
  std::vector<std::string> log;
  // Microseconds, read by the router through the now_us callback; a test moves time by adding to
  // it.
  std::int64_t now = 1'000'000;
  int pages_gone = 0;
};

TEST_F(BridgeRouterTest, CallsThatAreNotThePagesOwnAreDroppedAndLogged) {
  struct Case {
    const char* what;
    std::function<void(BridgeRequest&)> change;
    std::string logged;
  };
  // Each case spoils an otherwise acceptable request. The last one needs the wrong method as well,
  // because its name decodes well; it shows the line feed and the escape character logged as \x0a
  // and \x1b, so a name cannot start a line of its own in the log.
  const Case cases[] = {
      {"no name", [](BridgeRequest& r) { r.encoded_name = ""; }, "dropped a call to (no name) (malformed name)"},
      {"bad escape", [](BridgeRequest& r) { r.encoded_name = "file%zz"; }, "dropped a call to (no name) (malformed name)"},
      {"cut escape", [](BridgeRequest& r) { r.encoded_name = "file%4"; }, "dropped a call to (no name) (malformed name)"},
      {"NUL", [](BridgeRequest& r) { r.encoded_name = "a%00b"; }, "dropped a call to (no name) (malformed name)"},
      {"other view", [](BridgeRequest& r) { r.from_app_view = false; },
       "dropped a call to file_session_open (not the application's web view)"},
      {"GET", [](BridgeRequest& r) { r.method = "GET"; }, "dropped a call to file_session_open (not a POST)"},
      {"no method", [](BridgeRequest& r) { r.method.reset(); }, "dropped a call to file_session_open (not a POST)"},
      {"no key", [](BridgeRequest& r) { r.headers.erase(r.headers.begin()); },
       "dropped a call to file_session_open (without the page's key)"},
      {"wrong key", [](BridgeRequest& r) { r.headers[0].second.back() = '0'; },
       "dropped a call to file_session_open (without the page's key)"},
      {"short key", [](BridgeRequest& r) { r.headers[0].second.pop_back(); },
       "dropped a call to file_session_open (without the page's key)"},
      {"other origin", [](BridgeRequest& r) { r.headers[1].second = "https://example.com"; },
       "dropped a call to file_session_open (from another origin)"},
      {"escaped name", [](BridgeRequest& r) { r.encoded_name = "evil%0Aforged%1B%5B31m"; r.method = "PUT"; },
       "dropped a call to evil\\x0aforged\\x1b[31m (not a POST)"},
  };
  for (const Case& c : cases) {
    log.clear();
    BridgeRequest r = request("file_session_open");
    c.change(r);
    auto port = std::make_shared<FakePort>();
    router->route(r, port);
    EXPECT_TRUE(port->dropped) << c.what;
    EXPECT_TRUE(port->replies.empty()) << c.what;
    EXPECT_FALSE(port->if_unanswered) << c.what;
    EXPECT_FALSE(port->body_read) << c.what;
    // Comparing the whole log also proves that a drop is logged once and with no second reason.
    EXPECT_EQ(log, std::vector<std::string>{c.logged}) << c.what;
  }
  EXPECT_TRUE(dispatched.empty());
}

TEST_F(BridgeRouterTest, AWindowNotYetAttachedTakesNoCall) {
  // The key is the one request() sends, so the drop cannot come from a key that does not match.
  auto created = AppBridgeRouter::create({.key = std::string(kKey)});
  ASSERT_TRUE(created);
  auto port = std::make_shared<FakePort>();
  (*created)->route(request("file_session_open"), port);
  EXPECT_TRUE(port->dropped);
}

TEST_F(BridgeRouterTest, TheBodyIsJudgedBeforeItIsRead) {
  struct Case {
    std::string type;
    std::optional<std::string> length;
    BodyRead read;
    std::string answer;
    bool reads;
  };
  const std::string wrong_type =
      "error \"command ai_cancel_run takes a body of type application/json or application/octet-stream\"";
  const std::string too_large = "error \"the body of ai_cancel_run is larger than the 64 bytes the command accepts\"";
  // The content type and the announced length are judged without starting a read. A length that is
  // no number, such as 12x, counts as too large rather than as absent, while spaces around a
  // number are accepted. Without a length the limit can only be enforced during the read, and the
  // page gets the same text as for an announced excess.
  const Case cases[] = {
      {"", std::nullopt, BodyRead::complete, wrong_type, false},
      {"text/plain;charset=UTF-8", std::nullopt, BodyRead::complete, wrong_type, false},
      {"multipart/form-data; boundary=x", "10", BodyRead::complete, wrong_type, false},
      {"application/json", "65", BodyRead::complete, too_large, false},
      {"application/json", "12x", BodyRead::complete, too_large, false},
      {"application/json", std::nullopt, BodyRead::too_large, too_large, true},
      {"application/json", "2", BodyRead::failed, "error \"the body of ai_cancel_run could not be read\"", true},
      {"application/json; charset=utf-8", " 2 ", BodyRead::complete, "value \"dispatched\"", true},
  };
  for (const Case& c : cases) {
    BridgeRequest r = request("ai_cancel_run", c.type);
    if (c.length) r.headers.emplace_back("content-length", *c.length);
    auto port = std::make_shared<FakePort>();
    port->body = {'{', '}'};
    port->read_result = c.read;
    router->route(r, port);
    EXPECT_EQ(port->answer(), c.answer) << c.type << " " << c.length.value_or("-");
    EXPECT_EQ(port->body_read, c.reads) << c.type << " " << c.length.value_or("-");
    if (c.reads) EXPECT_EQ(port->asked_limit, 64u);
  }
  // Only the last case gets through: its type has a charset parameter and its length of 2 is
  // within the 64 bytes.
  ASSERT_EQ(dispatched.size(), 1u);
}

TEST_F(BridgeRouterTest, ApplicationCommandsReachTheDispatcherWithoutTheKey) {
  BridgeRequest r = request("file_session_save", "application/octet-stream");
  r.headers.emplace_back("content-length", "3");
  r.headers.emplace_back("x-vrel-session-id", "s1");
  auto port = std::make_shared<FakePort>();
  port->body = {1, 2, 3};
  router->route(r, port);
  EXPECT_EQ(port->answer(), "value \"dispatched\"");
  EXPECT_EQ(port->asked_limit, 4096u);
  EXPECT_EQ(port->asked_expected, 3u);
  // The router hands this reply over when it opens the call, to stand for the answer if the
  // command never gives one.
  ASSERT_EQ(port->if_unanswered->json, "\"command file_session_save was not answered\"");
  ASSERT_EQ(dispatched.size(), 1u);
  // A reference into `dispatched`: the next dispatched call can move the vector's elements, so
  // `got` must not be used after that.
  const CommandCall& got = dispatched.front();
  EXPECT_EQ(got.name, "file_session_save");
  EXPECT_FALSE(got.json_body);
  EXPECT_EQ(got.body, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_FALSE(got.header("x-vrel-ipc-key"));
  EXPECT_EQ(got.header("x-vrel-session-id"), "s1");
  ASSERT_TRUE(got.page);
  EXPECT_EQ(got.page->window_label(), "main");
  got.page->evaluate("script");
  EXPECT_EQ(page->scripts(), std::vector<std::string>{"script"}) << "the call's page runs its scripts in the view";

  // Names are passed on exactly as decoded; one the dispatcher does not
  // know gets the bridge's text.
  auto odd = call("File_session_open%20");
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched.back().name, "File_session_open ");
  // The decoded bar puts the name under the grants, so it is refused before the dispatcher is
  // asked. The next name has no bar, and there it is the dispatcher's false that leads to "not
  // found".
  EXPECT_EQ(call("unknown%7C")->answer(), "error \"command unknown| is not allowed\"");
  EXPECT_EQ(call("unknown_command")->answer(), "error \"command unknown_command not found\"");
}

TEST_F(BridgeRouterTest, ABodyArrivingInPiecesIsRefusedOnceItPassesTheLimit) {
  struct Case {
    std::string command;
    std::size_t size;
    std::vector<std::size_t> pieces;
    // Pieces taken before the call is answered; the rest are never asked for.
    std::size_t taken;
    std::string answer;
    // The command was run, told that its body went past the limit.
    bool over_limit;
  };
  const std::string too_large =
      "error \"the body of ai_cancel_run is larger than the 64 bytes the command accepts\"";
  const std::string dispatched_answer = "value \"dispatched\"";
  // A body of exactly the limit is accepted; one byte more is not. In the first case the pieces
  // bring the total to 60, 64 and 65, so the third ends the read and the last 35 bytes are never
  // taken. For the save, 4000 and 96 make 4096, which still fits, and the next byte passes the
  // limit.
  const Case cases[] = {
      {"ai_cancel_run", 100, {60, 4, 1, 35}, 3, too_large, false},
      {"ai_cancel_run", 65, {64, 1}, 2, too_large, false},
      // The save answers a body that is too large with its own error.
      {"file_session_save", 10000, {4000, 96, 1, 5903}, 3, dispatched_answer, true},
      {"file_session_save", 4097, {4096, 1}, 2, dispatched_answer, true},
      {"file_session_save", 4096, {1000, 3000, 96}, 3, dispatched_answer, false},
      {"file_session_save", 0, {}, 0, dispatched_answer, false},
  };
  for (const Case& c : cases) {
    dispatched.clear();
    BridgeRequest r = request(c.command, "application/octet-stream");
    auto port = std::make_shared<FakePort>();
    port->body.assign(c.size, 7);
    port->later = true;
    router->route(r, port);
    std::size_t taken = 0;
    for (std::size_t piece : c.pieces) {
      // The read may have ended with the piece before, and arrive fails when no read is going on.
      if (!port->reading()) break;
      EXPECT_TRUE(port->replies.empty()) << c.size << ": answered before its body came";
      port->arrive(piece);
      ++taken;
    }
    // An empty body has no piece to end its read, so an arrival of zero bytes does it: 0 of 0
    // bytes is already the whole body.
    if (c.pieces.empty()) port->arrive(0);
    EXPECT_EQ(taken, c.taken) << c.size;
    EXPECT_FALSE(port->reading()) << c.size;
    EXPECT_EQ(port->answer(), c.answer) << c.size;
    ASSERT_EQ(dispatched.size(), c.answer == too_large ? 0u : 1u) << c.size;
    // A refused call left nothing in `dispatched`, and front() of an empty vector is undefined.
    if (dispatched.empty()) continue;
    EXPECT_EQ(dispatched.front().body_over_limit, c.over_limit) << c.size;
    EXPECT_FALSE(dispatched.front().json_body) << c.size;
    // What went past the limit is not kept.
    EXPECT_EQ(dispatched.front().body.size(), c.over_limit ? 0u : c.size) << c.size;
  }
}

TEST_F(BridgeRouterTest, AnAnnouncedBodyPastTheLimitOfTheSaveIsNeverReadAndTheSaveAnswersIt) {
  BridgeRequest r = request("file_session_save", "application/octet-stream");
  // One byte past the save's limit of 4096, and known from the header alone, so the command can be
  // told without a single byte being taken.
  r.headers.emplace_back("content-length", "4097");
  r.headers.emplace_back("x-vrel-session-id", "s1");
  auto port = std::make_shared<FakePort>();
  port->body.assign(4097, 7);
  router->route(r, port);
  EXPECT_FALSE(port->body_read);
  EXPECT_EQ(port->answer(), "value \"dispatched\"");
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_TRUE(dispatched.front().body_over_limit);
  EXPECT_TRUE(dispatched.front().body.empty());
  EXPECT_EQ(dispatched.front().header("x-vrel-session-id"), "s1");
}

TEST_F(BridgeRouterTest, CallsWaitBehindABodyBeingReadAndRunInTheOrderTheyCame) {
  auto save = std::make_shared<FakePort>();
  save->body.assign(3000, 1);
  // Holding this body back keeps the router busy, so whatever is routed next has to queue.
  save->later = true;
  router->route(request("file_session_save", "application/octet-stream"), save);

  auto close = call("file_session_close", R"({"sessionId":"s"})");
  auto refused = std::make_shared<FakePort>();
  // The wrong type is plain from the headers, yet its error has to wait too, so that answers keep
  // the order of the calls.
  router->route(request("file_session_open", "text/plain"), refused);
  auto second_save = std::make_shared<FakePort>();
  second_save->body.assign(10, 2);
  second_save->later = true;
  router->route(request("file_session_save", "application/octet-stream"), second_save);
  auto minimize = call("window|minimize");
  // Not the page's own: dropped at once, never waiting.
  BridgeRequest keyless = request("file_session_open");
  keyless.headers.erase(keyless.headers.begin());
  auto dropped = std::make_shared<FakePort>();
  router->route(keyless, dropped);
  EXPECT_TRUE(dropped->dropped);

  // One body at a time: nothing behind the first save has been read or run.
  EXPECT_TRUE(dispatched.empty());
  EXPECT_FALSE(close->body_read);
  EXPECT_FALSE(second_save->body_read);
  EXPECT_TRUE(close->replies.empty() && refused->replies.empty() && minimize->replies.empty());
  EXPECT_TRUE(window.did.empty());

  // 1000 of 3000 bytes leave the read open, and the queue must not move on a partial body.
  save->arrive(1000);
  EXPECT_TRUE(dispatched.empty());
  save->arrive(2000);
  // The first save ran, then the close; the refusal was answered in its
  // turn; the second save's body is now being read and holds the rest.
  ASSERT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[0].name, "file_session_save");
  EXPECT_EQ(dispatched[0].body.size(), 3000u);
  EXPECT_EQ(dispatched[1].name, "file_session_close");
  EXPECT_EQ(save->answer(), "value \"dispatched\"");
  EXPECT_EQ(close->answer(), "value \"dispatched\"");
  EXPECT_EQ(refused->answer(),
            "error \"command file_session_open takes a body of type application/json or application/octet-stream\"");
  EXPECT_TRUE(second_save->reading());
  EXPECT_TRUE(minimize->replies.empty());
  EXPECT_TRUE(window.did.empty());

  // The end of this read lets the queue go on within the same call, so the minimize is done and
  // answered by the time arrive returns.
  second_save->arrive(10);
  ASSERT_EQ(dispatched.size(), 3u);
  EXPECT_EQ(dispatched[2].body, std::vector<std::uint8_t>(10, 2));
  EXPECT_EQ(minimize->answer(), "value null");
  EXPECT_EQ(window.did, std::vector<std::string>{"minimize"});
}

TEST_F(BridgeRouterTest, WindowLayerNamesAreGrantedParsedAndAnswered) {
  struct Case {
    std::string name;
    std::string body;
    std::string answer;
    std::vector<std::string> did;
  };
  // The window is shared by the cases, so their order counts: two toggles bring it back to not
  // maximized before is_maximized expects false. An event given as the number 3 is treated like a
  // missing one, and 200 nested arrays must end in the ordinary error about arguments.
  const Case cases[] = {
      {"window%7Cminimize", "{}", "value null", {"minimize"}},
      {"window|minimize", "", "value null", {"minimize"}},
      {"window|toggle_maximize", "{}", "value null", {"toggle_maximize"}},
      {"window|internal_toggle_maximize", "{}", "value null", {"toggle_maximize"}},
      {"window|is_maximized", "{}", "value false", {}},
      {"window|start_dragging", "{}", "value null", {"start_dragging"}},
      {"window|destroy", "{}", "value null", {"destroy_after_reply"}},
      {"window|set_title", "{\"title\":\"x\"}", "error \"command window|set_title is not allowed\"", {}},
      {"dialog|save", "{}", "error \"command dialog|save is not allowed\"", {}},
      {"updater|check", "{}", "error \"command updater|check is not allowed\"", {}},
      {"tray|new", "{}", "error \"command tray|new is not available\"", {}},
      {"event|listen", "[]", "error \"command event|listen expects a JSON record of arguments\"", {}},
      {"event|listen", "{", "error \"command event|listen expects a JSON record of arguments\"", {}},
      {"event|listen", std::string(200, '[') + std::string(200, ']'),
       "error \"command event|listen expects a JSON record of arguments\"", {}},
      {"event|listen", "{}", "error \"command event|listen missing required key event\"", {}},
      {"event|unlisten", "{\"event\":3}", "error \"command event|unlisten missing required key event\"", {}},
  };
  for (const Case& c : cases) {
    window.did.clear();
    auto port = call(c.name, c.body);
    // Only the start of the body goes into the message, since one case has 400 brackets.
    EXPECT_EQ(port->answer(), c.answer) << c.name << " " << c.body.substr(0, 20);
    EXPECT_EQ(window.did, c.did) << c.name;
  }
  // Names of the window layer stay within the router, whether they are run or refused, and never
  // reach the application's dispatcher.
  EXPECT_TRUE(dispatched.empty());
  window.maximized = true;
  EXPECT_EQ(call("window|is_maximized")->answer(), "value true");
}

TEST_F(BridgeRouterTest, TheOpenDialogGetsItsFiltersAndAnswersThePath) {
  // Of the four filters two survive: the plain string is no filter, and the last has no
  // extensions. The one whose name is a number is kept without a name, and the 7 among the first
  // one's extensions is skipped.
  auto port = call("dialog|open",
                   R"({"title":"打开文档","filters":[{"name":"Word 文档","extensions":["docx","x*?[]",7]},)"
                   R"("not a filter",{"name":3,"extensions":["Doc"]},{"name":"none"}]})");
  ASSERT_TRUE(window.dialog);
  EXPECT_EQ(window.dialog->title, "打开文档");
  ASSERT_EQ(window.dialog->filters.size(), 2u);
  EXPECT_EQ(window.dialog->filters[0].name, "Word 文档");
  // Each letter becomes a pair of both cases, so docx also matches DOCX. The four pattern
  // characters after the x each become a question mark, which matches any one character, so they
  // cannot widen or break the pattern.
  EXPECT_EQ(window.dialog->filters[0].patterns, (std::vector<std::string>{"*.[dD][oO][cC][xX]", "*.[xX]????"}));
  EXPECT_EQ(window.dialog->filters[1].name, std::nullopt);
  EXPECT_EQ(window.dialog->filters[1].patterns, (std::vector<std::string>{"*.[dD][oO][cC]"}));
  // The call stays open while the user chooses; the reply comes from the callback kept by the
  // window.
  EXPECT_TRUE(port->replies.empty());
  window.dialog_answer(std::string("/home/u/报告 \"1\".docx"));
  EXPECT_EQ(port->answer(), "value \"/home/u/报告 \\\"1\\\".docx\"");

  auto cancelled = call("dialog|open", "{}");
  EXPECT_EQ(window.dialog->title, "");
  EXPECT_TRUE(window.dialog->filters.empty());
  // No choice is a normal outcome, answered with null and not with an error.
  window.dialog_answer(std::nullopt);
  EXPECT_EQ(cancelled->answer(), "value null");

  // A name in another encoding ("café" in Latin-1) cannot be handed over as text.
  auto latin1 = call("dialog|open", "{}");
  // The byte E9 followed by a dot is not valid UTF-8, so the path cannot go into JSON text. The
  // dot also ends the hex escape in this literal; a hex digit there would be read as part of it.
  window.dialog_answer(std::string("/home/u/caf\xE9.docx"));
  EXPECT_EQ(latin1->answer(), "error " + nlohmann::json(std::string(bridge::kUnnamablePathMessage)).dump());
}

TEST(BridgeNames, PercentDecodingRefusesBrokenEscapesAndNul) {
  struct Case {
    std::string encoded;
    std::optional<std::string> decoded;
  };
  // Hex digits count in either case, and a plus stays a plus, as in a path and unlike in a form.
  // An empty text decodes without error; it is route that turns an empty name away.
  const Case cases[] = {
      {"file_session_open", "file_session_open"},
      {"window%7Cminimize", "window|minimize"},
      {"window%7cminimize", "window|minimize"},
      {"%E6%89%93%E5%BC%80", "打开"},
      {"a%20b", "a b"},
      {"a+b", "a+b"},
      {"%41", "A"},
      {"%4", std::nullopt},
      {"%", std::nullopt},
      {"a%g0", std::nullopt},
      {"a%00", std::nullopt},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(bridge::decoded_name(c.encoded), c.decoded) << c.encoded;
}

TEST_F(BridgeRouterTest, ThePageHalfCarriesTheKeyOnTheApplicationsOriginOnly) {
  const std::string script = router->page_script();
  // The check of the location encloses the whole function call, key argument included, so in a
  // document of another origin the function that receives the key is not called.
  EXPECT_TRUE(script.starts_with(
      "if (location.protocol === 'app:' && location.host === 'localhost') (function (key, byteReplies, handlerName) {\n"));
  EXPECT_TRUE(script.ends_with("\n})(\"" + std::string(kKey) + "\", [\"file_session_read\"], \"vrelIpc\");"));
  EXPECT_NE(script.find(kPageBridgeScript), std::string::npos);

  // Without a key in the setup, two routers must still not share the script text that carries the
  // key.
  auto first = AppBridgeRouter::create({}), second = AppBridgeRouter::create({});
  ASSERT_TRUE(first && second);
  EXPECT_NE((*first)->page_script(), (*second)->page_script());
}

// ---- the close request ----

TEST_F(BridgeRouterTest, WithNobodyListeningACloseEndsTheWindow) {
  EXPECT_EQ(call("window|close")->answer(), "value null");
  // A close that no listener can hold back ends the window at once, through destroy and not
  // through the variant that waits for the reply.
  EXPECT_EQ(window.did, std::vector<std::string>{"destroy"});
  window.did.clear();
  router->request_close_from_window_manager();
  EXPECT_EQ(window.did, std::vector<std::string>{"destroy"});
  EXPECT_TRUE(window.scripts.empty());
}

TEST_F(BridgeRouterTest, ListenersAreCountedPerEventAndGoWithThePage) {
  EXPECT_EQ(listen("close-requested"), "value 1");
  EXPECT_EQ(listen("close-requested"), "value 2");
  // Ids run on across events: the first listener of another event gets 3, not 1.
  EXPECT_EQ(listen("other"), "value 3");
  EXPECT_EQ(call("event|unlisten", R"({"event":"close-requested","id":1})")->answer(), "value null");
  // No listener has the id -2; the call is answered like any other and must not lower the count,
  // or the next close would end the window while listener 2 is still there.
  EXPECT_EQ(call("event|unlisten", R"({"event":"close-requested","id":-2})")->answer(), "value null");
  router->request_close_from_window_manager();
  EXPECT_EQ(window.scripts.size(), 1u) << "listener 2 is still there";
  EXPECT_EQ(call("event|unlisten", R"({"event":"close-requested","id":2})")->answer(), "value null");
  window.did.clear();
  router->request_close_from_window_manager();
  // Listener 3 remains, but it listens to another event and so does not hold the close. Nor does
  // the request that the page left unanswered above.
  EXPECT_EQ(window.did, std::vector<std::string>{"destroy"});

  listen("close-requested");
  router->page_replaced();
  window.did.clear();
  router->request_close_from_window_manager();
  EXPECT_EQ(window.did, std::vector<std::string>{"destroy"});
}

TEST_F(BridgeRouterTest, ACloseThePageDoesNotAnswerAsksTheUserOnlyOnASecondCloseAfterTheWait) {
  listen("close-requested");
  // The double negation makes the result a plain true or false, and false when the page has no
  // bridge object at all.
  const std::string event = "!!(window.__VREL_IPC__ && window.__VREL_IPC__.__event(\"close-requested\", null));";

  struct Step {
    const char* what;
    std::function<void()> act;
    std::int64_t advance_us;
    std::vector<std::string> did;
    std::size_t events;
  };
  auto wm_close = [this] { router->request_close_from_window_manager(); };
  // The wait runs from the first unanswered close, not the latest: the closes come at 0, 2.9 and
  // 3.1 seconds, and only the third asks the user, although the second was 0.2 seconds before.
  // Choosing to wait starts afresh, so a close one second later goes to the page again. A web
  // process that does not respond cuts the wait short, but only while a request is unanswered, as
  // the step after the dismissal shows.
  const Step steps[] = {
      {"first close: the page is asked", wm_close, 0, {}, 1},
      {"second close within the wait: asked again", wm_close, 2'900'000, {}, 2},
      {"third close after the wait: the user is asked", wm_close, 200'000, {"ask"}, 2},
      {"the user waits", [this] { router->stop_waiting_answered(false); }, 0, {}, 2},
      {"a close right after waiting: the page is asked", wm_close, 1'000'000, {}, 3},
      {"the page's own close never asks the user", [this] { call("window|close"); }, 0, {}, 4},
      {"the web process stops responding: asked within the wait", [this] {
         window.responsive = false;
         router->request_close_from_window_manager();
       }, 0, {"ask"}, 4},
      {"the page takes a request: the question goes", [this] { window.pending_runs.front()(true); }, 0, {"dismiss"}, 4},
      {"nothing unanswered: the page is asked", wm_close, 0, {}, 5},
      {"the user closes anyway", [this] { router->stop_waiting_answered(true); }, 0, {"destroy"}, 5},
  };
  for (const Step& step : steps) {
    window.did.clear();
    // Time moves before the step acts, so each advance is the gap since the step before it.
    now += step.advance_us;
    step.act();
    EXPECT_EQ(window.did, step.did) << step.what;
    EXPECT_EQ(window.scripts.size(), step.events) << step.what;
  }
  for (const std::string& script : window.scripts) EXPECT_EQ(script, event);
  EXPECT_EQ(log, std::vector<std::string>{"closed without the page's answer at the user's request"});
}

TEST_F(BridgeRouterTest, AnEndedWebProcessLetsTheWindowGoUntilANewPageLoads) {
  listen("close-requested");
  router->web_process_ended();
  router->request_close_from_window_manager();
  // The listener is still counted from before, but no process is left to run it, so waiting for
  // its answer would keep the window open for nothing.
  EXPECT_EQ(window.did, std::vector<std::string>{"destroy"});
  EXPECT_TRUE(window.scripts.empty());

  router->page_replaced();
  listen("close-requested");
  window.did.clear();
  router->request_close_from_window_manager();
  EXPECT_TRUE(window.did.empty());
  EXPECT_EQ(window.scripts.size(), 1u);
}

TEST_F(BridgeRouterTest, AnAnswerAfterTheRouterIsGoneIsIgnored) {
  listen("close-requested");
  router->request_close_from_window_manager();
  // Copied out so that it can be run after the router is released. It must notice that the router
  // is gone; with a live one, false would put the question to the user.
  auto on_run = window.pending_runs.front();
  router.reset();
  window.did.clear();
  on_run(true);
  on_run(false);
  EXPECT_TRUE(window.did.empty());
}

// A page whose document a script replaced keeps the listeners the host
// counted, though no one of the new document listens: a close it runs but
// no listener takes is put to the user at once.
TEST_F(BridgeRouterTest, ACloseNoListenerTookAsksTheUserAtOnce) {
  listen("close-requested");
  router->request_close_from_window_manager();
  ASSERT_EQ(window.pending_runs.size(), 1u);
  window.did.clear();
  window.pending_runs[0](false);
  EXPECT_EQ(window.did, std::vector<std::string>{"ask"});
  EXPECT_EQ(log, std::vector<std::string>{"no listener of the page took the close request"});
  // Taken after all: the question goes, and a new close asks the page again.
  router->request_close_from_window_manager();
  window.did.clear();
  // Index 1 is the request sent while the question was open. It was sent without any wait because
  // the false before it already counted as an answer to the first request.
  window.pending_runs[1](true);
  EXPECT_EQ(window.did, std::vector<std::string>{"dismiss"});
  window.did.clear();
  router->request_close_from_window_manager();
  EXPECT_TRUE(window.did.empty());
  EXPECT_EQ(window.scripts.size(), 3u);
}

TEST_F(BridgeRouterTest, WhatAGonePagesCallsSendReachesNoOtherPage) {
  struct Case {
    const char* what;
    std::function<void(AppBridgeRouter&)> end;
  };
  // The third way needs no notice from the host: the start made before the loop's call to `end`
  // used up the one that the load had announced, so another start means a new document.
  const Case cases[] = {
      {"a load's new document", [](AppBridgeRouter& r) { r.page_replaced(); }},
      {"the web process's end", [](AppBridgeRouter& r) { r.web_process_ended(); }},
      {"a start no load of the host's made", [this](AppBridgeRouter&) { call("page%7Cstarted"); }},
  };
  for (const Case& c : cases) {
    router->page_replaced();
    call("page%7Cstarted");
    call("file_session_open");
    // The link is kept beyond the end of its page, as a long-running command would keep it; it has
    // to fall silent by itself instead of sending to whatever page the view shows next.
    const std::shared_ptr<PageLink> old = dispatched.back().page;
    ASSERT_TRUE(old) << c.what;
    EXPECT_TRUE(old->alive()) << c.what;
    c.end(*router);
    // Counted after the page ended, so a script sent while ending it would not be mistaken for one
    // from the old link.
    const std::size_t before = page->scripts().size();
    // A run of the old page still sending on its channel, or ending it.
    old->evaluate("window.__VREL_IPC__.__channel(1, 0, {})");
    EXPECT_EQ(page->scripts().size(), before) << c.what;
    EXPECT_FALSE(old->alive()) << c.what;
    // The page now in the view gets its own.
    router->page_replaced();
    call("page%7Cstarted");
    call("file_session_open");
    dispatched.back().page->evaluate("new");
    EXPECT_EQ(page->scripts().back(), "new") << c.what;
  }
}

TEST_F(BridgeRouterTest, AStartThatNoLoadOfTheHostsMadeLoadsTheApplicationAgain) {
  router->page_replaced();  // the host's first load
  EXPECT_EQ(pages_gone, 1);
  EXPECT_EQ(call("page%7Cstarted")->answer(), "value null");
  EXPECT_TRUE(window.did.empty()) << "the load's own document";
  listen("close-requested");

  // A script's document.open: the page half runs again and says so.
  EXPECT_EQ(call("page%7Cstarted")->answer(), "value null");
  EXPECT_EQ(window.did, std::vector<std::string>{"load again"});
  EXPECT_EQ(pages_gone, 2) << "what the page started is cancelled";
  EXPECT_EQ(log, std::vector<std::string>{"the page was replaced without a load; loading the application again"});
  window.did.clear();
  router->request_close_from_window_manager();
  EXPECT_EQ(window.did, std::vector<std::string>{"destroy"}) << "the replaced page's listeners are gone";

  // The load again: its start is expected, once.
  window.did.clear();
  router->page_replaced();
  EXPECT_EQ(call("page%7Cstarted")->answer(), "value null");
  EXPECT_TRUE(window.did.empty());
  // Each load of the host pays for one start only, so the second start after the same load is
  // taken as a replaced document again.
  EXPECT_EQ(call("page%7Cstarted")->answer(), "value null");
  EXPECT_EQ(window.did, std::vector<std::string>{"load again"});

  // After the web process ended, the new process's start comes with the host's load.
  window.did.clear();
  router->web_process_ended();
  // The count so far: the first load, the unexpected start, the second load, the next unexpected
  // start and the end of the process, each of which cancels what the page had started.
  EXPECT_EQ(pages_gone, 5);
  router->page_replaced();
  EXPECT_EQ(call("page%7Cstarted")->answer(), "value null");
  EXPECT_TRUE(window.did.empty());
}

TEST_F(BridgeRouterTest, AStartWithoutThePagesKeyIsDropped) {
  router->page_replaced();
  // This uses up the start that the load announced, so a further start would load the application
  // again if it were accepted. The empty `did` at the end therefore shows that the keyless one had
  // no effect.
  call("page%7Cstarted");
  auto port = std::make_shared<FakePort>();
  BridgeRequest forged = request("page%7Cstarted");
  forged.headers.erase(forged.headers.begin());
  router->route(forged, port);
  EXPECT_TRUE(port->dropped);
  EXPECT_TRUE(window.did.empty());
}

}  // namespace
}  // namespace vrel
