/*
 * Folds installed faces into a sorted list of family, weight and style, and turns each item into
 * JSON. The set both orders and merges, so copying it into the vector keeps the list's order. The
 * public call keeps one result for the whole process.
 */
#include "file_session/fonts/system_fonts.hpp"

#include <set>
#include <tuple>

#include "common/text.hpp"
#include "file_session/fonts/font_list.hpp"

namespace vrel::file_session {

std::vector<SystemFontFace> build_font_list(const std::vector<platform::InstalledFontFace>& faces) {
  // std::string compares as unsigned bytes, which is the list's order.
  std::set<std::tuple<std::string, std::uint16_t, std::string>> items;
  for (const auto& face : faces) {
    // Two weights remain: 500 becomes 400, while 600 and 900 both become 700.
    const std::uint16_t weight = face.weight_class >= 600 ? 700 : 400;
    const std::string style = face.italic ? "italic" : "normal";
    for (const auto& name : face.family_names) {
      // A face with two names gives two items; a name that trims to nothing gives none.
      std::string family(text::trim_white_space(name));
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
