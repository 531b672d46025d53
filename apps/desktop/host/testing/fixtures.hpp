#pragma once
// The shared document corpus of the tests: where VREL_FIXTURES_DIR points,
// else ../shared/fixtures beside the checkout. A clone standing alone has
// none: a test that needs it is then skipped with one line naming what is
// missing, and fails instead when CI is set, so a CI run never passes
// without its documents.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace vrel::testing {

inline std::filesystem::path fixtures_dir() {
  if (const char* dir = std::getenv("VREL_FIXTURES_DIR"); dir != nullptr && *dir != '\0') return dir;
  return std::filesystem::path(VREL_SOURCE_DIR).parent_path() / "shared" / "fixtures";
}

inline bool running_on_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

inline std::string missing_fixture_text(const std::filesystem::path& path) {
  return "test documents missing: " + path.string() + " (set VREL_FIXTURES_DIR to the shared fixtures folder)";
}

}  // namespace vrel::testing

// Skips the calling test, or fails it on CI, when `where` does not exist.
#define VREL_REQUIRE_FIXTURE(where)                                                 \
  do {                                                                              \
    const std::filesystem::path vrel_fixture_path_ = (where);                       \
    if (!std::filesystem::exists(vrel_fixture_path_)) {                             \
      if (::vrel::testing::running_on_ci())                                         \
        FAIL() << ::vrel::testing::missing_fixture_text(vrel_fixture_path_);        \
      else                                                                          \
        GTEST_SKIP() << ::vrel::testing::missing_fixture_text(vrel_fixture_path_); \
    }                                                                               \
  } while (0)
