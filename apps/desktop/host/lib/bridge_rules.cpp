/*
 * Judges request headers before a body is read and makes page-supplied names fit for a log line.
 * body_kind and announced_length_within both cut blanks with trim before they look at a value;
 * loggable_name steps through its text with utf8_length, which tells it how many bytes to copy or
 * escape. Nothing here keeps state between calls, so they may come in any order.
 */
#include "lib/bridge_rules.hpp"

#include <charconv>
#include <cstdint>

namespace vrel::bridge {

namespace {

// Returns a view into the caller's text, which must outlive it. Text made up of blanks ends as an
// empty view.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Folds ASCII letters by hand, so the result does not depend on the process locale as std::tolower
// would.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Length of the well-formed UTF-8 sequence at `text[at]`, 0 when there is none.
std::size_t utf8_length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  // Bounds for the second byte. Leads E0 and F0 raise the lower one against overlong forms, ED
  // lowers the upper one against surrogates, and F4 lowers it to stop at U+10FFFF.
  unsigned char low = 0x80, high = 0xBF;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the loop: a sequence cut off by the end of the text would otherwise be read
  // past it.
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char c = byte(at + i);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

void append_escaped(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789abcdef";
  out += "\\x";
  out += hex[c >> 4];
  out += hex[c & 15];
}

}  // namespace

std::optional<BodyKind> body_kind(std::optional<std::string_view> content_type) {
  if (!content_type) return std::nullopt;
  std::string_view media = *content_type;
  if (const auto semicolon = media.find(';'); semicolon != std::string_view::npos) media = media.substr(0, semicolon);
  media = trim(media);
  if (equals_ignoring_case(media, "application/json")) return BodyKind::json;
  if (equals_ignoring_case(media, "application/octet-stream")) return BodyKind::bytes;
  return std::nullopt;
}

std::string loggable_name(std::string_view name) {
  std::string out;
  std::size_t characters = 0;
  std::size_t at = 0;
  while (at < name.size()) {
    // Checked before a character is taken, so exactly 100 characters get no ellipsis. An escaped
    // character counts once, though it writes four or eight bytes.
    if (characters == kLoggedNameCharacters) {
      out += "\u2026";
      break;
    }
    const std::size_t length = utf8_length(name, at);
    const unsigned char lead = static_cast<unsigned char>(name[at]);
    if (length == 0) {
      append_escaped(out, lead);
      // Skips a single byte, so the next one is judged afresh: FF C0 AF becomes three escapes.
      at += 1;
    } else if (length == 1 && (lead < 0x20 || lead == 0x7F || lead == '\\')) {
      append_escaped(out, lead);
      at += 1;
    } else if (length == 2 && lead == 0xC2 && static_cast<unsigned char>(name[at + 1]) < 0xA0) {
      // U+0080 to U+009F: the C1 controls, which terminals also act on.
      append_escaped(out, lead);
      append_escaped(out, static_cast<unsigned char>(name[at + 1]));
      at += 2;
    } else {
      out.append(name.substr(at, length));
      at += length;
    }
    ++characters;
  }
  return out;
}

bool announced_length_within(std::optional<std::string_view> content_length, std::size_t limit) {
  if (!content_length) return true;  // read, and cut at the limit while reading
  const std::string_view text = trim(*content_length);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports overflow through error but stops quietly at the first non-digit; comparing
  // end catches "12x", where it stops after 12.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return false;
  return value <= limit;
}

}  // namespace vrel::bridge
