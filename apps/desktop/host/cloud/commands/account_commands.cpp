/*
 * Turns page calls into AuthManager operations and their outcomes into JSON replies. A handler
 * first takes the manager from the app's states and, where the call carries a record, decodes it,
 * so a bad argument is answered before a request is sent. Sign-in answers pass through sign_in,
 * which stores the session before the account is read. Failures leave through failed, and most
 * successes as a snapshot of the session. The table at the end binds the names to the handlers.
 */
#include "cloud/commands/account_commands.hpp"

#include <array>
#include <string>
#include <utility>

#include "cloud/auth/account_endpoints.hpp"
#include "cloud/auth/account_records.hpp"
#include "cloud/auth/auth_manager.hpp"
#include "cloud/client/error_response.hpp"
#include "common/command/command_args.hpp"
#include "common/command/command_reply.hpp"
#include "common/text.hpp"

namespace vrel::cloud {

namespace {

// Wraps a record reader for args.decoded. The reader is captured by value, so the returned
// function may outlive this call.
template <class Reader>
auto page_record(Reader reader) {
  // The arguments keep the page's member order; the readers look members up
  // by name, so the plain JSON form serves.
  return [reader](const nlohmann::ordered_json& value) { return reader(nlohmann::json(value)); };
}

CommandReply failed(CloudError error) { return error_reply(cloud_error_to_json(std::move(error))); }
CommandReply snapshot_reply(const AuthSnapshot& snapshot) { return value_reply(write_auth_snapshot(snapshot)); }
// A default snapshot is the signed-out answer, so this reply does not depend on what the manager
// holds at that moment.
CommandReply logged_out_reply() { return snapshot_reply(AuthSnapshot{}); }

std::string trimmed(std::string_view text) { return std::string(text::trim_white_space(text)); }

// A sign-in answer: store it, then read the account. The load never fails.
Result<AuthSnapshot, CloudError> sign_in(AuthManager& manager, AuthSessionResponse session) {
  // Storing comes first: when it fails, the error is the answer and no account is read.
  if (auto stored = manager.store_session(std::move(session)); !stored) return unexpected(std::move(stored.error()));
  return manager.load_account();
}

// Shared end of password sign-in and registration: a refusal by the service and a failure to store
// the session both become error replies.
CommandReply signed_in_reply(AuthManager& manager, Result<AuthSessionResponse, CloudError> answer) {
  if (!answer) return failed(std::move(answer.error()));
  auto snapshot = sign_in(manager, std::move(*answer));
  if (!snapshot) return failed(std::move(snapshot.error()));
  return snapshot_reply(*snapshot);
}

}  // namespace

// Ends in one of four ways: the held snapshot when already signed in, signed out when no token is
// stored or the service refuses it, offline after a transient failure, and an error otherwise.
CommandReply auth_initialize(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager_arg, args.state<AuthManager>(app.states, "manager"));
  AuthManager& manager = **manager_arg;

  if (manager.status() == AuthStatus::authenticated) return snapshot_reply(manager.snapshot());

  // Held until the outcome is settled, so a sign-in or sign-out meanwhile
  // cannot be undone by what this restore finds.
  RefreshTurn turn = manager.wait_for_refresh_turn();
  auto stored = manager.credentials().load_refresh_token();
  if (!stored) return failed(std::move(stored.error()));
  // The Result holds an optional: a failed read was an error above, while an empty optional just
  // means that nobody is signed in.
  if (!*stored) {
    manager.reset();
    return logged_out_reply();
  }
  // The token only proves that a login exists; the refresh reads it again.
  stored->reset();

  auto refreshed = manager.refresh_session(turn, true);
  if (refreshed) {
    // The outcome is settled here, so the turn is given back before the account read instead of
    // being held through it.
    turn.release();
    return snapshot_reply(manager.load_account());
  }
  CloudError error = std::move(refreshed.error());
  // Refusal and transience part ways over the token: a 401 signs out and deletes it, while a 429
  // keeps it and reports offline with the error's message.
  if (is_unauthorized_refusal(error)) {
    // The refresh already tried the deletion and ignored its failure; this
    // one's failure is the answer.
    if (auto signed_out = manager.sign_out(turn); !signed_out) return failed(std::move(signed_out.error()));
    return logged_out_reply();
  }
  if (is_transient(error)) return snapshot_reply(manager.mark_offline(std::move(error.message)));
  return failed(std::move(error));
}

CommandReply auth_get_state(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager, args.state<AuthManager>(app.states, "manager"));
  return snapshot_reply((*manager)->snapshot());
}

