/*
 * Turns an answer's text into a JSON value in two passes: a flat scan bounds the nesting, then
 * nlohmann parses with exceptions off, so failure comes back as nullopt.
 */
#include "cloud/client/response_json.hpp"

namespace vrel::cloud::detail {

bool json_nesting_within_limit(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so `\"` does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, `[[1]]` passes and `[[[` stops at its third bracket.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // Stray closers are ignored at depth 0, so they cannot earn extra levels.
      --depth;
    }
  }
  return true;
}

std::optional<nlohmann::json> parse_cloud_json(std::string_view text) {
  if (!json_nesting_within_limit(text)) return std::nullopt;
  auto value = nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace vrel::cloud::detail
