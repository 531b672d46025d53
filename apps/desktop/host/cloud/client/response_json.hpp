#pragma once
// Parsing of cloud answers (private to the cloud client).
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vrel::cloud::detail {

// Nesting deeper than this is refused before parsing: no real answer needs
// it, and it bounds the parser's and the value's recursion.
inline constexpr int kMaxJsonDepth = 128;

// False when `text` opens more than `limit` arrays or objects inside one
// another (brackets inside strings do not count). Cheap and non-recursive,
// so it can run on any outside input before a parser sees it.
bool json_nesting_within_limit(std::string_view text, int limit = kMaxJsonDepth);

// One JSON value of any type, or nothing when `text` is not JSON (trailing
// bytes, bad UTF-8 and too deep nesting included).
std::optional<nlohmann::json> parse_cloud_json(std::string_view text);

}  // namespace vrel::cloud::detail
