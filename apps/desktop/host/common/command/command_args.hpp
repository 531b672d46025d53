#pragma once
// Reading a call's arguments: page values from the JSON record of named
// arguments, managed states by type, and channels from their handles. A value
// that cannot be read gives the bridge's own refusal text, which the call is
// answered with as a JSON string; the command then does not run.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/bridge_call.hpp"
#include "common/result.hpp"
#include "common/command/channel.hpp"
#include "common/command/managed_states.hpp"

namespace vrel {

// One refused argument: the text the call is answered with.
struct ArgumentError {
  std::string text;
};

// The bridge's texts.
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_value_text(std::string_view command, std::string_view key, std::string_view reader_message);
std::string bytes_body_text(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view command, std::string_view key);
std::string invalid_channel_text(std::string_view value);


// Reads the arguments of one call. Parses the JSON record once, on the first
// page value asked for. Not thread-safe; one reader per call.
class CommandArgs {
 public:
  // Keeps a reference to `call`, which must outlive the reader.
  explicit CommandArgs(const CommandCall& call);

  // A page value decoded with the JSON reader: std::string, bool, numbers, or
  // any type with a from_json for nlohmann::ordered_json (the arguments keep
  // the page's member order).
  template <class T>
  Result<T, ArgumentError> value(std::string_view key) {
    auto raw = page_value(key);
    if (!raw) return unexpected(std::move(raw.error()));
    try {
      return (*raw)->template get<T>();
    } catch (const nlohmann::json::exception& e) {
      return unexpected(ArgumentError{invalid_value_text(call_.name, key, e.what())});
    }
  }

  // A page value decoded by `decode`, a callable taking the value
  // (const nlohmann::ordered_json&) and returning Result<T, std::string>,
  // the error being the reader's message.
  template <class Decode>
  auto decoded(std::string_view key, Decode decode)
      -> Result<typename std::invoke_result_t<Decode&, const nlohmann::ordered_json&>::value_type, ArgumentError> {
    auto raw = page_value(key);
    if (!raw) return unexpected(std::move(raw.error()));
    auto result = decode(**raw);
    if (!result) return unexpected(ArgumentError{invalid_value_text(call_.name, key, result.error())});
    return std::move(*result);
  }

  // A page value that must be a JSON record (object); the owner of the
  // record's type decodes its members.
  Result<nlohmann::ordered_json, ArgumentError> record(std::string_view key);

  // A channel: the page value under `key` must be a channel handle. The
  // sender is bound to the calling page.
  Result<ChannelSender, ArgumentError> channel(std::string_view key);

  // The managed state of type T; `key` only names it in the refusal text.
  template <class T>
  Result<std::shared_ptr<T>, ArgumentError> state(const ManagedStates& states, std::string_view key) const {
    if (auto value = states.get<T>()) return value;
    return unexpected(ArgumentError{state_not_managed_text(call_.name, key)});
  }

 private:
  Result<const nlohmann::ordered_json*, ArgumentError> page_value(std::string_view key);

  const CommandCall& call_;
  bool parsed_ = false;
  nlohmann::ordered_json body_;
  std::optional<std::string> body_error_;
};

}  // namespace vrel
