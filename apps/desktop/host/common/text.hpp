#pragma once
// Text helpers shared by the subsystems.
#include <string_view>

namespace vrel::text {

// `text` without its leading and trailing characters of the Unicode
// White_Space property. Only whole, well-formed UTF-8 sequences count as
// white space; any other byte ends the trim, so the result is always a
// substring of the input.
std::string_view trim_white_space(std::string_view text);

}  // namespace vrel::text
