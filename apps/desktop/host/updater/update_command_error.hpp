#pragma once
// The error value of the three update commands. Its message is written for
// the user and shown as it is; `retryable` says whether trying again may help.
#include <string>

namespace vrel::updater {

struct UpdateCommandError {
  std::string code;
  std::string message;
  bool retryable = false;
};

}  // namespace vrel::updater
