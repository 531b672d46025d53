// Font discovery with fontconfig (which knows the system's and the user's
// font folders) and naming-table reading with FreeType (fontconfig's own
// family names add legacy ones such as "DejaVu Sans Light").
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string_view>

#include "platform/font_database.hpp"

namespace vrel::platform {

namespace {

// Name ID 16 groups a family's weights and widths under one name; fonts whose ID 1 already does so
// may leave it out, hence the fallback to ID 1 in read_faces.
constexpr FT_UShort kTypographicFamily = 16;
constexpr FT_UShort kFamily = 1;
constexpr FT_UShort kEnglishUnitedStates = 0x0409;

// Accepts an extension written wholly in lower or wholly in upper case: "a.ttf" and "a.TTF" pass,
// "a.Ttf" does not. A last dot that comes before the last slash belongs to a folder, so
// "/fonts.d/README" has no extension.
bool is_font_file(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  const std::string_view ext = path.substr(dot + 1);
  for (std::string_view known : {"ttf", "ttc", "otf", "otc"}) {
    if (ext == known) return true;
    std::string upper(known);
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    if (ext == upper) return true;
  }
  return false;
}

// Picks the shortest UTF-8 form by range: 0x4E2D is below 0x10000 and becomes the three bytes E4
// B8 AD. Surrogates and values above 0x10FFFF are not checked here; neither decoder below produces
// them.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16BE; a name with a broken surrogate pair is unusable.
bool decode_utf16be(const FT_Byte* data, FT_UInt length, std::string& out) {
  // An even length also guarantees that data[i + 1] exists on every pass of the loop.
  if (length % 2 != 0) return false;
  for (FT_UInt i = 0; i < length; i += 2) {
    char32_t unit = (char32_t{data[i]} << 8) | data[i + 1];
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 3 >= length) return false;
      const char32_t low = (char32_t{data[i + 2]} << 8) | data[i + 3];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
      // 0x1F600.
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low half just consumed; the loop's own step then moves past the high one.
      i += 2;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    }
    append_utf8(out, unit);
  }
  return true;
}

// Mac OS Roman, bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kMacRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x20AC, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

// One byte is one character, so this cannot fail: 0x41 stays "A", and 0x8A takes entry 10 of the
// table, 0x00E4.
std::string decode_mac_roman(const FT_Byte* data, FT_UInt length) {
  std::string out;
  for (FT_UInt i = 0; i < length; ++i)
    append_utf8(out, data[i] < 0x80 ? char32_t{data[i]} : char32_t{kMacRoman[data[i] - 0x80]});
  return out;
}

// The records whose bytes are UTF-16BE. Microsoft records in other encodings, such as Shift-JIS,
// are left out because decode_utf16be would misread them.
bool is_unicode_encoded(const FT_SfntName& n) {
  if (n.platform_id == TT_PLATFORM_APPLE_UNICODE) return true;
  return n.platform_id == TT_PLATFORM_MICROSOFT &&
         (n.encoding_id == TT_MS_ID_SYMBOL_CS || n.encoding_id == TT_MS_ID_UNICODE_CS || n.encoding_id == TT_MS_ID_UCS_4);
}

bool is_mac_english(const FT_SfntName& n) {
  return n.platform_id == TT_PLATFORM_MACINTOSH && n.encoding_id == TT_MAC_ID_ROMAN && n.language_id == TT_MAC_LANGID_ENGLISH;
}

// Returns the Unicode names of this ID in every language, in table order, and repeats are kept. A
// Macintosh English name joins them only when no US English Microsoft name could be decoded.
std::vector<std::string> names_with_id(FT_Face face, FT_UShort name_id) {
  std::vector<std::string> names;
  bool has_english_us = false;
  const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
  for (FT_UInt i = 0; i < count; ++i) {
    FT_SfntName n{};
    // The record's string points into memory the face owns and has no terminating NUL, so it is
    // decoded by its length while the face is open.
    if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.name_id != name_id || !is_unicode_encoded(n)) continue;
    std::string text;
    if (!decode_utf16be(n.string, n.string_len, text)) continue;
    names.push_back(std::move(text));
    // Set only after decoding succeeded, so a damaged US English record still lets the Macintosh
    // name in.
    if (n.platform_id == TT_PLATFORM_MICROSOFT && n.language_id == kEnglishUnitedStates) has_english_us = true;
  }
  if (!has_english_us) {
    for (FT_UInt i = 0; i < count; ++i) {
      FT_SfntName n{};
      if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.name_id != name_id || !is_mac_english(n)) continue;
      names.push_back(decode_mac_roman(n.string, n.string_len));
      break;
    }
  }
  return names;
}

