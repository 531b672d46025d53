#pragma once
// The error value of the update commands. Its message is written for
// the user and shown as it is; `retryable` says whether trying again may help.
#include <string>

#include <nlohmann/json.hpp>

namespace vrel::updater {

struct UpdateCommandError {
  std::string code;
  std::string message;
  bool retryable = false;
};

}  // namespace vrel::updater

namespace vrel {

// The record as a command's error reply: {code, message, retryable}.
nlohmann::json update_error_to_json(updater::UpdateCommandError error);

}  // namespace vrel
