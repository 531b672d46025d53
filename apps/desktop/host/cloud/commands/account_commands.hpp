#pragma once
// The eight account commands. Each runs as a task of its own (the dispatcher
// starts it), receives AuthManager as the managed argument "manager" and, for
// the sign-in commands, the page's record as "request", and answers the
// record's JSON or a CloudError.
#include "common/bridge_call.hpp"
#include "lib/app_handle.hpp"

namespace vrel::cloud {

// Restores the session from the stored refresh token.
CommandReply auth_initialize(AppHandle& app, const CommandCall& call);
// The current state; no request, never fails.
CommandReply auth_get_state(AppHandle& app, const CommandCall& call);
CommandReply auth_login_password(AppHandle& app, const CommandCall& call);
CommandReply auth_send_sms_code(AppHandle& app, const CommandCall& call);
CommandReply auth_login_sms(AppHandle& app, const CommandCall& call);
CommandReply auth_complete_sms_registration(AppHandle& app, const CommandCall& call);
// Makes sure a token is at hand and reloads the account.
CommandReply auth_refresh_account(AppHandle& app, const CommandCall& call);
// Deletes the stored token and forgets the session; no request.
CommandReply auth_logout(AppHandle& app, const CommandCall& call);

}  // namespace vrel::cloud
