#pragma once
// Where the refresh token is kept: one entry named by a service and an
// account. The system's store is the production back end; tests use the
// in-memory one (in_memory_credential_backend.hpp) to script failures.
//
// Threads: the calls block; RefreshTokenStore runs them as jobs on the
// blocking pool. A back end may be called from several threads at once.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vrel::cloud {

// Carries no text: the store's own words are neither shown nor logged.
struct CredentialFailure {};

class CredentialBackend {
 public:
  virtual ~CredentialBackend() = default;
  // The first connection to the store. Called before each operation until it
  // has succeeded once.
  virtual Result<void, CredentialFailure> install() = 0;
  // The secret, or nothing when no entry exists.
  virtual Result<std::optional<std::string>, CredentialFailure> get(std::string_view service,
                                                                     std::string_view account) = 0;
  // Creates the entry or replaces its secret.
  virtual Result<void, CredentialFailure> set(std::string_view service, std::string_view account,
                                              std::string_view label, std::string_view secret) = 0;
  // Removing an entry that does not exist succeeds.
  virtual Result<void, CredentialFailure> remove(std::string_view service, std::string_view account) = 0;
};

// The system's store (the Secret Service on Linux).
std::shared_ptr<CredentialBackend> system_credential_backend();

}  // namespace vrel::cloud
