/*
 * Wraps POSIX file calls so failures come back as Result values carrying errno, and keeps
 * descriptors in a move-only style owner that closes them on destruction. Opening yields such an
 * owner, whose raw descriptor can feed the read loop. The path helpers at the end work on text
 * alone and never touch the disk.
 */
#include "file_session/file_system.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace vrel::file_session {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Ownership is given up before the system call, so the destructor cannot close the same number
// again, even after an error. An empty owner succeeds.
Result<void, IoError> UniqueFd::close() {
  const int fd = release();
  if (fd < 0) return {};
  // Linux releases the descriptor even when close fails; never retry it.
  if (::close(fd) != 0 && errno != EINTR) return unexpected(IoError::from_errno(errno));
  return {};
}

Result<std::string, IoError> canonical_path(const std::string& path) {
  // With a null buffer, realpath allocates the result with malloc, so it must be released with
  // free.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return unexpected(IoError::from_errno(errno));
  return std::string(resolved.get());
}

Result<struct stat, IoError> file_metadata(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return unexpected(IoError::from_errno(errno));
  return st;
}

Result<UniqueFd, OpenForReadError> open_regular_file_for_read(const std::string& path) {
  using Kind = OpenForReadError::Kind;
  // Checking before opening keeps devices and FIFOs from being opened at all, since an open can
  // itself have side effects.
  auto before = file_metadata(path);
  if (!before) return unexpected(OpenForReadError{Kind::io, before.error()});
  if (!S_ISREG(before->st_mode)) return unexpected(OpenForReadError{Kind::not_a_regular_file, {}});
  // The path may change after the check above: O_NONBLOCK keeps a FIFO from stalling the open, and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return unexpected(OpenForReadError{Kind::io, IoError::from_errno(errno)});
  struct stat st {};
  // fstat examines the object actually opened, whatever the path now names.
  if (::fstat(fd.get(), &st) != 0) return unexpected(OpenForReadError{Kind::io, IoError::from_errno(errno)});
  if (!S_ISREG(st.st_mode)) return unexpected(OpenForReadError{Kind::not_a_regular_file, {}});
  return fd;
}

// Short reads are continued, so a count below the buffer size means end of file. An error discards
// the count of bytes already read.
Result<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  return filled;
}

namespace {
// The path with trailing slashes and "." components at its end removed.
std::string trimmed_end(const std::string& path) {
  std::string p = path;
  for (;;) {
    if (p.size() > 1 && p.back() == '/') {
      p.pop_back();
    } else if (p == "." || (p.size() >= 2 && p.ends_with("/."))) {
      // Drops only the dot; the next pass removes the slash, so "a/./" goes to "a/.", "a/" and
      // then "a". A lone "/" stays.
      p.resize(p.size() - 1);
      if (p.empty()) return p;
    } else {
      return p;
    }
  }
}
}  // namespace

std::string final_component(const std::string& path) {
  const std::string p = trimmed_end(path);
  const auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // Empty means the path has no usable name, as with "/", "." or "a/..".
  if (name == ".." || name == "." ) return {};
  return name;
}

std::string parent_directory(const std::string& path) {
  const std::string p = trimmed_end(path);
  const auto slash = p.rfind('/');
  // A bare name such as "notes" gives an empty string, not ".".
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

}  // namespace vrel::file_session
