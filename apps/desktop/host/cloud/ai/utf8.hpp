#pragma once
// UTF-8 measures for the assistant's checks (private to cloud/ai).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vrel::ai::utf8 {

// Unicode scalar values in `text`, which must be valid UTF-8 (every text
// that reaches the checks has been through a JSON reader that insists on it).
inline std::size_t count_scalars(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xc0u) != 0x80u ? 1 : 0;
  return n;
}

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no cut sequence.
inline bool is_valid(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  while (i < n) {
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t width = 0;
    unsigned char low = 0x80, high = 0xbf;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
      width = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
      width = 3;
      if (b0 == 0xe0) low = 0xa0;
      if (b0 == 0xed) high = 0x9f;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
      width = 4;
      if (b0 == 0xf0) low = 0x90;
      if (b0 == 0xf4) high = 0x8f;
    } else {
      return false;
    }
    if (n - i < width) return false;
    if (byte(i + 1) < low || byte(i + 1) > high) return false;
    for (std::size_t k = 2; k < width; ++k) {
      if ((byte(i + k) & 0xc0u) != 0x80u) return false;
    }
    i += width;
  }
  return true;
}

// Calls `visit(code_point)` for each scalar value of valid UTF-8 `text`;
// stops early when `visit` returns false. Returns whether it ran through.
template <class Visit>
bool each_scalar(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t width = 1;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xe0u) == 0xc0u) {
      cp = b0 & 0x1fu;
      width = 2;
    } else if ((b0 & 0xf0u) == 0xe0u) {
      cp = b0 & 0x0fu;
      width = 3;
    } else {
      cp = b0 & 0x07u;
      width = 4;
    }
    for (std::size_t k = 1; k < width && i + k < text.size(); ++k) {
      cp = cp << 6 | (static_cast<unsigned char>(text[i + k]) & 0x3fu);
    }
    if (!visit(cp)) return false;
    i += width;
  }
  return true;
}

}  // namespace vrel::ai::utf8
