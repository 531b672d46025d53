/*
 * Drives the account commands by name against a fake cloud and an in-memory credential store.
 * Commands holds the harness, a task runtime and the app handle in which the handlers find their
 * manager; call() looks the name up in the command table, runs the handler on a thread and waits
 * for it, and value() and error() add a check of the reply's kind. The tests then compare the
 * reply with the session state, the stored token and the requests the fake has recorded. A restart
 * is imitated by manager->reset(), which drops the session but leaves the stored token.
 */
#include "cloud/commands/account_commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "testing/auth_support.hpp"
#include "common/command/task_runtime.hpp"
#include "testing/fake_page.hpp"

namespace vrel::cloud {
namespace {

using namespace std::chrono_literals;
using fake_cloud::Reply;
using nlohmann::json;
using testing::AccountHarness;
using testing::kPasswordA;
using testing::kPhoneA;

// Compared as text, so the member order and the written-out nulls are fixed as well.
const std::string kLoggedOut =
    R"({"status":"loggedOut","user":null,"device":null,"membership":null,"quota":null,"accountSyncError":null})";

// The account commands through their names, as the page calls them.
struct Commands {
  // Members are initialised in this order, and handle_for reads `tasks` and takes h.manager, so
  // `app` must stay last.
  AccountHarness h;
  std::shared_ptr<TaskRuntime> tasks = TaskRuntime::create();
  std::unique_ptr<AppHandle> app = handle_for(h.manager);

  // The destructor body runs before the members go, so the runtime is shut down while the handle
  // and the harness still exist.
  ~Commands() { tasks->shutdown(); }

  // Separate from the initialiser so that a test can swap in a handle for another manager, on the
  // same runtime.
  std::unique_ptr<AppHandle> handle_for(std::shared_ptr<AuthManager> manager) {
    auto handle = std::make_unique<AppHandle>();
    handle->tasks = tasks;
    handle->states.manage(std::move(manager));
    return handle;
  }

