/*
 * Decodes standard Base64 in two passes over the text. The size check does all the refusing, so
 * the decoder needs no error path once that check has passed.
 */
#include "common/base64.hpp"

namespace vrel {

namespace {

int symbol_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::size_t> strict_base64_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return 0;
  std::size_t padding = 0;
  // A non-empty multiple of four holds at least four characters, so looking two back stays inside
  // the text.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t symbols = text.size() - padding;
  // "=" has no symbol value, so padding before the tail is refused here too.
  for (std::size_t i = 0; i < symbols; ++i)
    if (symbol_value(text[i]) < 0) return std::nullopt;
  if (padding > 0) {
    const int last = symbol_value(text[symbols - 1]);
    // One "=": the last symbol carries 2 unused bits; two: 4 bits.
    if ((padding == 1 && (last & 0x03) != 0) || (padding == 2 && (last & 0x0f) != 0)) return std::nullopt;
  }
  return text.size() / 4 * 3 - padding;
}

std::optional<std::vector<std::uint8_t>> decode_strict_base64(std::string_view text) {
  auto size = strict_base64_size(text);
  if (!size) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(*size);
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    if (c == '=') break;
    // For "aGk=", 26 and 6 make 1670 in 12 bits; shifting by 4 gives 104 ("h") and keeps 6.
    bits = (bits << 6) | static_cast<std::uint32_t>(symbol_value(c));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> held));
      bits &= (1u << held) - 1;
    }
  }
  return out;
}

}  // namespace vrel
