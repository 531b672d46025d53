#pragma once
// Answers of the commands whose subsystem is not in this build yet: each
// fails with its own error shape and says so, and the page shows the message
// as it shows any other failure. Removed command by command as the update,
// assistant and account subsystems arrive.
#include <nlohmann/json.hpp>

#include "cloud/client/cloud_error.hpp"
#include "updater/update_command_error.hpp"

namespace vrel {

inline constexpr const char* kFeatureUnavailableCode = "feature_unavailable";

// The three update commands.
updater::UpdateCommandError update_feature_unavailable();
// The account commands except auth_get_state.
cloud::CloudError account_feature_unavailable();

// The account state while no sign-in is possible: signed out, nothing known.
// {status, user, device, membership, quota, accountSyncError}
nlohmann::ordered_json signed_out_auth_snapshot();

}  // namespace vrel
