#pragma once
// How a failed command's error record becomes the error of its reply: one
// JSON object holding every member of the record, members ordered by name
// (byte order), absent optional members written as null. The same record
// always gives byte-identical text.
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/client/cloud_error.hpp"
#include "common/bridge_call.hpp"
#include "file_session/file_session.hpp"
#include "updater/update_command_error.hpp"

namespace vrel {

// {code, message}
nlohmann::json file_session_error_to_json(file_session::FileSessionError error);
// {code, message, retryable}
nlohmann::json update_error_to_json(updater::UpdateCommandError error);
// {code, kind, message, requestId, retryable, status}
nlohmann::json cloud_error_to_json(cloud::CloudError error);

// The error reply carrying `value` as JSON text. Should the text not be
// writable (invalid UTF-8 in a message), the reply is the JSON writer's
// message as a JSON string instead: the call is answered either way.
CommandReply error_reply(const nlohmann::json& value);

// The success reply carrying `value` as JSON text, or, should writing fail,
// an error reply with the writer's message as a JSON string.
CommandReply value_reply(const nlohmann::ordered_json& value);
CommandReply value_reply(const nlohmann::json& value);

// An error reply holding `text` as a JSON string: the bridge's own refusals.
CommandReply text_error_reply(std::string_view text);

}  // namespace vrel
