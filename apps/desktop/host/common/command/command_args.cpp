#include "common/command/command_args.hpp"

#include <initializer_list>


namespace vrel {

namespace {

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

}  // namespace

std::string missing_key_text(std::string_view command, std::string_view key) {
  return join({"command ", command, " missing required key ", key});
}

std::string invalid_value_text(std::string_view command, std::string_view key, std::string_view reader_message) {
  return join({"invalid args `", key, "` for command `", command, "`: ", reader_message});
}

std::string bytes_body_text(std::string_view command, std::string_view key) {
  return join({"command ", command, " expected a value for key ", key, " but the call carried a raw bytes body"});
}

std::string state_not_managed_text(std::string_view command, std::string_view key) {
  return join({"state not managed for field `", key, "` on command `", command,
               "`; it must be registered before the command runs"});
}

std::string invalid_channel_text(std::string_view value) {
  return join({"invalid channel value `", value, "`, expected a string in the `", kChannelHandlePrefix,
               "<decimal id>` form"});
}

CommandArgs::CommandArgs(const CommandCall& call) : call_(call) {}

Result<const nlohmann::ordered_json*, ArgumentError> CommandArgs::page_value(std::string_view key) {
  if (!call_.json_body) return unexpected(ArgumentError{bytes_body_text(call_.name, key)});
  if (!parsed_) {
    parsed_ = true;
    if (call_.body.empty()) {
      body_ = nlohmann::ordered_json::object();
    } else {
      try {
        body_ = nlohmann::ordered_json::parse(call_.body.begin(), call_.body.end());
      } catch (const nlohmann::json::exception& e) {
        body_error_ = e.what();
      }
      if (!body_error_ && !body_.is_object()) {
        body_error_ = join({"the arguments must be a JSON record, not ", body_.type_name()});
      }
    }
  }
  if (body_error_) return unexpected(ArgumentError{invalid_value_text(call_.name, key, *body_error_)});
  auto it = body_.find(key);
  if (it == body_.end()) return unexpected(ArgumentError{missing_key_text(call_.name, key)});
  return &*it;
}

Result<nlohmann::ordered_json, ArgumentError> CommandArgs::record(std::string_view key) {
  auto raw = page_value(key);
  if (!raw) return unexpected(std::move(raw.error()));
  if (!(*raw)->is_object())
    return unexpected(ArgumentError{
        invalid_value_text(call_.name, key, join({"expected a JSON record, found ", (*raw)->type_name()}))});
  return **raw;
}

Result<ChannelSender, ArgumentError> CommandArgs::channel(std::string_view key) {
  auto raw = page_value(key);
  if (!raw) return unexpected(std::move(raw.error()));
  const auto& value = **raw;
  if (value.is_string()) {
    const auto& handle = value.get_ref<const std::string&>();
    if (auto id = parse_channel_handle(handle)) return ChannelSender(*id, call_.page);
    return unexpected(ArgumentError{invalid_channel_text(handle)});
  }
  return unexpected(ArgumentError{
      invalid_channel_text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))});
}

}  // namespace vrel
