#pragma once
// Every record that crosses the account commands: what the page sends, what
// the host posts to the account endpoints, what the service answers and what
// the page gets back.
//
// Readers are strict and whole: exact keys, unknown keys ignored, a required
// key present and not null, every value of its exact type (an optional one
// too). A reader's error names the key and "struct <Record>", never a value,
// so a mistyped password is not echoed in an argument error.
//
// Writers give compact JSON with the keys in a fixed order; every key is
// always written, an absent value as null.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace vrel::cloud {

// A reader's error text (only the command layer's argument error shows it).
using RecordError = std::string;
template <class T>
using RecordResult = Result<T, RecordError>;

// --- page requests ---

struct PasswordLoginRequest {
  std::string phone;
  std::string password;
};
struct SmsCodeSendRequest {
  std::string phone;
};
struct SmsCodeLoginRequest {
  std::string phone;
  std::string code;
};
struct SmsRegistrationCompleteRequest {
  std::string phone;
  std::string registration_token;
  std::string password;
  std::string confirm_password;
};

RecordResult<PasswordLoginRequest> read_password_login_request(const nlohmann::json& value);
RecordResult<SmsCodeSendRequest> read_sms_code_send_request(const nlohmann::json& value);
RecordResult<SmsCodeLoginRequest> read_sms_code_login_request(const nlohmann::json& value);
RecordResult<SmsRegistrationCompleteRequest> read_sms_registration_complete_request(const nlohmann::json& value);

// --- bodies posted to the service; built from borrowed texts at the call ---

struct CloudSmsCodeSendRequest {
  std::string_view phone;
};
struct CloudPasswordLoginRequest {
  std::string_view phone;
  std::string_view password;
  std::string_view device_name;
  std::string_view platform;
  std::string_view app_version;
};
struct CloudSmsLoginRequest {
  std::string_view phone;
  std::string_view code;
  std::string_view device_name;
  std::string_view platform;
  std::string_view app_version;
};
struct CloudSmsRegistrationRequest {
  std::string_view phone;
  std::string_view registration_token;
  std::string_view password;
  std::string_view confirm_password;
  std::string_view device_name;
  std::string_view platform;
  std::string_view app_version;
};
struct CloudTokenRefreshRequest {
  std::string_view refresh_token;
};

void to_json(nlohmann::ordered_json& out, const CloudSmsCodeSendRequest& body);
void to_json(nlohmann::ordered_json& out, const CloudPasswordLoginRequest& body);
void to_json(nlohmann::ordered_json& out, const CloudSmsLoginRequest& body);
void to_json(nlohmann::ordered_json& out, const CloudSmsRegistrationRequest& body);
void to_json(nlohmann::ordered_json& out, const CloudTokenRefreshRequest& body);

// --- service answers ---

struct CloudUser {
  std::string id;
  std::optional<std::string> email;
  std::optional<std::string> phone;
  std::optional<std::string> display_name;
  std::string role;
  std::optional<std::string> organization_id;
  std::string plan;
  std::string billing_status;
  std::optional<std::string> membership_expires_at;
  friend bool operator==(const CloudUser&, const CloudUser&) = default;
};

struct CloudDevice {
  std::string id;
  std::string device_name;
  friend bool operator==(const CloudDevice&, const CloudDevice&) = default;
};

// Never written anywhere: the access token stays in memory, the refresh
// token goes to the credential store only.
struct CloudTokenPair {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;
  std::string token_type;
};

struct AuthSessionResponse {
  CloudUser user;
  std::optional<CloudDevice> device;
  CloudTokenPair tokens;
};

struct CurrentUserResponse {
  CloudUser user;
};

struct MembershipBalance {
  std::string plan_id;
  std::string plan_name;
  std::uint64_t remaining_seconds = 0;
  std::uint64_t remaining_days = 0;
  bool active = false;
  friend bool operator==(const MembershipBalance&, const MembershipBalance&) = default;
};

struct MembershipStatus {
  std::string active_plan_id;
  std::string active_plan_name;
  std::optional<std::string> membership_expires_at;
  std::vector<MembershipBalance> balances;
  friend bool operator==(const MembershipStatus&, const MembershipStatus&) = default;
};

