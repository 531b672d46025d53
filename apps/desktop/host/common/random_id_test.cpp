/*
 * Checks the form of the generated identifiers and, statistically, that they vary and use the
 * whole alphabet.
 */
#include "common/random_id.hpp"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

namespace {

TEST(RandomUuid, VersionFourLowerCaseHyphenated) {
  // The third group must start with 4, the fourth with 8, 9, a or b: the bits that are set rather
  // than random.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string id = vrel::random_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(RandomLettersAndDigits, OnlyTheAlphabetAndEveryCharacterAppears) {
  const std::string text = vrel::random_letters_and_digits(62 * 200);
  ASSERT_EQ(text.size(), 62u * 200);
  std::map<char, int> counts;
  for (char c : text) {
    ASSERT_TRUE((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << int(c);
    ++counts[c];
  }
  // Expected 200 each; a character that never or hardly appears means a
  // broken mapping (for example the last characters unreachable).
  EXPECT_EQ(counts.size(), 62u);
  // The standard deviation is about 14, so 100 lies some seven deviations below the expected 200
  // and a uniform generator practically never fails this.
  for (const auto& [c, n] : counts) EXPECT_GT(n, 100) << c;
  EXPECT_EQ(vrel::random_letters_and_digits(6).size(), 6u);
  EXPECT_EQ(vrel::random_letters_and_digits(0), "");
}

}  // namespace
