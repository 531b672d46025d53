/*
 * Checks the font list in two layers. The first group feeds hand-made faces straight to
 * build_font_list and to_json, so it needs no font files. The second rebuilds a real TrueType file
 * with new names and style data, puts the results in a private folder, points fontconfig at that
 * folder through the environment and compares the outcome with one shared expected list. The
 * environment must be set before fonts are loaded. Since system_fonts_list keeps its first answer,
 * one test alone uses it and the others call the uncached collector.
 */
#include "file_session/fonts/system_fonts.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "file_session/fonts/font_list.hpp"
#include "testing/temp_dir.hpp"
#include "platform/font_database.hpp"

namespace vrel::file_session {
namespace {

using testing::Bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";

std::string describe(const std::vector<SystemFontFace>& list) {
  std::string text;
  for (const auto& f : list) text += "(" + f.family + ", " + std::to_string(f.weight) + ", " + f.style + ") ";
  return text;
}

// --- the list's rules, on faces as the database reports them -------------

TEST(FontListRules, WeightsStylesTrimDedupeAndOrder) {
  using Face = platform::InstalledFontFace;
  // The eight "Family" faces fold into four items: 100 and 500 join 400, 600 and 900 join 700, and
  // the italic ones stay apart.
  const std::vector<Face> faces = {
      {{"Family"}, 400, false}, {{"Family"}, 500, false}, {{"Family"}, 600, false}, {{"Family"}, 700, false},
      {{"Family"}, 400, true},  {{"Family"}, 700, true},  {{"Family"}, 900, false}, {{"Family"}, 100, false},
      {{" \t\xE3\x80\x80"}, 400, false},                       // only white space, U+3000 included
      {{"\xE3\x80\x80Spaced\xC2\xA0 ", "Spaced"}, 400, false},  // merges after trimming
      {{"family"}, 400, false},                                 // another case is another item
      {{"\xE5\xAE\x8B\xE4\xBD\x93", "SimSun"}, 400, false},    // a Chinese name and its English one
      {{"Zeta"}, 650, true},
  };
  // Capitals sort before lower case (Z is 0x5A, f is 0x66), and both before the Chinese name,
  // which starts with 0xE5. At equal weight "italic" precedes "normal".
  const std::vector<SystemFontFace> expected = {
      {"Family", 400, "italic"}, {"Family", 400, "normal"}, {"Family", 700, "italic"}, {"Family", 700, "normal"},
      {"SimSun", 400, "normal"}, {"Spaced", 400, "normal"}, {"Zeta", 700, "italic"},  {"family", 400, "normal"},
      {"\xE5\xAE\x8B\xE4\xBD\x93", 400, "normal"},
  };
  const auto list = build_font_list(faces);
  EXPECT_EQ(list, expected) << describe(list);
  EXPECT_TRUE(build_font_list({}).empty());
}

// Comparing the dumped text pins the key order too, which comparing parsed objects need not do.
TEST(FontListRules, JsonKeysInOrder) {
  EXPECT_EQ(to_json(SystemFontFace{"DejaVu Sans", 700, "italic"}).dump(),
            R"({"family":"DejaVu Sans","weight":700,"style":"italic"})");
}

// --- real font files through a private fontconfig -------------------------

// A copy of a real TrueType file with its naming table replaced and its OS/2
// weight class and style bits set, so that each naming rule has a file.
struct Name {
  std::uint16_t platform, encoding, language, id;
  std::string text;  // UTF-8; written as UTF-16BE except on the Macintosh platform
};

// Big-endian, as TrueType stores its numbers. Overwrites in place, so the buffer must already
// reach at + 2 bytes.
void put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, static_cast<std::uint16_t>(v >> 16));
  put16(b, at + 2, static_cast<std::uint16_t>(v));
}
std::uint16_t get16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]); }
std::uint32_t get32(const Bytes& b, std::size_t at) { return (std::uint32_t{get16(b, at)} << 16) | get16(b, at + 2); }