// Ties the FreeType library to a scope. A failed start leaves `library` null, which callers test
// before use; faces must be closed before this object goes.
struct FreeTypeLibrary {
  FT_Library library = nullptr;
  FreeTypeLibrary() {
    if (FT_Init_FreeType(&library) != 0) library = nullptr;
  }
  ~FreeTypeLibrary() {
    if (library != nullptr) FT_Done_FreeType(library);
  }
};

// Appends one entry per usable face of the file to `out`, leaving what is already there; a file
// that cannot be opened adds nothing.
void read_faces(FT_Library library, const std::string& path, std::vector<InstalledFontFace>& out) {
  // The real count is known only once face 0 is open. For a collection of four, the bound grows
  // from 1 to 4 during the first pass.
  FT_Long face_count = 1;
  for (FT_Long index = 0; index < face_count; ++index) {
    FT_Face face = nullptr;
    if (FT_New_Face(library, path.c_str(), index, &face) != 0) {
      if (index == 0) return;  // not a font at all
      continue;
    }
    // Closes the face on every `continue` below as well as at the end of the pass.
    std::unique_ptr<FT_FaceRec_, decltype(&FT_Done_Face)> owned(face, &FT_Done_Face);
    if (index == 0) face_count = face->num_faces;
    // Other formats, such as Type 1, have no naming table to read.
    if (!FT_IS_SFNT(face)) continue;

    InstalledFontFace info;
    info.family_names = names_with_id(face, kTypographicFamily);
    if (info.family_names.empty()) info.family_names = names_with_id(face, kFamily);
    if (info.family_names.empty()) continue;

    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    // FreeType marks a missing OS/2 table with version 0xFFFF; the style flags then stand in,
    // giving only 700 or 400 as weight.
    if (os2 != nullptr && os2->version != 0xFFFF) {
      info.weight_class = os2->usWeightClass;
      // fsSelection bit 0 italic, bit 9 oblique.
      info.italic = (os2->fsSelection & 0x0001) != 0 || (os2->fsSelection & 0x0200) != 0;
    } else {
      info.weight_class = (face->style_flags & FT_STYLE_FLAG_BOLD) != 0 ? 700 : 400;
      info.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    }
    out.push_back(std::move(info));
  }
}

}  // namespace

// Reads whatever path it is given, without the extension check. An empty result covers both a file
// that cannot be read and one without usable names.
std::vector<InstalledFontFace> read_font_file(const std::string& path) {
  std::vector<InstalledFontFace> faces;
  FreeTypeLibrary ft;
  if (ft.library != nullptr) read_faces(ft.library, path, faces);
  return faces;
}

std::vector<InstalledFontFace> load_installed_font_faces() {
  std::vector<InstalledFontFace> faces;
  // A configuration of our own, so FONTCONFIG_FILE is read now and the
  // process-wide default configuration is left alone.
  FcConfig* config = FcInitLoadConfigAndFonts();
  if (config == nullptr) return faces;
  // read_faces walks a collection's faces itself, so each path must be read once only; the set
  // also fixes the order of the result by path.
  std::set<std::string> files;
  // An empty pattern matches every font, and the object set limits what comes back to the file
  // path.
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
  if (pattern != nullptr && objects != nullptr) {
    if (FcFontSet* set = FcFontList(config, pattern, objects)) {
      for (int i = 0; i < set->nfont; ++i) {
        FcChar8* file = nullptr;
        // The string belongs to the pattern, so it is copied before the font set is destroyed.
        if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch && file != nullptr) {
          const std::string path(reinterpret_cast<const char*>(file));
          if (is_font_file(path)) files.insert(path);
        }
      }
      FcFontSetDestroy(set);
    }
  }
  if (objects != nullptr) FcObjectSetDestroy(objects);
  if (pattern != nullptr) FcPatternDestroy(pattern);
  FcConfigDestroy(config);

  FreeTypeLibrary ft;
  if (ft.library == nullptr) return faces;
  for (const auto& path : files) read_faces(ft.library, path, faces);
  return faces;
}

}  // namespace vrel::platform
