#pragma once
// The one rule for every cloud call made for the signed-in user (account
// reads, catalogue and knowledge commands, the chat stream): take an access
// token without forcing a refresh; when the call is refused as unauthorized
// (status 401, or kind exactly "unauthorized"), force one refresh and send the
// same request exactly once more. That second outcome is final. A failed
// forced refresh ends the call with the refresh's error.
#include <functional>
#include <string>

#include "cloud/client/cloud_error.hpp"
#include "common/result.hpp"

namespace vrel::cloud {

// Hands out an access token; `force` asks for a refresh even when the held
// token is fresh. AuthManager::access_token is the production source.
using AccessTokenSource = std::function<Result<std::string, CloudError>(bool force)>;

inline bool is_unauthorized_refusal(const CloudError& error) {
  return error.status == 401 || error.kind == std::string("unauthorized");
}

// `send` is called with the token and must build a new request each time
// (a new request id), so the repeat is a request of its own.
template <class T, class Send>
Result<T, CloudError> authorized_call(const AccessTokenSource& tokens, Send&& send) {
  auto token = tokens(false);
  if (!token) return unexpected(std::move(token.error()));
  Result<T, CloudError> first = send(*token);
  if (first || !is_unauthorized_refusal(first.error())) return first;
  auto renewed = tokens(true);
  if (!renewed) return unexpected(std::move(renewed.error()));
  return send(*renewed);
}

}  // namespace vrel::cloud
