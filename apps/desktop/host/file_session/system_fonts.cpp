#include "file_session/system_fonts.hpp"

#include <set>
#include <tuple>

#include "file_session/font_list.hpp"

namespace vrel::file_session {

namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point starting at `at` and its length; ill-formed bytes count as
// one non-space unit (names come from our own decoder, so they are rare).
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(at);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > s.size()) return {0xFFFD, 1};
  char32_t cp = length == 1 ? lead : lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((b(at + i) & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (b(at + i) & 0x3F);
  }
  return {cp, length};
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  // Split into code points once, then cut spaces off both ends.
  std::vector<std::pair<std::size_t, std::size_t>> spans;  // offset, length
  std::vector<bool> space;
  for (std::size_t at = 0; at < text.size();) {
    const auto [cp, length] = decode_at(text, at);
    spans.emplace_back(at, length);
    space.push_back(is_white_space(cp));
    at += length;
  }
  std::size_t first = 0, last = spans.size();
  while (first < last && space[first]) ++first;
  while (last > first && space[last - 1]) --last;
  if (first == last) return {};
  const std::size_t begin = spans[first].first;
  const std::size_t end = spans[last - 1].first + spans[last - 1].second;
  return std::string(text.substr(begin, end - begin));
}

std::vector<SystemFontFace> build_font_list(const std::vector<platform::InstalledFontFace>& faces) {
  // std::string compares as unsigned bytes, which is the list's order.
  std::set<std::tuple<std::string, std::uint16_t, std::string>> items;
  for (const auto& face : faces) {
    const std::uint16_t weight = face.weight_class >= 600 ? 700 : 400;
    const std::string style = face.italic ? "italic" : "normal";
    for (const auto& name : face.family_names) {
      std::string family = trim_unicode_space(name);
      if (!family.empty()) items.emplace(std::move(family), weight, style);
    }
  }
  std::vector<SystemFontFace> list;
  list.reserve(items.size());
  for (const auto& [family, weight, style] : items) list.push_back({family, weight, style});
  return list;
}

std::vector<SystemFontFace> collect_system_font_faces() { return build_font_list(platform::load_installed_font_faces()); }

nlohmann::ordered_json to_json(const SystemFontFace& face) {
  return {{"family", face.family}, {"weight", face.weight}, {"style", face.style}};
}

std::vector<SystemFontFace> system_fonts_list() {
  // Built by the first caller; a concurrent caller waits for it.
  static const std::vector<SystemFontFace> list = collect_system_font_faces();
  return list;
}

}  // namespace vrel::file_session
