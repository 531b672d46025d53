/*
 * Chooses the cache folder for updates and writes an installer's bytes to a new file in a fresh
 * directory. write_installer makes the parent folders, then the directory, then the file, which it
 * fills, marks executable, syncs and closes in that order. The first step that fails decides the
 * error text, and the new directory is removed again. The WrittenInstaller returned on success is
 * what remove_installer takes later.
 */
#include "updater/installer_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vrel::updater {
namespace {

constexpr const char* kInstallerName = "vrel-office-update.run";

// Reads errno, so it must run before another call can change it.
std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Each missing folder of `path` is made 0700; existing ones are left as they are.
bool make_folders(const std::filesystem::path& path) {
  // Grows by one component at a time: "/a/b" is tried as "/", "/a" and "/a/b".
  std::filesystem::path at;
  for (const auto& part : path) {
    at /= part;
    if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // mkdir reports EEXIST for a plain file too, so the end result is checked to be a folder.
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::filesystem::path updates_cache_dir(const std::string& cache_dir) {
  std::filesystem::path base;
  if (!cache_dir.empty()) return cache_dir;
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && home[0] == '/' ? home : "/") / ".cache";
  }
  return base / "com.vrel.office" / "updates";
}

Result<WrittenInstaller, std::string> write_installer(const std::filesystem::path& parent,
                                                      std::span<const std::uint8_t> bytes) {
  if (!make_folders(parent)) return unexpected(errno_text("creating the update folder"));
  std::string pattern = (parent / "install-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern then holds the real directory name.
  if (::mkdtemp(pattern.data()) == nullptr) return unexpected(errno_text("creating the installer folder"));
  WrittenInstaller written{pattern, std::filesystem::path(pattern) / kInstallerName};

  const int fd = ::open(written.file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    std::string why = errno_text("creating the installer");
    ::rmdir(written.directory.c_str());
    return unexpected(why);
  }
  std::string failure;
  std::size_t at = 0;
  // write may take fewer bytes than asked, so the offset moves on by what it took; an interrupted
  // call is tried again.
  while (at < bytes.size() && failure.empty()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failure = errno_text("writing the installer");
    else at += static_cast<std::size_t>(n);
  }
  // The umask may have taken bits away; the owner must be able to run it.
  if (failure.empty() && ::fchmod(fd, 0700) != 0) failure = errno_text("making the installer executable");
  if (failure.empty() && ::fsync(fd) != 0) failure = errno_text("syncing the installer");
  // The descriptor is closed even after a failure, and the earlier error text is kept.
  if (::close(fd) != 0 && failure.empty()) failure = errno_text("closing the installer");
  if (!failure.empty()) {
    remove_installer(written);
    return unexpected(failure);
  }
  return written;
}

void remove_installer(const WrittenInstaller& written) {
  ::unlink(written.file.c_str());
  ::rmdir(written.directory.c_str());
}

}  // namespace vrel::updater
