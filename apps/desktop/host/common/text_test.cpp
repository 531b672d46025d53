#include "common/text.hpp"

#include <gtest/gtest.h>

#include <string>

using vrel::text::trim_white_space;

TEST(TrimWhiteSpace, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"abc", "abc"},
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\xc2\x85" "a" "\xc2\xa0", "a"},                      // NEL, no-break space
      {"\xe1\x9a\x80" "a" "\xe3\x80\x80", "a"},              // ogham space mark, ideographic space
      {"\xe2\x80\x80\xe2\x80\x8a" "a" "\xe2\x80\xa8\xe2\x80\xa9", "a"},
      {"\xe2\x80\xaf" "a" "\xe2\x81\x9f", "a"},
      {"\xe2\x80\x8b" "a" "\xe2\x80\x8b", "\xe2\x80\x8b" "a" "\xe2\x80\x8b"},  // zero-width space is not White_Space
      {"\xef\xbb\xbf" "a", "\xef\xbb\xbf" "a"},              // nor is the byte-order mark
      {"\x1c" "a" "\x1f", "\x1c" "a" "\x1f"},                // separators U+001C..U+001F are not either
      {"\xe3\x80" " a", "\xe3\x80" " a"},                    // a cut sequence stops the trim
      {"a \xa0", "a \xa0"},                                  // a lone continuation byte is no space
      {"\xc0\xa0" "a", "\xc0\xa0" "a"},                      // nor an overlong form of one
      {"\xe4\xb8\xad \xe6\x96\x87", "\xe4\xb8\xad \xe6\x96\x87"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(trim_white_space(c.in)), c.out) << c.in;
}
