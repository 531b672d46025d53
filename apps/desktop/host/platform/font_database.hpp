#pragma once
// The installed font faces, as their font files describe them. Plain C++;
// the Linux backend finds the files with fontconfig and reads them with
// FreeType. Any thread; slow (parses every font file), so callers keep the
// result.
#include <cstdint>
#include <string>
#include <vector>

namespace vrel::platform {

struct InstalledFontFace {
  // UTF-8, untrimmed, in naming-table order; may hold repeats. Taken from the
  // naming table: every Unicode-encoded typographic family name (ID 16), or
  // when there is none every Unicode-encoded family name (ID 1); when none of
  // those is English (United States), the Macintosh English name of the same
  // ID is added.
  std::vector<std::string> family_names;
  std::uint16_t weight_class = 400;  // OS/2 usWeightClass
  bool italic = false;               // italic or oblique
};

// Every face of every TrueType/OpenType file (extension ttf, ttc, otf or
// otc, all lower or all upper case) in the system's and the user's font
// folders, each face of a collection on its own. Unreadable and unparsable
// files, and faces without a family name, are left out. Honours
// FONTCONFIG_FILE at the time of the call.
std::vector<InstalledFontFace> load_installed_font_faces();

// The faces of one font file; empty when it cannot be read.
std::vector<InstalledFontFace> read_font_file(const std::string& path);

}  // namespace vrel::platform