  CommandReply call(const std::string& name, const std::string& body = "{}") {
    CommandCall call;
    call.name = name;
    call.body.assign(body.begin(), body.end());
    call.page = std::make_shared<vrel::testing::FakePage>();
    // Each row runs as a task of its own in the program; here on a thread
    // of its own, so calls made from several threads still overlap.
    for (const Command& row : account_commands()) {
      if (row.name != name) continue;
      EXPECT_EQ(row.runs, Runs::task) << name;
      // Capturing by reference holds because the future is read before this function returns, so
      // `call` outlives the thread's use of it.
      auto future = std::async(std::launch::async, [&] { return row.run(*app, call); });
      // A handler that takes longer fails the test here, but get() still waits for it to end.
      EXPECT_EQ(future.wait_for(30s), std::future_status::ready) << name;
      return future.get();
    }
    // Recorded without stopping the test; the caller goes on with an empty reply.
    ADD_FAILURE() << "no account command " << name;
    return {};
  }
  // Uses EXPECT because gtest's ASSERT macros do not compile in a function that returns a value. A
  // wrong kind is recorded and the text is parsed all the same.
  json value(const std::string& name, const std::string& body = "{}") {
    auto reply = call(name, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::json) << name << ": " << reply.json;
    return json::parse(reply.json);
  }
  json error(const std::string& name, const std::string& body = "{}") {
    auto reply = call(name, body);
    EXPECT_EQ(reply.kind, CommandReply::Kind::error) << name << ": " << reply.json;
    return json::parse(reply.json);
  }
  std::string password_login_body(const char* phone = kPhoneA, const char* password = kPasswordA) {
    return json{{"request", {{"phone", phone}, {"password", password}}}}.dump();
  }
};

// With no token to offer there is nothing to ask the service, so the command must settle the state
// locally.
TEST(AccountCommands, InitializeWithNothingStoredIsSignedOutWithoutARequest) {
  Commands c;
  EXPECT_EQ(c.call("auth_initialize").json, kLoggedOut);
  EXPECT_TRUE(c.h.cloud->requests().empty());
  // A blank entry counts as none.
  c.h.keyring->put(kCredentialService, kCredentialAccount, " \t ");
  EXPECT_EQ(c.call("auth_initialize").json, kLoggedOut);
  EXPECT_TRUE(c.h.cloud->requests().empty());
}

// Each row signs in, drops the session, scripts the refresh answer and then checks the reply
// together with the stored token. The token may go only in the rows that end signed out; the
// others must keep the very same one.
TEST(AccountCommands, InitializeClassifiesAFailedRefresh) {
  struct Case {
    const char* name;
    fake_cloud::Handler refresh;
    const char* outcome;  // "loggedOut", "offline", "error"
    bool token_kept;
  };
  // Some rows differ in one detail. A 403 of kind `unauthorized` signs out, while a 400 of kind
  // `Unauthorized` is an error that keeps the token. A 503 means offline when its body is a JSON
  // error, and an error when it is an HTML page.
  const Case cases[] = {
      {"401", [](fake_cloud::Exchange& e) { e.send(Reply::error(401, "expired", "登录已过期。")); }, "loggedOut",
       false},
      {"403 unauthorized",
       [](fake_cloud::Exchange& e) { e.send(Reply::error(403, "revoked", "已撤销。", "unauthorized")); }, "loggedOut",
       false},
      {"400 Unauthorized",
       [](fake_cloud::Exchange& e) { e.send(Reply::error(400, "bad", "请求错误。", "Unauthorized")); }, "error", true},
      {"429", [](fake_cloud::Exchange& e) { e.send(Reply::error(429, "slow", "请求过于频繁。")); }, "offline", true},
      {"503", [](fake_cloud::Exchange& e) { e.send(Reply::html_page(503)); }, "error", true},
      {"503 JSON", [](fake_cloud::Exchange& e) { e.send(Reply::error(503, "down", "服务维护中。")); }, "offline", true},
      {"not JSON 200", [](fake_cloud::Exchange& e) { e.send(Reply::text(200, "text/plain", "ok")); }, "error", true},
      {"time-out", fake_cloud::script::delayed(10s, Reply::json(200, json::object())), "offline", true},
      {"connection dropped", fake_cloud::script::drop_connection(), "offline", true},
  };
  for (const auto& k : cases) {
    // A new set for each row, so no stored token or scripted answer carries over to the next one.
    Commands c;
    c.h.sign_in();
    c.h.manager->reset();  // a restart: the stored token only
    // Kept for the last check, which asks for this same token and not merely for some token.
    const auto stored = c.h.stored();
    if (std::string(k.name) == "time-out") {
      // A client that gives up quickly.
      auto quick = testing::client_for(c.h.cloud->base_url(), [](CloudClientSettings& s) { s.json_timeout = 300ms; });
      // The second manager shares the harness's keyring, so it finds the token that h.manager
      // stored. Its client gives up after 300 ms, long before the scripted answer is due at 10 s.
      AuthManager::Parts parts{quick, std::make_shared<RefreshTokenStore>(c.h.keyring, testing::run_detached), {},
                               "0.1.0"};
      c.app = c.handle_for(AuthManager::create_with(std::move(parts)));
    }
    c.h.cloud->on("POST", "/auth/refresh", k.refresh);
    auto reply = c.call("auth_initialize");
    if (std::string(k.outcome) == "error") {
      EXPECT_EQ(reply.kind, CommandReply::Kind::error) << k.name << " " << reply.json;
    } else {
      ASSERT_EQ(reply.kind, CommandReply::Kind::json) << k.name << " " << reply.json;
      auto snapshot = json::parse(reply.json);
      EXPECT_EQ(snapshot["status"], k.outcome) << k.name;
      if (std::string(k.outcome) == "offline") {
        // Offline must come with its reason, which the page reads from this member.
        EXPECT_TRUE(snapshot["accountSyncError"].is_string()) << k.name;
      } else {
        EXPECT_EQ(reply.json, kLoggedOut) << k.name;
      }
    }
    EXPECT_EQ(c.h.stored().has_value(), k.token_kept) << k.name;
    if (k.token_kept) EXPECT_EQ(c.h.stored(), stored) << k.name;
  }
}

// The device is known after a sign-in but not after a restore: user, membership and quota are read
// again, while the device stays null.
TEST(AccountCommands, InitializeWithAStoredTokenRestoresTheAccountWithoutTheDevice) {
  Commands c;
  c.h.sign_in();
  c.h.manager->reset();
  auto snapshot = c.value("auth_initialize");
  EXPECT_EQ(snapshot["status"], "authenticated");
  EXPECT_EQ(snapshot["user"]["id"], "user_a");
  EXPECT_TRUE(snapshot["device"].is_null());
  EXPECT_TRUE(snapshot["membership"].is_object());
  EXPECT_TRUE(snapshot["quota"].is_object());
  EXPECT_EQ(c.h.accounts->calls("/auth/refresh"), 1u);
  // Already signed in: nothing is sent again.
  c.h.cloud->clear_requests();
  EXPECT_EQ(c.value("auth_initialize"), snapshot);
  EXPECT_TRUE(c.h.cloud->requests().empty());
}

TEST(AccountCommands, InitializeFailsWhenTheStoreCannotBeReadOrTheRefusedTokenCannotBeDeleted) {
  {
    Commands c;
    // A store that fails must not be taken for an empty one, which would be answered as signed
    // out.
    c.h.keyring->fail_next(InMemoryCredentialBackend::Op::install);
    auto error = c.error("auth_initialize");
    EXPECT_EQ(error["code"], "credential_store_error");
    EXPECT_EQ(error["message"], "无法访问系统安全凭据存储，请确认系统钥匙串可用后重试。");
  }
  {
    Commands c;
    c.h.sign_in();
    c.h.manager->reset();
    c.h.accounts->fail_next("/auth/refresh", 1, Reply::error(401, "expired", "登录已过期。"));
    // The refresh's own delete and then the command's both fail.
    c.h.keyring->fail_next(InMemoryCredentialBackend::Op::remove, 2);
    auto error = c.error("auth_initialize");
    EXPECT_EQ(error["code"], "credential_store_error");
    // The refused token is still in the store, yet the state reads as signed out: the error leaves
    // no half-restored session behind.
    EXPECT_EQ(c.call("auth_get_state").json, kLoggedOut);
  }
}

TEST(AccountCommands, OfflineIsLeftByTheNextSuccessfulRefresh) {
  Commands c;
  c.h.sign_in();
  c.h.manager->reset();
  // Just one refresh fails. The one that auth_refresh_account asks for then succeeds with the
  // token that the offline state kept.
  c.h.accounts->fail_next("/auth/refresh", 1, Reply::error(503, "down", "服务维护中。"));
  auto offline = c.value("auth_initialize");
  EXPECT_EQ(offline["status"], "offline");
  EXPECT_EQ(offline["accountSyncError"], "服务维护中。");
  auto back = c.value("auth_refresh_account");
  EXPECT_EQ(back["status"], "authenticated");
  EXPECT_TRUE(back["accountSyncError"].is_null());
}

// Compares raw body text instead of parsed JSON, so member order and spaces count.
TEST(AccountCommands, SignInBodiesAreSentByteForByte) {
  struct Case {
    std::string command;
    std::string request;
    std::string path;
    std::string body;
  };
  Commands c;
  // Makes the phone known, so that the SMS row ends in a session and not in a request to register.
  c.h.accounts->add_user({"13900000009", "x", "user_c", "", "member", "free", "active"});
  // The phone is wrapped in an ideographic space, a plain space and a tab, and the trimming must
  // remove all three.
  auto sent = c.value("auth_send_sms_code", R"({"request":{"phone":"\u3000 13900000009\t"}})");
  ASSERT_TRUE(sent["devCode"].is_string());
  const std::string code = sent["devCode"];
  // The requests carry stray spaces on purpose: they vanish from the phone and the code but stay
  // in the passwords and the registration token. The SMS code is made at run time by the fake, so
  // its row is pieced together around it.
  const Case cases[] = {
      {"auth_login_password", R"({"phone":" 13800000001\n","password":"  pass word A "})", "/auth/phone-password/login",
       R"({"phone":"13800000001","password":"  pass word A ","deviceName":"Vrel Office","platform":"windows","appVersion":"0.1.0"})"},
      {"auth_login_sms", R"({"phone":"13900000009","code":")" + code + R"( "})", "/auth/sms-code/login",
       R"({"phone":"13900000009","code":")" + code +
           R"(","deviceName":"Vrel Office","platform":"windows","appVersion":"0.1.0"})"},
      {"auth_complete_sms_registration",
       R"({"phone":" 1","registrationToken":" t ","password":" p","confirmPassword":"q "})", "/auth/sms-code/register",
       R"({"phone":"1","registrationToken":" t ","password":" p","confirmPassword":"q ","deviceName":"Vrel Office","platform":"windows","appVersion":"0.1.0"})"},
  };
  // Read before the loop below adds requests; at this point the code request is still the last.
  auto send_request = c.h.cloud->requests().back();
  EXPECT_EQ(send_request.body, R"({"phone":"13900000009"})");
  for (const auto& k : cases) {
    c.call(k.command, R"({"request":)" + k.request + "}");
    auto request = c.h.cloud->last_request();
    // The last request may be an account read; find the sign-in itself.
    std::optional<fake_cloud::Request> sign_in;
    for (const auto& r : c.h.cloud->requests())
      if (r.path == k.path) sign_in = r;
    ASSERT_TRUE(sign_in) << k.command;
    EXPECT_EQ(sign_in->body, k.body) << k.command;
    // Sign-in requests carry no token, even when an earlier row has left a session behind.
    EXPECT_FALSE(sign_in->header("Authorization")) << k.command;
  }
}

