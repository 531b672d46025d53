#include "file_session/safe_save.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "common/random_id.hpp"

namespace vrel::file_session {

namespace {

// Longest file name most Linux file systems accept.
constexpr std::size_t kNameMax = 255;
// Writes are split so that a 256 MiB body is not one system call, and so
// that the fault seam can fail a save half-way through.
constexpr std::size_t kWriteChunk = 8u << 20;

// Six letters and digits after the name's dot.
constexpr std::size_t kRandomLength = 6;

// The hidden name's part before its random letters: "." + name + ".", the
// name cut short so that the whole stays within the file system's limit (a
// name near it would make every save fail with ENAMETOOLONG; the temporary
// name only needs to be unique and hidden).
std::string temporary_prefix(const std::string& file_name) {
  const std::size_t kept = std::min(file_name.size(), kNameMax - 2 - kRandomLength);
  return "." + file_name.substr(0, kept) + ".";
}

std::string temporary_name(const std::string& file_name) {
  return temporary_prefix(file_name) + random_letters_and_digits(kRandomLength);
}

bool is_temporary_name_of(std::string_view name, const std::string& prefix) {
  if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

// What a file system without unnamed files answers an O_TMPFILE open with
// (EISDIR: a kernel that does not know the flag).
bool refuses_unnamed_files(int error_number) {
  return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL;
}

// The lock a save holds on its temporary file. False only when another
// descriptor holds it (a clean-up that found the file); a file system that
// cannot lock at all leaves the file unlocked, and its clean-ups, which
// cannot lock either, leave every such file alone.
bool lock_for_save(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    if (errno != EINTR) return true;
  }
  return true;
}

// Whether `fd` is still the file that `path` names.
bool names_file(const std::string& path, int fd) {
  struct stat by_name {};
  struct stat by_fd {};
  return ::lstat(path.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 && by_name.st_dev == by_fd.st_dev &&
         by_name.st_ino == by_fd.st_ino;
}

std::string join(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

SafeSaveError failure(SafeSaveStage stage, IoError error) { return {stage, std::move(error)}; }

}  // namespace

std::string_view stage_name(SafeSaveStage stage) {
  switch (stage) {
    case SafeSaveStage::create: return "create";
    case SafeSaveStage::write: return "write";
    case SafeSaveStage::keep_permissions: return "keep_permissions";
    case SafeSaveStage::flush: return "flush";
    case SafeSaveStage::check_target: return "check_target";
    case SafeSaveStage::link: return "link";
    case SafeSaveStage::rename: return "rename";
    case SafeSaveStage::sync_directory: return "sync_directory";
  }
  return "unknown";
}

std::optional<IoError> AtomicSaveFile::fault(SafeSaveStage stage) const {
  if (faults_ == nullptr || !*faults_) return std::nullopt;
  return (*faults_)(stage);
}

Result<AtomicSaveFile, SafeSaveError> AtomicSaveFile::create(const std::string& target, bool readable,
                                                             const SafeSaveFaultHook* faults) {
  const std::string file_name = final_component(target);
  if (file_name.empty()) return unexpected(failure(SafeSaveStage::create, IoError::with_text("path is a directory")));
  const std::string directory = parent_directory(target);

  AtomicSaveFile file;
  file.target_path_ = target;
  file.faults_ = faults;

  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    file.target_existed_ = true;
    file.target_metadata_ = st;
  } else if (errno != ENOENT) {
    return unexpected(failure(SafeSaveStage::create, IoError::from_errno(errno)));
  }
  // Until the document's own bits are applied the new content is readable by
  // nobody else, whatever the umask.
  const mode_t mode = file.target_existed_ ? 0600 : 0666;
  const int access = readable ? O_RDWR : O_WRONLY;

  // Unnamed: nothing of it outlives the process until it is linked. Linking
  // goes through /proc (linkat with AT_EMPTY_PATH needs a privilege).
  std::optional<IoError> injected = file.fault(SafeSaveStage::create);
  int error_number = injected ? injected->os_error : 0;
  if (!injected) {
    if (::access("/proc/self/fd", X_OK) != 0) {
      error_number = EOPNOTSUPP;
    } else {
      const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | access | O_CLOEXEC, mode);
      if (fd >= 0) {
        file.file_ = UniqueFd(fd);
        file.hold_ = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
        if (!file.hold_) return unexpected(failure(SafeSaveStage::create, IoError::from_errno(errno)));
        // Nobody else knows this file yet: nobody else holds its lock.
        lock_for_save(file.hold_.get());
        return file;
      }
      error_number = errno;
    }
  }
  if (!refuses_unnamed_files(error_number))
    return unexpected(failure(SafeSaveStage::create, injected ? *injected : IoError::from_errno(error_number)));

