/*
 * Pins down how strictly the account readers accept JSON and the exact text the writers produce.
 * The reading tests parse small literals, many of them in tables that pair a body with the
 * expected outcome, and print the body when a case fails. The writing tests compare whole dumps,
 * so a renamed, moved or dropped key shows up as a difference. The sample user and tokens are
 * shared by several tests, so changing them alters more than one expectation.
 */
#include "cloud/auth/account_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vrel::cloud {
namespace {

using nlohmann::json;

// Email is null while organizationId and membershipExpiresAt are left out, so both ways of being
// absent are exercised wherever this user is read.
const char* kUser =
    R"({"id":"u1","email":null,"phone":"13800138000","displayName":"张三","role":"member","plan":"free","billingStatus":"active"})";
const char* kTokens = R"({"accessToken":"at","refreshToken":"rt","expiresIn":3600,"tokenType":"Bearer"})";

// Splices the parts together as text. The extra part lands just before the closing brace, so it
// has to begin with its own comma.
std::string session(const std::string& tokens, const std::string& extra = "") {
  return std::string(R"({"user":)") + kUser + R"(,"tokens":)" + tokens + extra + "}";
}

// Covers optional, unknown, missing, null and mistyped members of a session, and the limits of the
// unsigned reader.
TEST(AccountRecords, SessionAnswersReadOnlyWithExactTypes) {
  struct Case {
    std::string body;
    bool reads;
  };
  // 3600.0 and 1e3 have whole values but are parsed as floating point, so they fail.
  // 18446744073709551616 is 2^64 and fails, while the number one below it is the largest that fits
  // and passes.
  const Case cases[] = {
      {session(kTokens), true},
      {session(kTokens, R"(,"device":null)"), true},
      {session(kTokens, R"(,"device":{"id":"d1","deviceName":"Vrel Office"})"), true},
      {session(kTokens, R"(,"note":"extra keys are ignored")"), true},
      {session(R"({"accessToken":"at","refreshToken":"rt","expiresIn":3600.0,"tokenType":"Bearer"})"), false},
      {session(R"({"accessToken":"at","refreshToken":"rt","expiresIn":1e3,"tokenType":"Bearer"})"), false},
      {session(R"({"accessToken":"at","refreshToken":"rt","expiresIn":-1,"tokenType":"Bearer"})"), false},
      {session(R"({"accessToken":"at","refreshToken":"rt","expiresIn":18446744073709551616,"tokenType":"Bearer"})"),
       false},
      {session(R"({"accessToken":"at","refreshToken":"rt","expiresIn":18446744073709551615,"tokenType":"Bearer"})"),
       true},
      {session(R"({"accessToken":"at","refreshToken":"rt","expiresIn":"3600","tokenType":"Bearer"})"), false},
      {session(R"({"accessToken":"at","refreshToken":"rt","tokenType":"Bearer"})"), false},
      {session(R"({"accessToken":null,"refreshToken":"rt","expiresIn":1,"tokenType":"Bearer"})"), false},
      // An optional field of the wrong type fails the whole record.
      {session(kTokens, R"(,"device":{"id":"d1","deviceName":5})"), false},
      {R"({"user":{"id":"u1","role":"m","plan":"p","billingStatus":"a","email":7},"tokens":)" + std::string(kTokens) +
           "}",
       false},
      {std::string(R"({"user":null,"tokens":)") + kTokens + "}", false},
      {std::string(R"({"tokens":)") + kTokens + "}", false},
      {"{}", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    auto read = read_auth_session_response(json::parse(c.body));
    EXPECT_EQ(read.has_value(), c.reads) << c.body;
  }
}

// Checks both halves of the rule: the message must contain the key and the record, and must not
// contain what was sent.
TEST(AccountRecords, ReaderErrorsNameTheKeyAndTheRecordButNoValue) {
  auto missing = read_password_login_request(json::parse(R"({"phone":"13800138000"})"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("`password`"), std::string::npos) << missing.error();
  EXPECT_NE(missing.error().find("struct PasswordLoginRequest"), std::string::npos) << missing.error();

  // The phone holds a recognisable text and is valid, while the password is a number and causes
  // the fault. Neither the good value nor the bad one may appear in the message.
  auto mistyped = read_password_login_request(json::parse(R"({"phone":"hunter2-secret","password":42})"));
  ASSERT_FALSE(mistyped);
  EXPECT_NE(mistyped.error().find("`password`"), std::string::npos);
  EXPECT_EQ(mistyped.error().find("hunter2"), std::string::npos);
  EXPECT_EQ(mistyped.error().find("42"), std::string::npos);

  // A negative number takes its own branch in as_u64 with its own message, so it is checked apart.
  // The search is for 77 without the sign, which catches the digits in either form.
  auto negative = read_membership_balance(
      json::parse(R"({"planId":"p","planName":"n","remainingSeconds":1,"remainingDays":-77,"active":true})"));
  ASSERT_FALSE(negative);
  EXPECT_NE(negative.error().find("`remainingDays`"), std::string::npos);
  EXPECT_EQ(negative.error().find("77"), std::string::npos);
}

TEST(AccountRecords, MembershipBalancesArePresentAndWhole) {
  // Left without its closing brace, so each case adds its balances, or nothing, and closes the
  // object itself.
  const std::string head = R"({"activePlanId":"p","activePlanName":"n")";
  const std::string good_balance = R"({"planId":"p","planName":"n","remainingSeconds":1,"remainingDays":2,"active":true})";
  struct Case {
    std::string body;
    bool reads;
  };
  // The case with a good balance followed by a bad one shows that a list is not cut down to its
  // valid part. The last case has 1 for active, which does not count as a boolean.
  const Case cases[] = {
      {head + R"(,"balances":[]})", true},
      {head + R"(,"balances":[)" + good_balance + "]}", true},
      {head + "}", false},
      {head + R"(,"balances":null})", false},
      {head + R"(,"balances":{}})", false},
      {head + R"(,"balances":[)" + good_balance +
           R"(,{"planId":"p","planName":"n","remainingSeconds":1,"remainingDays":-1,"active":true}]})",
       false},
      {head + R"(,"balances":[{"planId":"p","planName":"n","remainingSeconds":1,"remainingDays":2,"active":1}]})",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_membership_status(json::parse(c.body)).has_value(), c.reads) << c.body;
}

TEST(AccountRecords, SmsLoginAnswerPrefersTheRegistrationForm) {
  // A fragment without braces and without requiresRegistration, so each case can choose the flag
  // and add further members.
  const std::string registration =
      R"("phone":"13900000000","target":"139****0000","registrationToken":"reg","expiresIn":600)";
  struct Case {
    std::string body;
    int form;  // 0 registration, 1 session, -1 fails
  };
  // The second case shows that a false flag still selects the registration form. The third fits
  // both forms at once and must come out as registration.
  const Case cases[] = {
      {"{\"requiresRegistration\":true," + registration + "}", 0},
      {"{\"requiresRegistration\":false," + registration + "}", 0},
      {"{\"requiresRegistration\":true," + registration + R"(,"user":)" + kUser + R"(,"tokens":)" + kTokens + "}", 0},
      {session(kTokens), 1},
      // Without expiresIn the registration form does not fit, and without
      // tokens neither does the session.
      {R"({"requiresRegistration":true,"phone":"1","target":"t","registrationToken":"r","user":)" +
           std::string(kUser) + "}",
       -1},
      {"{}", -1},
  };
  for (const auto& c : cases) {
    auto read = read_sms_login_server_response(json::parse(c.body));
    // The text is compared in full because it is fixed: the errors of the two inner readers do not
    // show through.
    if (c.form < 0) {
      ASSERT_FALSE(read) << c.body;
      EXPECT_EQ(read.error(), "data did not match any variant of untagged enum SmsLoginServerResponse");
      continue;
    }
    ASSERT_TRUE(read) << c.body << ": " << read.error();
    // The expected numbers are positions in the variant, so swapping its alternatives would break
    // these cases even if reading still worked.
    EXPECT_EQ(static_cast<int>(read->form.index()), c.form) << c.body;
  }
}

// Compares complete dumps, because both the order of the keys and the nulls for absent values are
// part of the format.
TEST(AccountRecords, WrittenRecordsHaveEveryKeyInOrder) {
  EXPECT_EQ(write_auth_snapshot(AuthSnapshot{}).dump(),
            R"({"status":"loggedOut","user":null,"device":null,"membership":null,"quota":null,"accountSyncError":null})");

  // The input keys are in another order than the output, which shows that the writer sets the
  // order. The percentages come in as the integers 60 and 40 and go out as 60.0 and 40.0.
  auto quota = read_billing_quota_snapshot(json::parse(
      R"({"exhausted":false,"remainingPercent":60,"usedPercent":40,"periodEnd":"e","periodStart":"s","planId":"p"})"));
  ASSERT_TRUE(quota) << quota.error();
  EXPECT_EQ(write_billing_quota_snapshot(*quota).dump(),
            R"({"planId":"p","periodStart":"s","periodEnd":"e","openingCredits":null,"courtesyCredits":null,)"
            R"("usedCredits":null,"reservedCredits":null,"remainingCredits":null,"courtesyUsedCredits":null,)"
            R"("courtesyRemainingCredits":null,"spendableCredits":null,"usedPercent":40.0,"remainingPercent":60.0,)"
            R"("exhausted":false,"expiresAt":null})");

  // The shuffled input has false for ok and no devCode: the read succeeds, and the missing code is
  // written as null.
  auto sent = read_verification_send_result(
      json::parse(R"({"target":"138****8000","ok":false,"channel":"sms","expiresIn":300,"resendAfterSeconds":60})"));
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(write_verification_send_result(*sent).dump(),
            R"({"ok":false,"channel":"sms","target":"138****8000","expiresIn":300,"resendAfterSeconds":60,"devCode":null})");

  // organizationId is not in the sample user at all, yet the dump below has it as null, just like
  // the email that was null from the start.
  auto user = read_cloud_user(json::parse(kUser));
  ASSERT_TRUE(user);
  AuthSnapshot snapshot;
  snapshot.status = AuthStatus::authenticated;
  snapshot.user = *user;
  snapshot.device = CloudDevice{"d1", "Vrel Office"};
  snapshot.account_sync_error = "无法连接";
  EXPECT_EQ(write_auth_snapshot(snapshot).dump(),
            R"({"status":"authenticated","user":{"id":"u1","email":null,"phone":"13800138000","displayName":"张三",)"
            R"("role":"member","organizationId":null,"plan":"free","billingStatus":"active","membershipExpiresAt":null},)"
            R"("device":{"id":"d1","deviceName":"Vrel Office"},"membership":null,"quota":null,"accountSyncError":"无法连接"})");

  // Filled by position, so the values must follow the declaration order of the struct's members.
  SmsRegistrationRequired registration{false, "139", "t", "reg", 600};
  EXPECT_EQ(write_sms_login_result(SmsLoginResult{registration}).dump(),
            R"({"kind":"registrationRequired","registration":{"requiresRegistration":false,"phone":"139","target":"t",)"
            R"("registrationToken":"reg","expiresIn":600}})");
  // The 32 characters are exactly the text up to and including the colon after state; the snapshot
  // itself is already checked above.
  EXPECT_EQ(write_sms_login_result(SmsLoginResult{AuthSnapshot{}}).dump().substr(0, 32),
            R"({"kind":"authenticated","state":)");
}

TEST(AccountRecords, RequestBodiesKeepTheirKeyOrder) {
  // This initialisation is what calls to_json. The spaces around the password and the differing
  // confirmation must come through untouched.
  nlohmann::ordered_json body = CloudSmsRegistrationRequest{"p", "t", " pw ", "other", "Vrel Office", "windows", "0.1.0"};
  EXPECT_EQ(body.dump(),
            R"({"phone":"p","registrationToken":"t","password":" pw ","confirmPassword":"other",)"
            R"("deviceName":"Vrel Office","platform":"windows","appVersion":"0.1.0"})");
}

}  // namespace
}  // namespace vrel::cloud
