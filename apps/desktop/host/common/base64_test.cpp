#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(StrictBase64, DecodesCanonicalTextAndRefusesEverythingElse) {
  EXPECT_EQ(vrel::decode_strict_base64("aGk=").value(), bytes_of("hi"));
  EXPECT_EQ(vrel::decode_strict_base64("aGkh").value(), bytes_of("hi!"));
  EXPECT_EQ(vrel::decode_strict_base64("aA==").value(), bytes_of("h"));
  EXPECT_EQ(vrel::decode_strict_base64("").value(), bytes_of(""));
  EXPECT_EQ(vrel::strict_base64_size("aGk=").value(), 2u);
  // Leftover bits set ("QR==", "aGl="), padding inside, URL alphabet, white
  // space, a trailing line feed, a missing "=".
  for (const char* bad : {"QR==", "aGl=", "QQ==QQ==", "aG=k", "aG-_", "aGk= ", " aGk=", "aGk=\n", "aGk", "="})
    EXPECT_FALSE(vrel::decode_strict_base64(bad)) << bad;
}

}  // namespace
