#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrel::text {
namespace {

const std::string r = "\xEF\xBF\xBD";

TEST(RepairUtf8, Table) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", ""},
      {"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},
      {"caf\xE9.docx", "caf" + r + ".docx"},
      {"\xC0\xAF", r + r},                  // overlong
      {"\xE0\x80\xAF", r + r + r},          // overlong, three bytes
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xE4\xB8", r},                      // truncated at the end
      {"\xE4\xB8x", r + "x"},               // truncated in the middle
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", r},                  // a four-byte form cut short is one subpart
      {"\x80\xBF", r + r},                  // lone continuation bytes
      {"\xFF\xFE", r + r},
      {"a\xC3\xA9\xC3", "a\xC3\xA9" + r},
  };
  for (const auto& c : cases) EXPECT_EQ(repair_utf8(c.in), c.out) << c.in;
}

TEST(TrimWhiteSpace, Table) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"   ", ""},
      {" \t\n", ""},
      {"  a b  ", "a b"},
      {"\t\r\n x \x0b", "x"},
      {"\x0c" "f" "\x0d", "f"},
      {"\u3000甲\u3000", "甲"},
      {"\xE3\x80\x80x\xE3\x80\x80", "x"},
      {"\u00a0\u2003a b\u205f\u2029", "a b"},
      {"\xE2\x80\x83y\xE2\x80\xA8", "y"},
      {"\xC2\x85z\xC2\xA0", "z"},
      {"\u1680\u2000\u200a\u202fw\u2028", "w"},
      {"\xe3\x80", "\xe3\x80"},           // a cut-off sequence is not white space
      {" \xe3\x80", "\xe3\x80"},
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // an overlong space is not one
      {"\u200bx\u200b", "\u200bx\u200b"},  // zero-width space is not White_Space
      {"\ufeffx", "\ufeffx"},              // nor is the byte-order mark
      {"甲", "甲"},
      {"\xE5\xAE\x8B", "\xE5\xAE\x8B"},
      {" run_1\xc2\xa0", "run_1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(trim_white_space(in), out) << in;
}

TEST(AsciiCase, OnlyAsciiLettersFold) {
  EXPECT_EQ(ascii_lowercase("DocX.HTML-Z@[`{"), "docx.html-z@[`{");
  EXPECT_EQ(ascii_lowercase("\xC3\x89"), "\xC3\x89");
  EXPECT_TRUE(equals_ascii_case_insensitive("Content-Type", "content-type"));
  EXPECT_FALSE(equals_ascii_case_insensitive("content-type", "content-typ"));
  EXPECT_FALSE(equals_ascii_case_insensitive("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(equals_ascii_case_insensitive("@", "`"));
}

TEST(Hex, LowerCaseTwoDigitsPerByte) {
  const std::uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(to_hex_lower({}), "");
}

}  // namespace
}  // namespace vrel::text