TEST(AccountCommands, PasswordSignInStoresTheSessionAndReadsTheAccount) {
  Commands c;
  auto snapshot = c.value("auth_login_password", c.password_login_body());
  EXPECT_EQ(snapshot["status"], "authenticated");
  EXPECT_EQ(snapshot["user"]["id"], "user_a");
  EXPECT_EQ(snapshot["device"]["deviceName"], "Vrel Office");
  // Dumped to text because 40 and 40.0 compare equal as numbers; the page must receive the
  // fraction form.
  EXPECT_EQ(snapshot["quota"]["usedPercent"].dump(), "40.0");
  // Asks the fake whether the stored text is a refresh token it accepts, not just whether
  // something was stored.
  EXPECT_TRUE(c.h.accounts->is_live_refresh_token(*c.h.stored()));

  auto wrong = c.error("auth_login_password", c.password_login_body(kPhoneA, "wrong"));
  EXPECT_EQ(wrong["message"], "手机号或密码错误。");
  EXPECT_EQ(c.value("auth_get_state"), snapshot) << "a failed sign-in changes nothing";
}

TEST(AccountCommands, SmsSignInOfAnUnknownPhoneAsksForRegistrationAndChangesNothing) {
  Commands c;
  // Signs in as somebody else first, so that there is a session and a token the SMS answer could
  // wrongly replace.
  c.value("auth_login_password", c.password_login_body());
  const auto stored = c.h.stored();
  const auto before = c.value("auth_get_state");
  auto sent = c.value("auth_send_sms_code", R"({"request":{"phone":"13912345678"}})");
  auto answer = c.value("auth_login_sms", json{{"request", {{"phone", "13912345678"}, {"code", sent["devCode"]}}}}.dump());
  ASSERT_EQ(answer["kind"], "registrationRequired");
  EXPECT_EQ(c.value("auth_get_state"), before);
  EXPECT_EQ(c.h.stored(), stored);

  // The registration token from the answer above links the two steps; without it the phone and
  // password alone would not continue that sign-in.
  auto registered = c.value(
      "auth_complete_sms_registration",
      json{{"request",
            {{"phone", "13912345678"},
             {"registrationToken", answer["registration"]["registrationToken"]},
             {"password", "new-pass"},
             {"confirmPassword", "new-pass"}}}}
          .dump());
  EXPECT_EQ(registered["status"], "authenticated");
  EXPECT_EQ(registered["user"]["phone"], "13912345678");
  EXPECT_NE(c.h.stored(), stored) << "the new account's token replaced the old one";
}

