#pragma once
// The system's store of secrets (on Linux the Secret Service: GNOME Keyring,
// KWallet), one generic entry named by a service and an account. Plain C++;
// the Linux backend speaks libsecret.
//
// A failure carries no text on purpose: the store's own error texts can
// name paths and objects of the user's session, and the callers neither show
// nor log them.
//
// Threads: every call blocks on D-Bus; call from a blocking-work thread,
// never from the GTK main thread. Calls may run on several threads at once.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace vrel::platform {

struct SecretStoreFailure {};

// Connects to the store. Until a connection has succeeded once, each call
// tries again, so a keyring that becomes available later works without a
// restart.
Result<void, SecretStoreFailure> secret_store_connect();

// The secret, or nothing when no entry exists.
Result<std::optional<std::string>, SecretStoreFailure> secret_store_read(std::string_view service,
                                                                         std::string_view account);
// Creates the entry or replaces its secret; `label` is what keyring tools show.
Result<void, SecretStoreFailure> secret_store_write(std::string_view service, std::string_view account,
                                                    std::string_view label, std::string_view secret);
// Deleting an entry that does not exist succeeds.
Result<void, SecretStoreFailure> secret_store_delete(std::string_view service, std::string_view account);

}  // namespace vrel::platform
