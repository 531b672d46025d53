#pragma once
// How a command's result becomes its reply. Error records are written by
// their owners (beside each record) as one JSON object whose members stand
// ordered by name; these turn such a value, a success value or one of the
// bridge's own refusal texts into a CommandReply.
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/bridge_call.hpp"

namespace vrel {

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
