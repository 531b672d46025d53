#include "file_session/safe_save.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "common/random_id.hpp"

namespace vrel::file_session {

namespace {

// Longest file name most Linux file systems accept.
constexpr std::size_t kNameMax = 255;
// Writes are split so that a 256 MiB body is not one system call, and so
// that the fault seam can fail a save half-way through.
constexpr std::size_t kWriteChunk = 8u << 20;

std::string temporary_name(const std::string& file_name) {
  const std::string suffix = "." + random_letters_and_digits(6);
  // A name near the file system's limit would make every save fail with
  // ENAMETOOLONG; the temporary name only needs to be unique and hidden.
  std::string stem = file_name.substr(0, std::min(file_name.size(), kNameMax - 1 - suffix.size()));
  return "." + stem + suffix;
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
  const int flags = (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY;

  IoError last_error;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    const std::string candidate = join(directory, temporary_name(file_name));
    if (auto injected = file.fault(SafeSaveStage::create)) {
      if (injected->os_error == EEXIST) {
        last_error = *injected;
        continue;
      }
      return unexpected(failure(SafeSaveStage::create, *injected));
    }
    const int fd = ::open(candidate.c_str(), flags, mode);
    if (fd >= 0) {
      file.file_ = UniqueFd(fd);
      file.temporary_path_ = candidate;
      return file;
    }
    last_error = IoError::from_errno(errno);
    if (errno != EEXIST) return unexpected(failure(SafeSaveStage::create, last_error));
  }
  return unexpected(failure(SafeSaveStage::create, last_error));
}

AtomicSaveFile::AtomicSaveFile(AtomicSaveFile&& other) noexcept
    : temporary_path_(std::move(other.temporary_path_)),
      target_path_(std::move(other.target_path_)),
      file_(std::move(other.file_)),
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

  if (auto injected = fault(SafeSaveStage::rename)) return fail_before_rename(SafeSaveStage::rename, *injected);
  if (::rename(temporary_path_.c_str(), target_path_.c_str()) != 0)
    return fail_before_rename(SafeSaveStage::rename, IoError::from_errno(errno));
  finished_ = true;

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
  if (::unlink(temporary_path_.c_str()) != 0) return unexpected(IoError::from_errno(errno));
  return {};
}

Result<void, SafeSaveError> save_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes,
                                                 const SafeSaveFaultHook* faults,
                                                 const std::optional<FileIdentity>& expected_target) {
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