CommandReply auth_login_password(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager_arg, args.state<AuthManager>(app.states, "manager"));
  VREL_READ(request, args.decoded("request", page_record(read_password_login_request)));
  AuthManager& manager = **manager_arg;
  // Only the phone is trimmed. Spaces may belong to a password, so it goes out as typed.
  const std::string phone = trimmed(request->phone);
  const CloudPasswordLoginRequest body{phone, request->password, kDeviceName, kPlatformName,
                                       manager.package_version()};
  // std::nullopt takes the place of an access token: a session already held plays no part in
  // signing in.
  return signed_in_reply(manager,
                         manager.client()->post_json<AuthSessionResponse>(endpoints::kPasswordLogin, std::nullopt, body));
}

CommandReply auth_send_sms_code(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager_arg, args.state<AuthManager>(app.states, "manager"));
  VREL_READ(request, args.decoded("request", page_record(read_sms_code_send_request)));
  AuthManager& manager = **manager_arg;
  const std::string phone = trimmed(request->phone);
  auto sent = manager.client()->post_json<VerificationSendResult>(endpoints::kSmsCodeSend, std::nullopt,
                                                                  CloudSmsCodeSendRequest{phone});
  // Only a CloudError fails the command. An answer whose `ok` is false is still passed to the page
  // as a value.
  if (!sent) return failed(std::move(sent.error()));
  return value_reply(write_verification_send_result(*sent));
}

CommandReply auth_login_sms(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager_arg, args.state<AuthManager>(app.states, "manager"));
  VREL_READ(request, args.decoded("request", page_record(read_sms_code_login_request)));
  AuthManager& manager = **manager_arg;
  const std::string phone = trimmed(request->phone);
  const std::string code = trimmed(request->code);
  const CloudSmsLoginRequest body{phone, code, kDeviceName, kPlatformName, manager.package_version()};
  auto answer = manager.client()->post_json<SmsLoginServerResponse>(endpoints::kSmsCodeLogin, std::nullopt, body);
  if (!answer) return failed(std::move(answer.error()));
  // An unknown phone gets a registration record instead of a session. Returning before sign_in
  // leaves the stored token and the current session as they were.
  if (auto* registration = std::get_if<SmsRegistrationRequired>(&answer->form))
    return value_reply(write_sms_login_result(SmsLoginResult{std::move(*registration)}));
  auto snapshot = sign_in(manager, std::get<AuthSessionResponse>(std::move(answer->form)));
  if (!snapshot) return failed(std::move(snapshot.error()));
  // The snapshot is wrapped, unlike in signed_in_reply, so that both outcomes reach the page as
  // one result type.
  return value_reply(write_sms_login_result(SmsLoginResult{std::move(*snapshot)}));
}

CommandReply auth_complete_sms_registration(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager_arg, args.state<AuthManager>(app.states, "manager"));
  VREL_READ(request, args.decoded("request", page_record(read_sms_registration_complete_request)));
  AuthManager& manager = **manager_arg;
  const std::string phone = trimmed(request->phone);
  // The registration token and both passwords are passed on as given; this handler does not
  // compare the passwords.
  const CloudSmsRegistrationRequest body{phone,        request->registration_token, request->password,
                                         request->confirm_password, kDeviceName, kPlatformName,
                                         manager.package_version()};
  return signed_in_reply(manager,
                         manager.client()->post_json<AuthSessionResponse>(endpoints::kSmsRegister, std::nullopt, body));
}

CommandReply auth_refresh_account(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager_arg, args.state<AuthManager>(app.states, "manager"));
  AuthManager& manager = **manager_arg;
  // The token itself is not used. The call is made for its effects: a stale token is renewed
  // before the account read, and a signed-out user gets the login error here.
  if (auto token = manager.access_token(false); !token) return failed(std::move(token.error()));
  return snapshot_reply(manager.load_account());
}

CommandReply auth_logout(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager_arg, args.state<AuthManager>(app.states, "manager"));
  // When the deletion fails the user is still signed in, so the error must be returned rather than
  // the signed-out snapshot.
  if (auto signed_out = (*manager_arg)->sign_out(); !signed_out) return failed(std::move(signed_out.error()));
  return logged_out_reply();
}

namespace {

// The size is written out: a ninth row needs a larger number to compile, and a number too large
// would leave empty rows at the end.
constexpr std::array<Command, 8> kCommands{{
    {"auth_initialize", Runs::task, auth_initialize},
    {"auth_get_state", Runs::task, auth_get_state},
    {"auth_login_password", Runs::task, auth_login_password},
    {"auth_send_sms_code", Runs::task, auth_send_sms_code},
    {"auth_login_sms", Runs::task, auth_login_sms},
    {"auth_complete_sms_registration", Runs::task, auth_complete_sms_registration},
    {"auth_refresh_account", Runs::task, auth_refresh_account},
    {"auth_logout", Runs::task, auth_logout},
}};

}  // namespace

// The span points at static storage, so it stays valid for the whole run.
std::span<const Command> account_commands() { return kCommands; }

}  // namespace vrel::cloud
