#pragma once
// The updater facility and the work of the four update commands: the
// overview, the feed check, and the download, verification and start of an
// installer with the page's word on that start in between. Plain C++; the
// command entry points (updater/commands) read the call's arguments and hand
// the result to the page.
//
// The one place where the application runs downloaded code: nothing that is
// not signed with the configured key is written as an installer or started.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "updater/app_update_state.hpp"
#include "updater/update_command_error.hpp"

namespace vrel::updater {

inline constexpr std::uint64_t kMaxPackageBytes = 64ull * 1024 * 1024;
inline constexpr std::uint64_t kMaxFeedBytes = 1024 * 1024;

struct UpdateSettings {
  std::string feed_url;
  std::string public_key;  // Base64 of a minisign public key file
  std::string extra_ca_file;  // trusted besides the system's; tests only
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{600'000};
  // How long a verified install waits for the page's word before it gives up.
  std::chrono::milliseconds confirm_timeout{60'000};
  std::string cache_dir;  // empty: the user's cache folder
};

// Starts an installer detached from this process; returns once it runs.
using InstallerLauncher =
    std::function<Result<void, std::string>(const std::string& program, const std::vector<std::string>& args)>;

struct UpdaterFacility {
  UpdateSettings settings;
  InstallerLauncher start_installer;
  // The running program's arguments, passed on to the installer.
  std::function<std::vector<std::string>()> program_arguments;
  // Whether a started install ends this process (true here: the command
  // layer then ends it); otherwise the application restarts itself.
  bool install_ends_process = true;
};

// {currentVersion, configured, pending}; ignores `busy`.
Result<nlohmann::ordered_json, UpdateCommandError> build_app_update_overview(AppUpdateState& state,
                                                                            const UpdateSettings& settings,
                                                                            const std::string& current_version);

// The feed check: the new overview, with `pending` replaced.
Result<nlohmann::ordered_json, UpdateCommandError> check_for_update(AppUpdateState& state,
                                                                   const UpdaterFacility& facility,
                                                                   const std::string& current_version);

// One progress message of an install, written as the page reads it. A failed
// send is the sender's to ignore.
using EventSink = std::function<void(const nlohmann::ordered_json& event)>;

// Download, verify, write and start the pending update. After `installing`
// it waits for the page's word (`AppUpdateState::give_word`) and starts the
// installer only on a yes. On success the installer runs and the caller ends
// (or restarts) the application.
Result<void, UpdateCommandError> install_update(AppUpdateState& state, const UpdaterFacility& facility,
                                                const EventSink& send);

// The user agent of the feed request and the download.
std::string updater_user_agent(const std::string& current_version);

}  // namespace vrel::updater