  if (auto created = file.create_named(directory, file_name, access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
      !created)
    return unexpected(created.error());
  return file;
}

Result<void, SafeSaveError> AtomicSaveFile::create_named(const std::string& directory, const std::string& file_name,
                                                         int flags, mode_t mode) {
  IoError last_error;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::string candidate = join(directory, temporary_name(file_name));
    if (auto injected = fault(SafeSaveStage::create)) {
      if (injected->os_error == EEXIST) {
        last_error = *injected;
        continue;
      }
      return unexpected(failure(SafeSaveStage::create, *injected));
    }
    UniqueFd fd(::open(candidate.c_str(), flags, mode));
    if (!fd) {
      last_error = IoError::from_errno(errno);
      if (errno != EEXIST) return unexpected(failure(SafeSaveStage::create, last_error));
      continue;
    }
    UniqueFd hold(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!hold) {
      const IoError error = IoError::from_errno(errno);
      ::unlink(candidate.c_str());
      return unexpected(failure(SafeSaveStage::create, error));
    }
    // Another save's clean-up may have found the file between the open and
    // the lock: it holds the lock then and removes the file, or has removed
    // it already. Either way the name is lost; draw another.
    if (!lock_for_save(hold.get()) || !names_file(candidate, hold.get())) {
      last_error = IoError::from_errno(EEXIST);
      continue;
    }
    file_ = std::move(fd);
    hold_ = std::move(hold);
    temporary_path_ = candidate;
    return {};
  }
  return unexpected(failure(SafeSaveStage::create, last_error));
}

Result<void, IoError> AtomicSaveFile::link_under_hidden_name() {
  const std::string directory = parent_directory(target_path_);
  const std::string file_name = final_component(target_path_);
  const std::string source = "/proc/self/fd/" + std::to_string(hold_.get());
  IoError last_error;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::string candidate = join(directory, temporary_name(file_name));
    if (auto injected = fault(SafeSaveStage::link)) {
      last_error = *injected;
      if (injected->os_error == EEXIST) continue;
      return unexpected(last_error);
    }
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temporary_path_ = candidate;
      return {};
    }
    last_error = IoError::from_errno(errno);
    if (errno != EEXIST) return unexpected(last_error);
  }
  return unexpected(last_error);
}

AtomicSaveFile::AtomicSaveFile(AtomicSaveFile&& other) noexcept
    : temporary_path_(std::move(other.temporary_path_)),
      target_path_(std::move(other.target_path_)),
      file_(std::move(other.file_)),
      hold_(std::move(other.hold_)),
      finished_(other.finished_),
      target_existed_(other.target_existed_),
      target_metadata_(other.target_metadata_),
      faults_(other.faults_) {
  other.finished_ = true;
}

AtomicSaveFile::~AtomicSaveFile() { (void)discard(); }

