/*
 * Turns the body of one call into argument values, or into the text that refuses them. Every read
 * of a page value goes through page_value, which parses the body on first use and keeps either the
 * record or one error text for later reads. The readers on top of it check the shape of the single
 * value they want and name the command and key in their refusals.
 */
#include "common/command/command_args.hpp"

#include <initializer_list>

#include "common/page_json.hpp"

namespace vrel {

namespace {

std::string join(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out += part;
  return out;
}

// A page's text quoted in a refusal: at most this many bytes, cut at a
// character boundary and marked.
constexpr std::size_t kQuotedTextBytes = 100;

std::string shortened(std::string_view text) {
  if (text.size() <= kQuotedTextBytes) return std::string(text);
  // The byte at the cut is the first one dropped; if it continues a character, the cut moves back
  // to where that character starts. A three-byte character at bytes 99 to 101 moves it from 100 to
  // 99, so the whole character goes.
  std::size_t end = kQuotedTextBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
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

// The pointer handed back points into body_, so it must not outlive this reader. body_ stays
// unchanged after the first parse, which keeps earlier pointers good while later keys are read.
Result<const nlohmann::ordered_json*, ArgumentError> CommandArgs::page_value(std::string_view key) {
  if (!call_.json_body) return unexpected(ArgumentError{bytes_body_text(call_.name, key)});
  if (!parsed_) {
    // Set before parsing, so a body that fails is not parsed again; later keys get the stored
    // error under their own name.
    parsed_ = true;
    if (call_.body.empty()) {
      body_ = nlohmann::ordered_json::object();
    } else {
      // Nesting is bounded while parsing: the value is later copied and
      // compared, which recurses as deep as it is nested.
      auto parsed = parse_page_json<nlohmann::ordered_json>(call_.body);
      if (parsed) {
        body_ = std::move(*parsed);
      } else {
        body_error_ = std::move(parsed.error());
      }
      // Without this check a list or a number would pass as a body, and find() would then report
      // the key as missing.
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
  // A key that is present but null is refused here as "found null"; an absent key has already been
  // answered as missing.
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
    // From here on the channel has an owner: if the sender is dropped because a later argument is
    // refused, the page still gets its end marker.
    if (auto id = parse_channel_handle(handle)) return ChannelSender(*id, call_.page);
    return unexpected(ArgumentError{invalid_channel_text(shortened(handle))});
  }
  // Only a scalar is written back into the text, never a whole record or
  // list the page made up.
  if (value.is_structured()) return unexpected(ArgumentError{invalid_channel_text(value.type_name())});
  // A number, boolean or null appears as its JSON text, so 7 is quoted as `7`.
  return unexpected(ArgumentError{
      invalid_channel_text(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))});
}

}  // namespace vrel
