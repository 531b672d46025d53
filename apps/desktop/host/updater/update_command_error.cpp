/*
 * Turns an update error into a JSON object; `nlohmann::json` sorts keys by name, so assignment
 * order doesn't affect the text.
 */
#include "updater/update_command_error.hpp"

#include <utility>

namespace vrel {

nlohmann::json update_error_to_json(updater::UpdateCommandError error) {
  nlohmann::json value = nlohmann::json::object();
  value["code"] = std::move(error.code);
  value["message"] = std::move(error.message);
  value["retryable"] = error.retryable;
  return value;
}

}  // namespace vrel
