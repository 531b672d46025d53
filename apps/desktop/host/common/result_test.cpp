/*
 * Checks that a plain value converts to success and an unexpected() one to an error.
 */
#include "common/result.hpp"

#include <gtest/gtest.h>

#include <string>

TEST(Result, CarriesValueOrError) {
  vrel::Result<int, std::string> ok = 3;
  vrel::Result<int, std::string> bad = vrel::unexpected(std::string("no"));
  EXPECT_EQ(*ok, 3);
  EXPECT_EQ(bad.error(), "no");
}
