// The web process's memory limit follows the machine it runs on.
#include <gtest/gtest.h>

#include "platform/linux/shell_linux.hpp"

namespace {

using vrel::platform::linux_backend::web_memory_pressure;

constexpr std::uint64_t kGiB = std::uint64_t(1) << 30;

TEST(WebMemoryPressure, TheLimitIsHalfTheMachineButNeverBelowWebKitsOwn) {
  struct Case {
    std::uint64_t physical;
    unsigned limit_mib;
  };
  const Case cases[] = {
      {2 * kGiB, 2048},          // WebKit's own: all of a small machine
      {4 * kGiB, 3072},          // WebKit's own: 3 GiB
      {6 * kGiB, 3072},          // half is 3 GiB too
      {8 * kGiB, 4096},          // half
      {23 * kGiB, 23 * 512},     // half
      {64 * kGiB, 32 * 1024},    // half
  };
  for (const Case& c : cases) {
    const auto pressure = web_memory_pressure(c.physical);
    EXPECT_EQ(pressure.limit_mib, c.limit_mib) << c.physical;
    // The order WebKit requires: 0 < conservative < strict < 1, kill off.
    EXPECT_GT(pressure.conservative, 0);
    EXPECT_LT(pressure.conservative, pressure.strict);
    EXPECT_LT(pressure.strict, 1);
    EXPECT_EQ(pressure.kill, 0);
    EXPECT_GT(pressure.poll_seconds, 0);
  }
}

}  // namespace
