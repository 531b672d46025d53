#pragma once
// Small text rules shared by every subsystem: repairing UTF-8, trimming
// Unicode white space, ASCII case folding and lower-case hexadecimal. Any
// thread; none allocates more than its result.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vrel::text {

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one per
// maximal subpart of a valid sequence (so "\xE4\xB8x" gives one U+FFFD and
// "x", and an overlong or surrogate form one per byte).
std::string repair_utf8(std::string_view bytes);

// `text` without characters of the Unicode White_Space set (U+00A0, U+2003
// and U+3000 included) at either end. A byte that does not begin a
// well-formed UTF-8 sequence is not white space and stops the trim.
std::string_view trim_white_space(std::string_view text);

// 'A'-'Z' to 'a'-'z'; every other byte unchanged (no locale).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowercase(std::string_view text);
// Equal once both are ASCII-lower-cased; bytes above 0x7F compare exactly.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);

// Two lower-case hexadecimal digits per byte.
std::string to_hex_lower(std::span<const std::uint8_t> bytes);

}  // namespace vrel::text
