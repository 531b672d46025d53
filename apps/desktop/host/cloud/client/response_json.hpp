#pragma once
// Parsing of cloud answers (private to the cloud client).
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vrel::cloud::detail {

// Nesting deeper than this is refused before parsing: no real answer needs
// it, and it bounds the parser's and the value's recursion.
inline constexpr int kMaxJsonDepth = 128;

// One JSON value of any type, or nothing when `text` is not JSON (trailing
// bytes, bad UTF-8 and too deep nesting included).
std::optional<nlohmann::json> parse_cloud_json(std::string_view text);

}  // namespace vrel::cloud::detail
