/*
 * Turns error records and result values into command replies. The *_to_json functions build an
 * object from a record, and error_reply or value_reply then serializes it through write(), which
 * catches the JSON writer's exceptions so that text which cannot be written still yields a reply.
 */
#include "lib/error_values.hpp"

#include <optional>
#include <utility>

namespace vrel {

namespace {

// Keeps the member present with null when the optional is empty, so a record has the same keys
// every time.
template <class T>
nlohmann::json or_null(const std::optional<T>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// Writes `value`, or gives the writer's message when it cannot be written.
template <class Json>
std::pair<std::string, bool> write(const Json& value) {
  // dump() throws on invalid UTF-8 by default. The fallback writes the exception's message with
  // the replace handler, which substitutes bad bytes instead of throwing again.
  try {
    return {value.dump(), true};
  } catch (const nlohmann::json::exception& e) {
    return {nlohmann::json(std::string(e.what())).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
            false};
  }
}

// A value that cannot be written changes the kind of the reply: the caller gets an error, not a
// success with a message in it.
template <class Json>
CommandReply value_reply_of(const Json& value) {
  auto [text, written] = write(value);
  return written ? CommandReply::value(std::move(text)) : CommandReply::error(std::move(text));
}

}  // namespace

// nlohmann::json keeps object members in a std::map, so members come out
// ordered by name whatever order they were written in.
nlohmann::json file_session_error_to_json(file_session::FileSessionError error) {
  nlohmann::json value = nlohmann::json::object();
  value["code"] = std::move(error.code);
  value["message"] = std::move(error.message);
  return value;
}

nlohmann::json update_error_to_json(updater::UpdateCommandError error) {
  nlohmann::json value = nlohmann::json::object();
  value["code"] = std::move(error.code);
  value["message"] = std::move(error.message);
  value["retryable"] = error.retryable;
  return value;
}

nlohmann::json cloud_error_to_json(cloud::CloudError error) {
  nlohmann::json value = nlohmann::json::object();
  value["code"] = std::move(error.code);
  value["message"] = std::move(error.message);
  value["status"] = or_null(error.status);
  value["kind"] = or_null(error.kind);
  value["retryable"] = error.retryable;
  value["requestId"] = or_null(error.request_id);
  return value;
}

// The flag from write() is not needed, since either text goes out as an error.
CommandReply error_reply(const nlohmann::json& value) { return CommandReply::error(write(value).first); }

CommandReply value_reply(const nlohmann::ordered_json& value) { return value_reply_of(value); }

CommandReply value_reply(const nlohmann::json& value) { return value_reply_of(value); }

CommandReply text_error_reply(std::string_view text) {
  return CommandReply::error(
      nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace vrel
