#pragma once
// Where a verified installer is written before it is started: a new private
// directory (mkdtemp, 0700) under the user's cache folder, not the shared
// temporary directory, which may be mounted noexec. The file is created
// exclusively (never through a link), made executable for its owner only,
// synced and closed, so nothing holds it open for writing when it starts.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "common/result.hpp"

namespace vrel::updater {

// The user's cache folder for updates: `cache_dir` when given, else
// $XDG_CACHE_HOME (when absolute) or ~/.cache, with "com.vrel.office/updates".
std::filesystem::path updates_cache_dir(const std::string& cache_dir);

struct WrittenInstaller {
  std::filesystem::path directory;
  std::filesystem::path file;
};

// Writes `bytes` into a new directory under `parent`, creating `parent`
// (0700) when missing. Nothing is left behind on failure.
Result<WrittenInstaller, std::string> write_installer(const std::filesystem::path& parent,
                                                      std::span<const std::uint8_t> bytes);

// Removes what write_installer made.
void remove_installer(const WrittenInstaller& written);

}  // namespace vrel::updater
