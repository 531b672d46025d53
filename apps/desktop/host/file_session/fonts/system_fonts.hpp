#pragma once
// The list of installed font faces the page maps document fonts onto.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vrel::file_session {

struct SystemFontFace {
  std::string family;
  std::uint16_t weight = 400;
  std::string style;  // "normal" or "italic" (see the font list's rules)

  bool operator==(const SystemFontFace&) const = default;
};

nlohmann::ordered_json to_json(const SystemFontFace&);

// The list, built on the first call and copied on every later one.
std::vector<SystemFontFace> system_fonts_list();

}  // namespace vrel::file_session