// Expects well-formed UTF-8: the length comes from the lead byte alone, and continuation bytes are
// not checked.
Bytes utf16be(const std::string& utf8) {
  Bytes out;
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    char32_t cp;
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask drops the length bits of the lead byte. For E5 AE 8B, n is 3 and the mask 0x0F, so
    // cp goes 0x5, 0x16E, 0x5B8B and is written as 5B 8B.
    cp = n == 1 ? c : c & (0xFF >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += n;
    auto unit = [&](char32_t u) {
      out.push_back(static_cast<std::uint8_t>(u >> 8));
      out.push_back(static_cast<std::uint8_t>(u));
    };
    // Above U+FFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which gives D83D and DE00.
    if (cp >= 0x10000) {
      unit(0xD800 + ((cp - 0x10000) >> 10));
      unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

// Lays out a 6-byte header, one 12-byte record per name, then the string bytes. The format wants
// records ascending by platform, encoding, language and name id, so the by-value copy is sorted
// first and callers may list names freely.
Bytes name_table(std::vector<Name> names) {
  std::sort(names.begin(), names.end(), [](const Name& a, const Name& b) {
    return std::tie(a.platform, a.encoding, a.language, a.id) < std::tie(b.platform, b.encoding, b.language, b.id);
  });
  Bytes strings;
  Bytes table(6 + 12 * names.size());
  put16(table, 0, 0);
  put16(table, 2, static_cast<std::uint16_t>(names.size()));
  // Where the strings begin, which is the end of the records: 6 + 12 * 4 = 54 for four names.
  put16(table, 4, static_cast<std::uint16_t>(table.size()));
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Name& n = names[i];
    // Macintosh text goes in byte for byte, so a name there must already be in that platform's
    // encoding; 0xA5 stays one byte.
    const Bytes text = n.platform == 1 ? Bytes(n.text.begin(), n.text.end()) : utf16be(n.text);
    const std::size_t at = 6 + 12 * i;
    put16(table, at, n.platform);
    put16(table, at + 2, n.encoding);
    put16(table, at + 4, n.language);
    put16(table, at + 6, n.id);
    put16(table, at + 8, static_cast<std::uint16_t>(text.size()));
    // Counted from the start of the string area, so it has to be taken before this text is
    // appended.
    put16(table, at + 10, static_cast<std::uint16_t>(strings.size()));
    strings.insert(strings.end(), text.begin(), text.end());
  }
  table.insert(table.end(), strings.begin(), strings.end());
  return table;
}

// Takes the base font apart by its table directory, swaps the naming table, patches two OS/2
// fields and puts everything together again. The new naming table may differ in length, so
// offsets, lengths and checksums are all written afresh.
Bytes font_with(const Bytes& base, const std::vector<Name>& names, std::uint16_t weight, std::uint16_t fs_selection) {
  const std::uint16_t count = get16(base, 4);
  struct Table {
    std::uint32_t tag;
    Bytes data;
  };
  std::vector<Table> tables;
  for (std::uint16_t i = 0; i < count; ++i) {
    // Directory records are 16 bytes each after a 12-byte header: tag, checksum, offset, length.
    const std::size_t rec = 12 + 16 * i;
    const std::uint32_t tag = get32(base, rec), offset = get32(base, rec + 8), length = get32(base, rec + 12);
    Bytes data(base.begin() + offset, base.begin() + offset + length);
    if (tag == 0x6E616D65) data = name_table(names);  // 'name'
    if (tag == 0x4F532F32) {                            // 'OS/2'
      put16(data, 4, weight);
      put16(data, 62, fs_selection);
    }
    tables.push_back({tag, std::move(data)});
  }
  // The header can be kept as it is because the number of tables does not change; the records
  // copied with it are overwritten below.
  Bytes out(base.begin(), base.begin() + 12 + 16 * count);
  // Tables start on multiples of four, so padding goes in before the offset is taken from
  // out.size().
  for (std::size_t i = 0; i < tables.size(); ++i) {
    while (out.size() % 4 != 0) out.push_back(0);
    const std::size_t rec = 12 + 16 * i;
    std::uint32_t sum = 0;
    // The checksum adds up whole 32-bit words, wrapping on overflow, so it needs a padded copy.
    // The length stored below remains the unpadded one.
    Bytes padded = tables[i].data;
    while (padded.size() % 4 != 0) padded.push_back(0);
    for (std::size_t k = 0; k < padded.size(); k += 4) sum += get32(padded, k);
    put32(out, rec, tables[i].tag);
    put32(out, rec + 4, sum);
    put32(out, rec + 8, static_cast<std::uint32_t>(out.size()));
    put32(out, rec + 12, static_cast<std::uint32_t>(tables[i].data.size()));
    out.insert(out.end(), tables[i].data.begin(), tables[i].data.end());
  }
  return out;
}

constexpr std::uint16_t kWin = 3, kUnicodeBmp = 1, kEnUs = 0x0409, kZhCn = 0x0804, kMac = 1;

// Gives each test its own font folder, cache and configuration, so the fonts installed on the
// machine stay out of the results.
class PrivateFontconfig : public ::testing::Test {
 protected:
  TempDir root;
  std::string fonts = root.file("fonts");
  std::optional<std::string> saved_;

  void SetUp() override {
    // Only this one file is looked for. Should another DejaVu file be absent, copy_file throws and
    // the test fails instead of being skipped.
    if (!std::filesystem::exists(kDejaVu + "DejaVuSans.ttf")) GTEST_SKIP() << "DejaVu fonts not installed";
    std::filesystem::create_directories(fonts);
    std::filesystem::create_directories(root.file("cache"));
    const std::string config = root.file("fonts.conf");
    // The configuration names a single font folder and includes no other file, which is what keeps
    // system fonts out.
    write_file(config, testing::bytes_of("<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                         "<fontconfig>\n  <dir>" + fonts + "</dir>\n  <cachedir>" + root.file("cache") +
                                         "</cachedir>\n</fontconfig>\n"));
    if (const char* old = ::getenv("FONTCONFIG_FILE")) saved_ = old;
    ::setenv("FONTCONFIG_FILE", config.c_str(), 1);

    auto copy = [&](const std::string& from, const std::string& to) {
      std::filesystem::copy_file(kDejaVu + from, fonts + "/" + to);
    };
    copy("DejaVuSans-ExtraLight.ttf", "DejaVuSans-ExtraLight.ttf");  // weight 200; legacy family "… Light"
    copy("DejaVuSans-Bold.ttf", "DejaVuSans-Bold.ttf");
    copy("DejaVuSans-Oblique.ttf", "DejaVuSans-Oblique.ttf");
    copy("DejaVuSansCondensed-Bold.ttf", "DejaVuSansCondensed-Bold.ttf");  // same item as Bold
    copy("DejaVuSansMono.ttf", "MONO.TTF");                                 // upper-case extension counts
    copy("DejaVuSerif.ttf", "Serif.Ttf");                                   // mixed case does not
    copy("DejaVuSerif-Bold.ttf", "serif-bold.pfb");                         // nor another extension

    const Bytes base = read_file(kDejaVu + "DejaVuSans.ttf");
    // Each made file starts from the same regular DejaVu Sans, so only its names, weight and style
    // bits can explain a difference in the list.
    auto make = [&](const std::string& file, std::vector<Name> names, std::uint16_t weight, std::uint16_t sel) {
      write_file(fonts + "/" + file, font_with(base, names, weight, sel));
    };
    // Typographic names win over family names, in every language.
    make("typo.ttf",
         {{kWin, kUnicodeBmp, kEnUs, 1, "Legacy Medium"},
          {kWin, kUnicodeBmp, kEnUs, 16, "Typo Family"},
          {kWin, kUnicodeBmp, kZhCn, 16, "\xE6\x8E\x92\xE7\x89\x88"},  // 排版
          {kMac, 0, 0, 16, "Mac Typo"}},
         500, 0x0040);
    // Only family names, padded with spaces, in two weights that map to 700.
    make("spaced-semibold.ttf", {{kWin, kUnicodeBmp, kEnUs, 1, "  Spaced Family\xE3\x80\x80"}}, 600, 0x0020);
    make("spaced-black.ttf", {{kWin, kUnicodeBmp, kEnUs, 1, "Spaced Family"}}, 900, 0x0020);
    // No English (United States) name: the Macintosh English one is added.
    make("chinese.ttf",
         {{kWin, kUnicodeBmp, kZhCn, 1, "\xE5\xAE\x8B\xE4\xBD\x93"},  // 宋体
          {kMac, 0, 0, 1, "Song Mac\xA5"}},                            // Mac Roman 0xA5 is U+2022
         400, 0x0040);
    // Oblique bit only.
    make("slanted.ttf", {{kWin, kUnicodeBmp, kEnUs, 1, "Slanted"}}, 400, 0x0200);
    // A name of white space only, and a font without any family name.
    make("blank.ttf", {{kWin, kUnicodeBmp, kEnUs, 1, " \xE3\x80\x80 "}}, 400, 0x0040);
    make("nameless.ttf", {{kWin, kUnicodeBmp, kEnUs, 4, "Full Name Only"}}, 400, 0x0040);
    // Lower case sorts after upper case.
    make("lower.ttf", {{kWin, kUnicodeBmp, kEnUs, 1, "dejavu sans"}}, 400, 0x0040);
  }

  // A variable that was unset before is removed, not set to an empty string, so later tests in the
  // process find the environment as it was.
  void TearDown() override {
    if (saved_) ::setenv("FONTCONFIG_FILE", saved_->c_str(), 1);
    else ::unsetenv("FONTCONFIG_FILE");
  }

  // What is absent matters as well. No Serif item appears, which checks the extension rule, and no
  // "Mac Typo", since typo.ttf has a United States English name. "DejaVu Sans" 400 normal can only
  // come from the ExtraLight file, because the regular one is used as a base and never copied in.
  const std::vector<SystemFontFace> expected = {
      {"DejaVu Sans", 400, "italic"},
      {"DejaVu Sans", 400, "normal"},
      {"DejaVu Sans", 700, "normal"},
      {"DejaVu Sans Mono", 400, "normal"},
      {"Slanted", 400, "italic"},
      {"Song Mac\xE2\x80\xA2", 400, "normal"},
      {"Spaced Family", 700, "normal"},
      {"Typo Family", 400, "normal"},
      {"dejavu sans", 400, "normal"},
      {"\xE5\xAE\x8B\xE4\xBD\x93", 400, "normal"},
      {"\xE6\x8E\x92\xE7\x89\x88", 400, "normal"},
  };
};

TEST_F(PrivateFontconfig, NamingTableWeightStyleDedupeAndByteOrder) {
  const auto list = collect_system_font_faces();
  EXPECT_EQ(list, expected) << describe(list);
}

// Needs to make the first system_fonts_list call of its process; after an earlier call the stored
// list would hold other fonts. No other test here calls it.
TEST_F(PrivateFontconfig, BuiltOnceAndCopiedAfterwards) {
  const auto first = system_fonts_list();
  EXPECT_EQ(first, expected) << describe(first);
  std::filesystem::copy_file(kDejaVu + "DejaVuSerif.ttf", fonts + "/late.ttf");
  EXPECT_EQ(system_fonts_list(), first);  // installed later: only after a restart
  // The uncached collector does see late.ttf, so the equality above comes from the stored list and
  // not from a file that was passed over.
  EXPECT_NE(collect_system_font_faces(), first);
}

// An unreadable font file is left out without an error, and no fonts at all is a valid, empty
// result.
TEST_F(PrivateFontconfig, NoReadableFontsGiveAnEmptyList) {
  std::filesystem::remove_all(fonts);
  std::filesystem::create_directories(fonts);
  write_file(fonts + "/broken.ttf", testing::bytes_of("not a font at all"));
  EXPECT_TRUE(collect_system_font_faces().empty());
}

}  // namespace
}  // namespace vrel::file_session
