#include "file_session/system_fonts.hpp"
namespace vrel::file_session {
nlohmann::ordered_json to_json(const SystemFontFace&) { return nlohmann::ordered_json::object(); }
std::vector<SystemFontFace> system_fonts_list() { return {}; }
}
