#pragma once
// The POSIX calls the file sessions make, wrapped as values. Private to the
// folder. Any thread.
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "file_session/io_error.hpp"

namespace vrel::file_session {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports close's own error (which some file systems use
  // to report a failed write-back).
  Result<void, IoError> close();

 private:
  int fd_ = -1;
};

// realpath(3): absolute, no ".", ".." or symbolic links. Does not open the
// file, so naming a FIFO never blocks.
Result<std::string, IoError> canonical_path(const std::string& path);

// stat(2), following links.
Result<struct stat, IoError> file_metadata(const std::string& path);

// What tells one version of a file from another without reading it: which
// file the name leads to, its size and its modification time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};

  static FileIdentity of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }
  friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec;
  }
};

// Why a file could not be opened for reading.
struct OpenForReadError {
  enum class Kind { not_a_regular_file, io } kind = Kind::io;
  IoError error;
};

// Opens `path` read-only if it is a regular file. The type is tested before
// the open (so a device or FIFO is never opened) and again on the open
// descriptor (so a swap in between is caught); O_NONBLOCK keeps even that
// open from waiting on a FIFO.
Result<UniqueFd, OpenForReadError> open_regular_file_for_read(const std::string& path);

// read(2) until `buffer` is full or the file ends; EINTR is repeated.
// Returns the number of bytes read.
Result<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> buffer);

// The final component ("" when there is none: "/" or a path ending in "..").
std::string final_component(const std::string& path);
// Everything before the final component, without the separating slash
// ("/" for a file in the root, "" for a bare name).
std::string parent_directory(const std::string& path);

}  // namespace vrel::file_session
