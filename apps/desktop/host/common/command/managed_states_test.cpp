/*
 * Checks lookup by type before and after registration, including a refused duplicate.
 */
#include "common/command/managed_states.hpp"

#include <gtest/gtest.h>

namespace {
struct Store { int n = 0; };
struct Other {};
}  // namespace

TEST(ManagedStates, EachTypeIsManagedOnce) {
  vrel::ManagedStates states;
  EXPECT_EQ(states.get<Store>(), nullptr);
  EXPECT_TRUE(states.manage(std::make_shared<Store>(Store{1})));
  // The refused second value must not replace the first, so n stays 1 below.
  EXPECT_FALSE(states.manage(std::make_shared<Store>(Store{2})));
  EXPECT_EQ(states.get<Store>()->n, 1);
  EXPECT_EQ(states.get<Other>(), nullptr);
}
