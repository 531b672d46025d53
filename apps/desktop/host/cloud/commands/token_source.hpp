#pragma once
// Where the assistant's cloud commands and chat runs get their access tokens.
#include "cloud/auth/auth_manager.hpp"
#include "cloud/auth/authorized_call.hpp"

namespace vrel::cloud {

// The token source of the signed-in user held by `manager`. Until sign-in
// exists in this build every request for a token answers
// CloudError::login_required(), as for a signed-out user.
AccessTokenSource token_source(AuthManager& manager);

}  // namespace vrel::cloud