struct BillingQuotaSnapshot {
  std::string plan_id;
  std::string period_start;
  std::string period_end;
  std::optional<std::uint64_t> opening_credits;
  std::optional<std::uint64_t> courtesy_credits;
  std::optional<std::uint64_t> used_credits;
  std::optional<std::uint64_t> reserved_credits;
  std::optional<std::uint64_t> remaining_credits;
  std::optional<std::uint64_t> courtesy_used_credits;
  std::optional<std::uint64_t> courtesy_remaining_credits;
  std::optional<std::uint64_t> spendable_credits;
  double used_percent = 0;
  double remaining_percent = 0;
  bool exhausted = false;
  std::optional<std::string> expires_at;
  friend bool operator==(const BillingQuotaSnapshot&, const BillingQuotaSnapshot&) = default;
};

struct BillingPlansResponse {
  std::string current_plan;
  BillingQuotaSnapshot quota;
};

struct VerificationSendResult {
  bool ok = false;
  std::string channel;
  std::string target;
  std::uint64_t expires_in = 0;
  std::uint64_t resend_after_seconds = 0;
  std::optional<std::string> dev_code;
};

struct SmsRegistrationRequired {
  bool requires_registration = false;
  std::string phone;
  std::string target;
  std::string registration_token;
  std::uint64_t expires_in = 0;
};

// The SMS login answer: the registration form (always tried first) or a
// sign-in.
struct SmsLoginServerResponse {
  std::variant<SmsRegistrationRequired, AuthSessionResponse> form;
};

RecordResult<CloudUser> read_cloud_user(const nlohmann::json& value);
RecordResult<CloudDevice> read_cloud_device(const nlohmann::json& value);
RecordResult<CloudTokenPair> read_cloud_token_pair(const nlohmann::json& value);
RecordResult<AuthSessionResponse> read_auth_session_response(const nlohmann::json& value);
RecordResult<CurrentUserResponse> read_current_user_response(const nlohmann::json& value);
RecordResult<MembershipBalance> read_membership_balance(const nlohmann::json& value);
RecordResult<MembershipStatus> read_membership_status(const nlohmann::json& value);
RecordResult<BillingQuotaSnapshot> read_billing_quota_snapshot(const nlohmann::json& value);
RecordResult<BillingPlansResponse> read_billing_plans_response(const nlohmann::json& value);
RecordResult<VerificationSendResult> read_verification_send_result(const nlohmann::json& value);
RecordResult<SmsRegistrationRequired> read_sms_registration_required(const nlohmann::json& value);
RecordResult<SmsLoginServerResponse> read_sms_login_server_response(const nlohmann::json& value);

// The cloud client decodes answers through these; each throws the reader's
// error, which the client turns into its contract error.
void from_json(const nlohmann::json& value, CloudTokenPair& out);
void from_json(const nlohmann::json& value, AuthSessionResponse& out);
void from_json(const nlohmann::json& value, CurrentUserResponse& out);
void from_json(const nlohmann::json& value, MembershipStatus& out);
void from_json(const nlohmann::json& value, BillingPlansResponse& out);
void from_json(const nlohmann::json& value, VerificationSendResult& out);
void from_json(const nlohmann::json& value, SmsLoginServerResponse& out);

// --- records for the page ---

enum class AuthStatus { logged_out, authenticated, offline };
std::string_view auth_status_text(AuthStatus status);  // "loggedOut", "authenticated", "offline"

// Never carries a token.
struct AuthSnapshot {
  AuthStatus status = AuthStatus::logged_out;
  std::optional<CloudUser> user;
  std::optional<CloudDevice> device;
  std::optional<MembershipStatus> membership;
  std::optional<BillingQuotaSnapshot> quota;
  std::optional<std::string> account_sync_error;
};

struct SmsLoginResult {
  std::variant<AuthSnapshot, SmsRegistrationRequired> outcome;  // "authenticated" / "registrationRequired"
};

nlohmann::ordered_json write_cloud_user(const CloudUser& user);
nlohmann::ordered_json write_cloud_device(const CloudDevice& device);
nlohmann::ordered_json write_membership_balance(const MembershipBalance& balance);
nlohmann::ordered_json write_membership_status(const MembershipStatus& membership);
nlohmann::ordered_json write_billing_quota_snapshot(const BillingQuotaSnapshot& quota);
nlohmann::ordered_json write_verification_send_result(const VerificationSendResult& result);
nlohmann::ordered_json write_sms_registration_required(const SmsRegistrationRequired& registration);
nlohmann::ordered_json write_auth_snapshot(const AuthSnapshot& snapshot);
nlohmann::ordered_json write_sms_login_result(const SmsLoginResult& result);

}  // namespace vrel::cloud
