/*
 * Supplies a token source that ignores its arguments and answers login_required.
 */
#include "cloud/commands/token_source.hpp"

namespace vrel::cloud {

AccessTokenSource token_source(AuthManager&) {
  return [](bool) -> Result<std::string, CloudError> { return unexpected(CloudError::login_required()); };
}

}  // namespace vrel::cloud
