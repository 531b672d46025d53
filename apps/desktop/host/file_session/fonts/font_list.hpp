#pragma once
// How installed faces become the page's font list. Private to the folder.
#include <string>
#include <string_view>
#include <vector>

#include "file_session/fonts/system_fonts.hpp"
#include "platform/font_database.hpp"

namespace vrel::file_session {

// One item per (trimmed non-empty family name, 400 or 700, "normal" or
// "italic"), without duplicates, ordered by family bytes, weight, style bytes.
std::vector<SystemFontFace> build_font_list(const std::vector<platform::InstalledFontFace>& faces);

// build_font_list over the installed faces, uncached.
std::vector<SystemFontFace> collect_system_font_faces();

}  // namespace vrel::file_session