// `ok: false` is data for the page and not a failed command, and a missing development code must
// arrive as null.
TEST(AccountCommands, SendCodeAnswersOkFalseAsASuccess) {
  Commands c;
  c.h.accounts->set_send_ok(false);
  c.h.accounts->set_dev_code(false);
  auto sent = c.value("auth_send_sms_code", R"({"request":{"phone":"13912345678"}})");
  EXPECT_EQ(sent["ok"], false);
  EXPECT_TRUE(sent["devCode"].is_null());
  EXPECT_EQ(c.call("auth_get_state").json, kLoggedOut);
}

TEST(AccountCommands, AnUnusableSignInAnswerLeavesThePreviousSignIn) {
  Commands c;
  c.value("auth_login_password", c.password_login_body());
  const auto stored = c.h.stored();
  // The next session has a lifetime of zero seconds. It has to be refused before it is stored, or
  // it would overwrite the working token of the first sign-in.
  c.h.accounts->set_expires_in(0);
  auto error = c.error("auth_login_password", c.password_login_body());
  EXPECT_EQ(error["message"], "Vrel Cloud 返回了无效的登录凭据，未保存本次登录。");
  EXPECT_EQ(c.h.stored(), stored);
  EXPECT_EQ(c.value("auth_get_state")["status"], "authenticated");
}

