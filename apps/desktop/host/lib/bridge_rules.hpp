#pragma once
// What the bridge decides about a page call from its headers alone, before
// the transport is asked for the body. Any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vrel::bridge {

enum class BodyKind { json, bytes };

// The body a call may carry, from its Content-Type: "application/json" (a
// record of arguments) or "application/octet-stream" (raw bytes), any case,
// parameters such as "; charset=utf-8" allowed. Anything else, or no type,
// is refused before the body is read: WebKit hands Blob, File and FormData
// bodies over in a form that ends the process when it is read.
std::optional<BodyKind> body_kind(std::optional<std::string_view> content_type);

// A command name as it may go into the log: control characters (also
// DEL and the C1 range) escaped as \xNN, ill-formed UTF-8 as \xNN too, and
// cut after kLoggedNameCharacters characters with "…".
inline constexpr std::size_t kLoggedNameCharacters = 100;
std::string loggable_name(std::string_view name);

// A body announced with Content-Length longer than `limit`, or a text that
// is no length at all, is refused before reading.
bool announced_length_within(std::optional<std::string_view> content_length, std::size_t limit);

}  // namespace vrel::bridge