Result<void, SafeSaveError> AtomicSaveFile::write_all(std::span<const std::uint8_t> bytes) {
  auto fail = [this](IoError error) -> Result<void, SafeSaveError> {
    (void)discard();
    return unexpected(failure(SafeSaveStage::write, std::move(error)));
  };
  if (finished_ || !file_) return fail(IoError::from_errno(EBADF));
  while (!bytes.empty()) {
    const std::size_t chunk = std::min(bytes.size(), kWriteChunk);
    if (auto injected = fault(SafeSaveStage::write)) return fail(*injected);
    const ssize_t n = ::write(file_.get(), bytes.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(IoError::from_errno(errno));
    }
    if (n == 0) return fail(IoError::with_text("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void, SafeSaveError> AtomicSaveFile::commit(const std::optional<FileIdentity>& expected_target) {
  if (finished_) return {};
  auto fail_before_rename = [this](SafeSaveStage stage, IoError error) -> Result<void, SafeSaveError> {
    (void)discard();
    return unexpected(failure(stage, std::move(error)));
  };

  if (target_existed_) {
    if (auto injected = fault(SafeSaveStage::keep_permissions))
      return fail_before_rename(SafeSaveStage::keep_permissions, *injected);
    // Owner first: changing the owner clears set-user-ID bits, which the
    // mode below puts back. Without the right to give the file away, at
    // least keep the group where the user belongs to it; a file the user
    // may not give to its owner ends up owned by the user, as any new file.
    if (::fchown(file_.get(), target_metadata_.st_uid, target_metadata_.st_gid) != 0)
      (void)::fchown(file_.get(), static_cast<uid_t>(-1), target_metadata_.st_gid);
    if (::fchmod(file_.get(), target_metadata_.st_mode & 07777) != 0)
      return fail_before_rename(SafeSaveStage::keep_permissions, IoError::from_errno(errno));
  }

  if (auto injected = fault(SafeSaveStage::flush)) return fail_before_rename(SafeSaveStage::flush, *injected);
  if (::fsync(file_.get()) != 0) return fail_before_rename(SafeSaveStage::flush, IoError::from_errno(errno));
  if (auto closed = file_.close(); !closed) return fail_before_rename(SafeSaveStage::flush, closed.error());

  // As late as possible: the flush above can take long for a large
  // document, and another program may have written meanwhile.
  if (expected_target) {
    if (auto injected = fault(SafeSaveStage::check_target))
      return fail_before_rename(SafeSaveStage::check_target, *injected);
    struct stat now {};
    if (::stat(target_path_.c_str(), &now) != 0)
      return fail_before_rename(SafeSaveStage::check_target, IoError::from_errno(errno));
    if (!(FileIdentity::of(now) == *expected_target))
      return fail_before_rename(SafeSaveStage::check_target,
                                IoError::with_text("the file was changed by another program"));
  }

  // The name comes as late as it can: from here to the rename is the only
  // time a kill leaves the file behind.
  if (unnamed()) {
    if (auto linked = link_under_hidden_name(); !linked)
      return fail_before_rename(SafeSaveStage::link, linked.error());
  }
  if (auto injected = fault(SafeSaveStage::rename)) return fail_before_rename(SafeSaveStage::rename, *injected);
  if (::rename(temporary_path_.c_str(), target_path_.c_str()) != 0)
    return fail_before_rename(SafeSaveStage::rename, IoError::from_errno(errno));
  finished_ = true;
  hold_ = UniqueFd();  // the name is the document's now: the lock goes

  // The rename is only durable once the directory entry is.
  if (auto injected = fault(SafeSaveStage::sync_directory))
    return unexpected(failure(SafeSaveStage::sync_directory, *injected));
  if (auto synced = sync_parent_directory(target_path_); !synced)
    return unexpected(failure(SafeSaveStage::sync_directory, synced.error()));
  return {};
}

Result<void, IoError> sync_parent_directory(const std::string& target) {
  std::string directory = parent_directory(target);
  if (directory.empty()) directory = ".";
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return unexpected(IoError::from_errno(errno));
  if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != ENOTSUP) {
    // EINVAL/ENOTSUP: a file system that cannot sync directories at all.
    return unexpected(IoError::from_errno(errno));
  }
  return {};
}

Result<void, IoError> AtomicSaveFile::discard() {
  if (finished_) return {};
  finished_ = true;
  file_ = UniqueFd();
  // The lock is let go only once the name is gone, so that no clean-up
  // takes a file this save still means to remove.
  Result<void, IoError> removed;
  if (!unnamed() && ::unlink(temporary_path_.c_str()) != 0) removed = unexpected(IoError::from_errno(errno));
  hold_ = UniqueFd();
  return removed;
}

int remove_leftover_temporary_files(const std::string& target) {
  const std::string file_name = final_component(target);
  if (file_name.empty()) return 0;
  const std::string directory = parent_directory(target);
  UniqueFd dir_fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return 0;
  DIR* dir = ::fdopendir(::fcntl(dir_fd.get(), F_DUPFD_CLOEXEC, 0));
  if (dir == nullptr) return 0;
  const std::string prefix = temporary_prefix(file_name);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir))
    if (is_temporary_name_of(entry->d_name, prefix)) names.emplace_back(entry->d_name);
  ::closedir(dir);

  int removed = 0;
  for (const std::string& name : names) {
    UniqueFd fd(::openat(dir_fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) continue;
    struct stat by_fd {};
    if (::fstat(fd.get(), &by_fd) != 0 || !S_ISREG(by_fd.st_mode) || by_fd.st_uid != ::geteuid() ||
        by_fd.st_nlink != 1)
      continue;
    // A running save holds its file's lock from creation to rename or removal.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    struct stat by_name {};
    if (::fstatat(dir_fd.get(), name.c_str(), &by_name, AT_SYMLINK_NOFOLLOW) != 0 ||
        by_name.st_dev != by_fd.st_dev || by_name.st_ino != by_fd.st_ino)
      continue;
    if (::unlinkat(dir_fd.get(), name.c_str(), 0) == 0) ++removed;
  }
  return removed;
}

Result<void, SafeSaveError> save_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes,
                                                 const SafeSaveFaultHook* faults,
                                                 const std::optional<FileIdentity>& expected_target) {
  // Whatever an earlier save of this document left when it was killed.
  remove_leftover_temporary_files(target);
  auto file = AtomicSaveFile::create(target, /*readable=*/false, faults);
  if (!file) return unexpected(file.error());
  if (auto written = file->write_all(bytes); !written) return written;
  return file->commit(expected_target);
}

FileSessionError to_file_session_error(const SafeSaveError& e) {
  switch (e.stage) {
    case SafeSaveStage::create: return FileSessionError::io_error("创建安全保存文件", e.error.text());
    case SafeSaveStage::write: return FileSessionError::io_error("写入 DOCX", e.error.text());
    case SafeSaveStage::check_target:
      // A target that can no longer be looked at has changed as well.
      return FileSessionError::external_change_on_save();
    default: return FileSessionError::io_error("替换 DOCX", e.error.text());
  }
}

Result<void, FileSessionError> write_docx_atomically(const std::string& target, std::span<const std::uint8_t> bytes,
                                                     const SafeSaveFaultHook* faults,
                                                     const std::optional<FileIdentity>& expected_target) {
  auto saved = save_file_atomically(target, bytes, faults, expected_target);
  if (saved) return {};
  return unexpected(to_file_session_error(saved.error()));
}

}  // namespace vrel::file_session