TEST(AccountCommands, LogoutDeletesTheTokenUnlessTheStoreFails) {
  Commands c;
  c.value("auth_login_password", c.password_login_body());
  // One deletion fails, so the first logout reports the error and the second goes through.
  c.h.keyring->fail_next(InMemoryCredentialBackend::Op::remove);
  auto error = c.error("auth_logout");
  EXPECT_EQ(error["code"], "credential_store_error");
  // Session and stored token have to stay together: a sign-out that could not delete the token
  // does not forget the session either.
  EXPECT_EQ(c.value("auth_get_state")["status"], "authenticated");
  EXPECT_TRUE(c.h.stored());

  EXPECT_EQ(c.call("auth_logout").json, kLoggedOut);
  EXPECT_FALSE(c.h.stored());
  EXPECT_EQ(c.call("auth_logout").json, kLoggedOut) << "signing out twice is fine";
  auto refresh = c.error("auth_refresh_account");
  EXPECT_EQ(refresh["code"], "account_login_required");
}

// Forces one overlap: the refresh request reaches the fake, the logout starts and waits inside the
// deletion, the refresh command answers, the deletion goes on, and the logout ends. The late
// refresh must not bring the session back.
TEST(AccountCommands, ARefreshThatEndsDuringASignOutIsNotSignedInAndSendsNoAuthorisedCall) {
  Commands c;
  c.value("auth_login_password", c.password_login_body());
  // The held token is stale, so the account refresh asks for a new one;
  // the service takes its time to answer.
  c.h.advance(3600s);
  c.h.accounts->set_refresh_delay(1500ms);
  std::promise<void> refreshed;
  // Shared, because the hook below captures it by copy, which a plain future does not allow.
  std::shared_future<void> refresh_answered = refreshed.get_future().share();
  // Deleting the stored token is slow: it ends only after the account
  // refresh has answered.
  c.h.keyring->before_next(InMemoryCredentialBackend::Op::remove,
                           [refresh_answered] { (void)refresh_answered.wait_for(30s); });
  auto refresh = std::async(std::launch::async, [&] {
    auto reply = c.call("auth_refresh_account");
    // Set after the command has replied, which lets the waiting deletion proceed.
    refreshed.set_value();
    return reply;
  });
  // Waits until the fake has counted the refresh. Its answer takes 1.5 s, which leaves time for
  // the logout to begin before it arrives.
  ASSERT_TRUE(fake_cloud::FakeCloud::wait_until([&] { return c.h.accounts->calls("/auth/refresh") == 1; }, 10s));
  // Marks the place in the request log after which the loop below looks for calls that still carry
  // the old user's token.
  const std::size_t asked_at = c.h.cloud->requests().size();
  EXPECT_EQ(c.call("auth_logout").json, kLoggedOut);
  const CommandReply refreshed_reply = refresh.get();
  // The reply may be a snapshot or the login error, depending on how far the refresh got. Both
  // pass, as long as nobody is reported as signed in.
  if (refreshed_reply.kind == CommandReply::Kind::json)
    EXPECT_NE(json::parse(refreshed_reply.json)["status"], "authenticated") << refreshed_reply.json;
  else
    EXPECT_EQ(json::parse(refreshed_reply.json)["code"], "account_login_required") << refreshed_reply.json;
  const auto requests = c.h.cloud->requests();
  for (std::size_t i = asked_at; i < requests.size(); ++i)
    EXPECT_FALSE(requests[i].header("authorization")) << requests[i].method << " " << requests[i].path
                                                      << " was sent for the signed-out user";
  EXPECT_EQ(c.call("auth_get_state").json, kLoggedOut);
  EXPECT_FALSE(c.h.stored());
}

TEST(AccountCommands, ArgumentErrorsNameTheKeyButNeverEchoAValue) {
  Commands c;
  auto missing = c.call("auth_login_password", R"({"request":{"phone":"13800000001"}})");
  ASSERT_EQ(missing.kind, CommandReply::Kind::error);
  // Argument errors are a bare JSON string, not an object with a `code` as cloud errors are.
  const std::string text = json::parse(missing.json).get<std::string>();
  EXPECT_NE(text.find("`password`"), std::string::npos) << text;
  EXPECT_NE(text.find("auth_login_password"), std::string::npos) << text;

  // Both values are easy to find in a text: neither the mistyped password nor the well-formed
  // phone beside it may turn up in the message.
  auto mistyped = c.call("auth_login_password", R"({"request":{"phone":"secret-phone","password":["hunter2"]}})");
  ASSERT_EQ(mistyped.kind, CommandReply::Kind::error);
  EXPECT_EQ(mistyped.json.find("hunter2"), std::string::npos) << mistyped.json;
  EXPECT_EQ(mistyped.json.find("secret-phone"), std::string::npos) << mistyped.json;
  // Both calls were refused while their arguments were being read, before a request could be made.
  EXPECT_TRUE(c.h.cloud->requests().empty());
}

}  // namespace
}  // namespace vrel::cloud
