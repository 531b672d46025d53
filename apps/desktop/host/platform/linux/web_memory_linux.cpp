// What the web process is told of the machine's memory.
#include <unistd.h>

#include <algorithm>

#include "platform/linux/shell_linux.hpp"

namespace vrel::platform::linux_backend {

namespace {

constexpr std::uint64_t kMiB = std::uint64_t(1) << 20;
// WebKit's own limit when it is told none: the machine's memory, at most this.
constexpr std::uint64_t kWebKitDefaultLimit = std::uint64_t(3) << 30;

}  // namespace

// WebKit's default limit (the machine's memory up to 3 GiB, its strict
// policy from half of that) is below what one long document keeps alive:
// the web process then stays under strict pressure, and every measurement
// collects the whole JavaScript heap and throws its compiled code away again,
// seconds each time with a few gigabytes live. The limit follows the
// machine: half its memory (never less than WebKit's own), so that a page
// holding several long documents works unhindered where the machine has the
// room. Caches go back from a third of the limit, cheaply; the full release
// only from four fifths, where the machine itself starts to run short. The
// process is never ended for its size: that would take the page with it.
WebMemoryPressure web_memory_pressure(std::uint64_t physical_bytes) {
  const std::uint64_t floor = std::min(physical_bytes, kWebKitDefaultLimit);
  const std::uint64_t limit = std::max(physical_bytes / 2, floor);
  WebMemoryPressure pressure;
  pressure.limit_mib = static_cast<unsigned>(std::max<std::uint64_t>(limit / kMiB, 1));
  pressure.conservative = 0.33;
  pressure.strict = 0.8;
  pressure.kill = 0;
  pressure.poll_seconds = 10;
  return pressure;
}

std::uint64_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace vrel::platform::linux_backend
