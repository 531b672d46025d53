/*
 * Drives a real AuthManager against a scripted cloud service and an in-memory keyring, checking
 * the answers, the requests sent and the token left in the store. Time is moved by hand through
 * the harness, so expiry cases need no waiting. Failures are queued on the service or keyring
 * ahead of the call that should meet them. The overlap tests delay a reply by 400 ms, start the
 * slow call on a second thread, wait until its request has arrived and only then sign in or out,
 * so the two operations really overlap.
 */
#include "cloud/auth/auth_manager.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <thread>
#include <vector>

#include "testing/auth_support.hpp"

namespace vrel::cloud {
namespace {

using namespace std::chrono_literals;
using fake_cloud::Reply;
using testing::AccountHarness;
using testing::kPasswordB;
using testing::kPhoneB;

CloudTokenPair pair(std::string access, std::string refresh, std::uint64_t expires_in, std::string type) {
  return {std::move(access), std::move(refresh), expires_in, std::move(type)};
}

TEST(ValidateTokenPair, AcceptsOnlyUsablePairs) {
  struct Case {
    CloudTokenPair pair;
    bool valid;
  };
  // The NUL row gives its length, since a plain literal would end at the NUL and leave the valid
  // token "a". The U+3000 and U+00A0 rows show that blank covers Unicode spaces. At the size limit
  // 8192 bytes pass and 8193 do not.
  const Case cases[] = {
      {pair("at", "rt", 3600, "Bearer"), true},
      {pair("at", "rt", 1, "bearer"), true},
      {pair("at", "rt", 1, "BEARER"), true},
      {pair(" at ", " rt ", 1, "bEaReR"), true},
      {pair("at", "rt", 0, "Bearer"), false},
      {pair("at", "rt", 1, "Bearer "), false},
      {pair("at", "rt", 1, " Bearer"), false},
      {pair("at", "rt", 1, "Basic"), false},
      {pair("at", "rt", 1, ""), false},
      {pair("", "rt", 1, "Bearer"), false},
      {pair(" \t\u3000", "rt", 1, "Bearer"), false},
      {pair("at", "\u00a0", 1, "Bearer"), false},
      {pair(std::string("a\0t", 3), "rt", 1, "Bearer"), false},
      {pair("at", "r\x1ft", 1, "Bearer"), false},
      {pair("at\x7f", "rt", 1, "Bearer"), false},
      {pair("at", "rt\n", 1, "Bearer"), false},
      // Tokens end up in every request's headers and in the store: 8 KiB at most.
      {pair(std::string(8192, 'a'), std::string(8192, 'r'), 1, "Bearer"), true},
      {pair(std::string(8193, 'a'), "rt", 1, "Bearer"), false},
      {pair("at", std::string(8193, 'r'), 1, "Bearer"), false},
      {pair(std::string(900'000, 'a'), "rt", 1, "Bearer"), false},
  };
  for (const auto& c : cases) {
    auto checked = validate_token_pair(c.pair);
    EXPECT_EQ(checked.has_value(), c.valid) << c.pair.access_token.substr(0, 20) << "/" << c.pair.token_type;
    if (!checked) {
      EXPECT_EQ(checked.error().code, "cloud_protocol_error");
      EXPECT_EQ(checked.error().message, "Vrel Cloud 返回了无效的登录凭据，未保存本次登录。");
    }
  }
}

TEST(AuthManager, ATokenIsServedFromMemoryOnlyWhileMoreThan120SecondsRemain) {
  AccountHarness h;
  h.sign_in();
  // Sign-in gave 3600 s, so 121 s remain: just above the margin, and the token comes from memory.
  h.advance(3600s - 121s);
  ASSERT_TRUE(h.manager->access_token(false));
  EXPECT_EQ(h.accounts->calls("/auth/refresh"), 0u);
  h.advance(1s);  // exactly 120 s left
  ASSERT_TRUE(h.manager->access_token(false));
  EXPECT_EQ(h.accounts->calls("/auth/refresh"), 1u);
}

TEST(AuthManager, AnExpiryBeyondTheClockIsCutAndServedFromMemory) {
  AccountHarness h;
  // The manager cuts this value to ten years. Five years later about five remain, far over 120 s;
  // cast uncut, it would have become -1 s and forced a refresh.
  h.accounts->set_expires_in(std::numeric_limits<std::uint64_t>::max());
  h.sign_in();
  h.advance(std::chrono::hours(24 * 365 * 5));
  auto token = h.manager->access_token(false);
  ASSERT_TRUE(token);
  EXPECT_EQ(h.accounts->calls("/auth/refresh"), 0u);
}

std::vector<std::string> concurrent_tokens(AuthManager& manager, bool force, int count) {
  // Sized up front so each thread writes its own element without a lock; the joins make the writes
  // visible to the reader. A failure is stored as text starting with "error", which callers can
  // test for.
  std::vector<std::string> tokens(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i)
    threads.emplace_back([&, i] {
      auto token = manager.access_token(force);
      tokens[i] = token ? *token : "error: " + token.error().message;
    });
  for (auto& thread : threads) thread.join();
  return tokens;
}

TEST(AuthManager, ConcurrentCallersShareOneRefreshWhenTheNewTokenLastsLongEnough) {
  struct Case {
    int expires_in;
    std::size_t refreshes;
  };
  // With 3600 s the first caller refreshes and the other nine find its token when their turn
  // comes. With 120 s a new token is never above the margin, so all ten refresh.
  for (const Case c : {Case{3600, 1}, Case{120, 10}}) {
    AccountHarness h;
    h.accounts->set_expires_in(c.expires_in);
    h.sign_in();
    h.manager->reset();  // the stored token stays; no access token is held
    auto tokens = concurrent_tokens(*h.manager, false, 10);
    EXPECT_EQ(h.accounts->calls("/auth/refresh"), c.refreshes) << c.expires_in;
    std::set<std::string> distinct(tokens.begin(), tokens.end());
    EXPECT_EQ(distinct.size(), c.refreshes) << c.expires_in;
    for (const auto& token : tokens) EXPECT_FALSE(token.starts_with("error")) << token;
    // Every rotation was stored: the keyring holds the one token still live.
    ASSERT_EQ(h.accounts->live_refresh_tokens().size(), 1u);
    EXPECT_EQ(h.stored(), h.accounts->live_refresh_tokens()[0]);
  }
}

TEST(AuthManager, ForcedCallsEachRotateInTurn) {
  AccountHarness h;
  h.sign_in();
  const auto first_stored = h.stored();
  // Force skips both looks at memory, so each call goes to the service. The refresh lock puts them
  // in line, and the second sends what the first saved.
  auto tokens = concurrent_tokens(*h.manager, true, 2);
  EXPECT_NE(tokens[0], tokens[1]);
  auto received = h.accounts->refresh_tokens_received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], first_stored);
  // The second refresh sent the token the first one stored.
  EXPECT_TRUE(h.accounts->is_live_refresh_token(*h.stored()));
  EXPECT_NE(received[1], received[0]);
  EXPECT_FALSE(h.accounts->is_live_refresh_token(received[1]));
}

TEST(AuthManager, ARefusedRefreshEmptiesTheStoreAndSignsOut) {
  struct Case {
    const char* name;
    Reply refusal;
    bool delete_fails;
    bool signs_out;
  };
  // A 403 ends the login only with the kind "unauthorized"; a 400 does not, even with
  // "Unauthorized".
  const Case cases[] = {
      {"401", Reply::error(401, "token_expired", "登录已过期。"), false, true},
      {"403 unauthorized", Reply::error(403, "revoked", "设备已移除。", "unauthorized"), false, true},
      {"401, delete fails", Reply::error(401, "token_expired", "登录已过期。"), true, true},
      {"403 other kind", Reply::error(403, "forbidden", "无权使用。", "forbidden"), false, false},
      {"400 Unauthorized", Reply::error(400, "bad", "请求错误。", "Unauthorized"), false, false},
  };
  for (const auto& c : cases) {
    AccountHarness h;
    h.sign_in();
    const auto before = h.stored();
    h.accounts->fail_next("/auth/refresh", 1, c.refusal);
    if (c.delete_fails) h.keyring->fail_next(InMemoryCredentialBackend::Op::remove);
    // Forced, because the token from sign-in is still fresh and would be served without meeting
    // the queued refusal.
    auto token = h.manager->access_token(true);
    ASSERT_FALSE(token) << c.name;
    // The refusal itself is the answer, not the store's error.
    EXPECT_EQ(token.error().status, c.refusal.status) << c.name;
    if (c.signs_out) {
      EXPECT_EQ(h.manager->status(), AuthStatus::logged_out) << c.name;
      EXPECT_FALSE(h.manager->snapshot().user) << c.name;
      EXPECT_EQ(h.stored().has_value(), c.delete_fails) << c.name;
    } else {
      EXPECT_EQ(h.manager->status(), AuthStatus::authenticated) << c.name;
      EXPECT_EQ(h.stored(), before) << c.name;
    }
  }
}

TEST(AuthManager, NoStoredTokenNeedsALoginAndSendsNothing) {
  AccountHarness h;
  auto token = h.manager->access_token(false);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), CloudError::login_required());
  EXPECT_EQ(h.cloud->requests().size(), 0u);
}

TEST(AuthManager, AnUnusableRefreshAnswerChangesNothing) {
  struct Case {
    const char* name;
    void (*knob)(fake_cloud::AccountService&);
  };
  // 3600.0 is refused for its written form, since a plain 3600 is accepted.
  const Case cases[] = {
      {"expiresIn 0", [](fake_cloud::AccountService& s) { s.set_expires_in(0); }},
      {"expiresIn 3600.0", [](fake_cloud::AccountService& s) { s.set_expires_in(3600.0); }},
      {"tokenType Basic", [](fake_cloud::AccountService& s) { s.set_token_type("Basic"); }},
      {"blank tokens", [](fake_cloud::AccountService& s) { s.set_blank_tokens(true); }},
  };
  for (const auto& c : cases) {
    AccountHarness h;
    h.sign_in();
    const auto before = h.stored();
    // Turned only after the sign-in, which needs a usable pair itself. The refresh then fails
    // before the save, so store and memory keep the old tokens.
    c.knob(*h.accounts);
    auto token = h.manager->access_token(true);
    ASSERT_FALSE(token) << c.name;
    EXPECT_EQ(token.error().code, "cloud_protocol_error") << c.name;
    EXPECT_EQ(h.stored(), before) << c.name;
    EXPECT_EQ(h.manager->status(), AuthStatus::authenticated) << c.name;
  }
}

TEST(AuthManager, LoadAccountKeepsWhatItCouldNotRead) {
  AccountHarness h;
  h.sign_in();
  auto full = h.manager->load_account();
  ASSERT_TRUE(full.membership && full.quota && full.user);
  EXPECT_FALSE(full.account_sync_error);
  EXPECT_EQ(full.user->plan, "free");

  // User and plans still succeed here, so only membership falls back to the value of the first
  // load.
  h.accounts->fail_next("/billing/membership", 1, Reply::error(503, "busy", "会员服务暂不可用。"));
  auto partial = h.manager->load_account();
  EXPECT_EQ(partial.status, AuthStatus::authenticated);
  EXPECT_EQ(partial.account_sync_error, "会员服务暂不可用。");
  EXPECT_EQ(partial.membership, full.membership);  // kept from before
  EXPECT_TRUE(partial.user && partial.quota);

  h.accounts->fail_next("/auth/me", 1, Reply::error(500, "a", "用户服务出错。"));
  h.accounts->fail_next("/billing/membership", 1, Reply::error(500, "b", "会员服务出错。"));
  h.accounts->fail_next("/billing/plans", 1, Reply::error(500, "c", "套餐服务出错。"));
  auto none = h.manager->load_account();
  EXPECT_EQ(none.account_sync_error, "用户服务出错。");
  EXPECT_EQ(none.user, full.user);
}

TEST(AuthManager, PlansWithoutAUserKeepTheQuotaAndDropThePlan) {
  AccountHarness h;
  h.sign_in();
  // A restored session holds no user until /auth/me answers.
  h.manager->reset();
  // Brings back an access token from the stored refresh token but no user, so the plan read below
  // has no user to go into, while the quota stands alone.
  ASSERT_TRUE(h.manager->access_token(true));
  h.accounts->fail_next("/auth/me", 1, Reply::error(500, "a", "用户服务出错。"));
  auto snapshot = h.manager->load_account();
  EXPECT_FALSE(snapshot.user);
  EXPECT_TRUE(snapshot.quota);
  EXPECT_EQ(snapshot.account_sync_error, "用户服务出错。");
}

TEST(AuthManager, ARefusedReadIsRepeatedOnceAfterOneForcedRefresh) {
  {
    AccountHarness h;
    h.sign_in();
    // The first /auth/me is refused, one forced refresh follows and the repeat succeeds.
    // Membership then uses the new token at once, hence its single call.
    h.accounts->reject_access_token_once();
    auto snapshot = h.manager->load_account();
    EXPECT_FALSE(snapshot.account_sync_error);
    EXPECT_EQ(h.accounts->calls("/auth/me"), 2u);
    EXPECT_EQ(h.accounts->calls("/auth/refresh"), 1u);
    EXPECT_EQ(h.accounts->calls("/billing/membership"), 1u);
  }
  {
    AccountHarness h;
    h.sign_in();
    // Here the repeat is refused as well. A refused read does not end the session, as a refused
    // refresh would, so it stays authenticated and the read's message is shown.
    h.accounts->fail_next("/auth/me", 2, Reply::error(401, "token_invalid", "令牌无效。"));
    auto snapshot = h.manager->load_account();
    EXPECT_EQ(snapshot.account_sync_error, "令牌无效。");
    EXPECT_EQ(h.accounts->calls("/auth/me"), 2u);
    EXPECT_EQ(h.accounts->calls("/auth/refresh"), 1u);
    EXPECT_EQ(snapshot.status, AuthStatus::authenticated);
  }
}

TEST(AuthManager, ASignOutDuringASlowRefreshEndsSignedOut) {
  AccountHarness h;
  h.sign_in();
  h.accounts->set_refresh_delay(400ms);
  std::thread refresher([&] { (void)h.manager->access_token(true); });
  // Once the request has arrived, the refresher holds the refresh lock. The sign-out marks itself
  // first, then waits, so the late answer is saved to the store but kept out of memory, and the
  // delete removes it.
  ASSERT_TRUE(fake_cloud::FakeCloud::wait_until([&] { return h.accounts->calls("/auth/refresh") == 1; }, 5s));
  ASSERT_TRUE(h.manager->sign_out());
  refresher.join();
  EXPECT_EQ(h.manager->status(), AuthStatus::logged_out);
  EXPECT_FALSE(h.stored());
  EXPECT_FALSE(h.manager->access_token(false));
}

TEST(AuthManager, ASignInAsBDuringAsSlowRefreshEndsAsBWithBsToken) {
  AccountHarness h;
  h.sign_in();
  h.accounts->set_refresh_delay(400ms);
  std::thread refresher([&] { (void)h.manager->access_token(true); });
  ASSERT_TRUE(fake_cloud::FakeCloud::wait_until([&] { return h.accounts->calls("/auth/refresh") == 1; }, 5s));
  auto b = h.sign_in_answer(kPhoneB, kPasswordB);
  const std::string b_refresh = b.tokens.refresh_token;
  // Waits for A's refresh, which still saves and publishes its own tokens; B's then replace both.
  // In the other order A's refresh token would end up in the store.
  ASSERT_TRUE(h.manager->store_session(std::move(b)));
  refresher.join();
  auto snapshot = h.manager->snapshot();
  ASSERT_TRUE(snapshot.user);
  EXPECT_EQ(snapshot.user->id, "user_b");
  EXPECT_EQ(h.stored(), b_refresh);
  // The load that follows reads B's account with B's token.
  EXPECT_EQ(h.manager->load_account().user->id, "user_b");
}

TEST(AuthManager, AnAccountLoadOverlappedByASignOutMergesNothing) {
  AccountHarness h;
  h.sign_in();
  // Names an account, so a wrongly merged read would show up as a user.
  const nlohmann::json user_a = {{"user",
                                  {{"id", "user_a"},
                                   {"role", "member"},
                                   {"plan", "free"},
                                   {"billingStatus", "active"}}}};
  h.cloud->on("GET", "/auth/me", fake_cloud::script::delayed(400ms, Reply::json(200, user_a)));
  AuthSnapshot loaded;
  std::thread loader([&] { loaded = h.manager->load_account(); });
  ASSERT_TRUE(fake_cloud::FakeCloud::wait_until(
      [&] {
        for (const auto& r : h.cloud->requests())
          if (r.path == "/auth/me") return true;
        return false;
      },
      5s));
  // Raises the generation while /auth/me is still being answered, so the load discards what it
  // read and returns the snapshot of the moment.
  ASSERT_TRUE(h.manager->sign_out());
  loader.join();
  // The reads belonged to the session that ended: the signed-out state stays empty.
  auto now = h.manager->snapshot();
  EXPECT_EQ(now.status, AuthStatus::logged_out);
  EXPECT_FALSE(now.user);
  EXPECT_FALSE(now.quota);
  EXPECT_FALSE(loaded.user);
}

TEST(AuthManager, ALoadWhoseOwnForcedRefreshIsRefusedAnswersSignedOutWithTheRefusal) {
  AccountHarness h;
  h.sign_in();
  // Queues a chain: the refused read forces a refresh, the refused refresh deletes the stored
  // token and resets the session, and the load keeps only that refusal's message.
  h.accounts->fail_next("/auth/me", 1, Reply::error(401, "token_invalid", "令牌无效。"));
  h.accounts->fail_next("/auth/refresh", 1, Reply::error(401, "token_expired", "登录已过期。"));
  auto snapshot = h.manager->load_account();
  EXPECT_EQ(snapshot.status, AuthStatus::logged_out);
  EXPECT_EQ(snapshot.account_sync_error, "登录已过期。");
  EXPECT_FALSE(snapshot.user);
  EXPECT_FALSE(snapshot.quota);
  EXPECT_EQ(h.manager->snapshot().account_sync_error, "登录已过期。");
  EXPECT_FALSE(h.stored());
  // The later reads needed a login and sent nothing.
  EXPECT_EQ(h.accounts->calls("/billing/membership"), 0u);
  EXPECT_EQ(h.accounts->calls("/billing/plans"), 0u);
}

TEST(AuthManager, ASignOutWithAFailingStoreKeepsTheSession) {
  AccountHarness h;
  h.sign_in();
  h.keyring->fail_next(InMemoryCredentialBackend::Op::remove);
  auto signed_out = h.manager->sign_out();
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().code, "credential_store_error");
  // The pending count was lowered but the reset skipped, so the untouched session shows again.
  EXPECT_EQ(h.manager->status(), AuthStatus::authenticated);
  EXPECT_TRUE(h.stored());
}

}  // namespace
}  // namespace vrel::cloud
