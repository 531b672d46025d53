/*
 * Serialises JSON values and plain texts into replies. Both success overloads share one template
 * that dumps first and picks the reply kind from the outcome; an error value ignores that outcome,
 * since it ends as an error either way.
 */
#include "common/command/command_reply.hpp"

#include <string>
#include <utility>

namespace vrel {

namespace {

// Writes `value`, or gives the writer's message when it cannot be written.
template <class Json>
std::pair<std::string, bool> write(const Json& value) {
  try {
    return {value.dump(), true};
  } catch (const nlohmann::json::exception& e) {
    // The replace handler substitutes invalid UTF-8 instead of throwing, so this second dump
    // cannot fail the way the first did.
    return {nlohmann::json(std::string(e.what())).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            false};
  }
}

template <class Json>
CommandReply value_reply_of(const Json& value) {
  auto [text, written] = write(value);
  return written ? CommandReply::value(std::move(text)) : CommandReply::error(std::move(text));
}

}  // namespace

CommandReply error_reply(const nlohmann::json& value) { return CommandReply::error(write(value).first); }

CommandReply value_reply(const nlohmann::ordered_json& value) { return value_reply_of(value); }

CommandReply value_reply(const nlohmann::json& value) { return value_reply_of(value); }

CommandReply text_error_reply(std::string_view text) {
  return CommandReply::error(
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vrel
