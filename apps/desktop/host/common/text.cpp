/*
 * Trims by decoding one UTF-8 character at a time at either end and testing its code point. The
 * trailing side reuses the leading decoder on short suffixes, so both ends follow the same rules.
 */
#include "common/text.hpp"

#include <cstdint>

namespace vrel::text {
namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

// Byte length of the white-space character `text` starts with, or 0. Every
// White_Space character is at most three bytes long in UTF-8.
std::size_t leading_space(std::string_view text) {
  if (text.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  auto continuation = [&](std::size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0u) == 0x80u;
  };
  if ((b0 & 0xe0u) == 0xc0u && continuation(1)) {
    std::uint32_t cp = (b0 & 0x1fu) << 6 | (static_cast<unsigned char>(text[1]) & 0x3fu);
    // The lower bound rejects overlong forms: C0 A0 decodes to 0x20 but is not taken as a space.
    return cp >= 0x80 && is_white_space(cp) ? 2 : 0;
  }
  if ((b0 & 0xf0u) == 0xe0u && continuation(1) && continuation(2)) {
    std::uint32_t cp = (b0 & 0x0fu) << 12 | (static_cast<unsigned char>(text[1]) & 0x3fu) << 6 |
                       (static_cast<unsigned char>(text[2]) & 0x3fu);
    return cp >= 0x800 && is_white_space(cp) ? 3 : 0;
  }
  return 0;
}

std::size_t trailing_space(std::string_view text) {
  for (std::size_t width = 1; width <= 3 && width <= text.size(); ++width) {
    // The widths must match exactly. In "a b" the two-byte suffix " b" starts with a one-byte
    // space, and 1 != 2 keeps the "b" from being cut off.
    if (leading_space(text.substr(text.size() - width)) == width) return width;
  }
  return 0;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  while (auto n = leading_space(text)) text.remove_prefix(n);
  while (auto n = trailing_space(text)) text.remove_suffix(n);
  // Still a view into the caller's bytes, valid only as long as they are.
  return text;
}

}  // namespace vrel::text
