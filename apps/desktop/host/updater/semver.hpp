#pragma once
// Strict semantic versions as the update feed carries them, and their order:
// major, minor and patch, then the pre-release part (a release ranks above
// its pre-releases), then the build metadata (none ranks below any), so that
// 1.2.0+b1 is offered over a running 1.2.0.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrel::updater {

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;

  // "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly: no leading zeros in numbers
  // or numeric pre-release identifiers, no empty identifiers, nothing else.
  static std::optional<Version> parse(std::string_view text);
  // The canonical text.
  std::string to_string() const;
};

std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }

}  // namespace vrel::updater
