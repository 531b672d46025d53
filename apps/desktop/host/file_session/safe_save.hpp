#pragma once
// The safe save: a document is replaced whole by renaming a flushed
// temporary sibling over it, never written in place.
//
// What it promises (Linux, a local POSIX file system such as ext4, xfs or
// btrfs):
//
// * The application crashes or is killed at any instant: the document holds
//   exactly its old bytes or exactly its new bytes, never a mix, a truncated
//   file or nothing. The new bytes go into an unnamed file (O_TMPFILE) that
//   vanishes with the process; it is given its hidden name "." + name + "."
//   + six letters and digits only just before the rename, so a kill leaves
//   a file behind only when it falls between those two calls. Where the
//   file system refuses unnamed files the temporary file has that name from
//   its creation, and a kill during the save leaves it, holding part or all
//   of the new bytes. Each save holds a lock (flock) on its temporary file
//   while it exists; the document's next open or save removes its hidden
//   temporary files that no running save holds (remove_leftover_temporary_
//   files).
// * Power is lost or the system crashes before a save has returned success:
//   the document holds its old bytes or its new bytes (the new bytes are
//   flushed before the rename, so the rename can never survive without
//   them). A named temporary file may be left as above, possibly shorter
//   than written, until the next open or save.
// * Once a save has returned success the new bytes are durable: the file was
//   flushed before the rename and its directory after it.
// * A save that fails before the rename (stages create to rename below)
//   leaves the document untouched and removes its temporary file (should that
//   removal itself fail, the file stays). A failure of the last stage,
//   sync_directory, comes after the rename: every program already sees the
//   new bytes, but a power loss may still bring back the old ones.
// * Another program's change is not overwritten when the caller names the
//   version it checked (device, inode, size and modification time): after the
//   temporary file is flushed, just before the rename, the document is looked
//   at once more, and a different version fails the save in the stage
//   check_target, the temporary file removed and the document untouched.
//   What is left is the time between that look and the rename, a few
//   microseconds: a change made in it is replaced. A change that keeps size
//   and modification time (a same-size write within one tick of the file
//   system's clock, or one that puts the time back) is not seen.
// * The document keeps its permission bits, and its owner and group where
//   the process may set them. It does not keep its inode: other hard links
//   to it keep the old bytes; extended attributes and ACLs are not copied.
//   File systems that ignore fsync (some network and FUSE mounts) cannot
//   keep the durability promises.
//
// One save at a time per document: the commands that call this run one
// after another on the window thread. Any thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "file_session/file_session.hpp"
#include "file_session/file_system.hpp"
#include "file_session/io_error.hpp"

namespace vrel::file_session {

// The steps of a save, in order; a failure names the step it happened in.
enum class SafeSaveStage {
  create,            // drawing a free temporary name and creating the file
  write,             // writing the bytes into it
  keep_permissions,  // giving it the document's owner and permission bits
  flush,             // fsync and close of the temporary file
  check_target,      // the document is still the version the caller checked
  link,              // an unnamed temporary file gets its hidden name
  rename,            // rename over the document
  sync_directory,    // fsync of the document's directory
};

std::string_view stage_name(SafeSaveStage);

struct SafeSaveError {
  SafeSaveStage stage = SafeSaveStage::create;
  IoError error;
};

// A seam for tests: called just before each system call of a stage (once per
// written chunk for `write`); an error returned fails that call as if the
// system had refused it. Production code passes none.
using SafeSaveFaultHook = std::function<std::optional<IoError>(SafeSaveStage)>;

// Temporary names are drawn this many times when the drawn name exists.
inline constexpr int kTemporaryNameAttempts = 16;

// The temporary file of one save.
class AtomicSaveFile {
 public:
  // Creates the temporary file in the directory of `target` (mode 0600 when
  // the target exists, else 0666 less the umask): unnamed where the file
  // system allows it, else under a freshly drawn hidden name, created
  // exclusively. Fails with the text "path is a directory" when `target`
  // has no file name. The fault seam's `create` comes before each open, the
  // unnamed one first: EOPNOTSUPP there stands for a file system without
  // unnamed files.
  static Result<AtomicSaveFile, SafeSaveError> create(const std::string& target, bool readable,
                                                      const SafeSaveFaultHook* faults = nullptr);

  AtomicSaveFile(AtomicSaveFile&&) noexcept;
  AtomicSaveFile& operator=(AtomicSaveFile&&) = delete;
  // Discards the temporary file unless committed or discarded already.
  ~AtomicSaveFile();

  // Writes all of `bytes` at the current end. A failure discards the file.
  Result<void, SafeSaveError> write_all(std::span<const std::uint8_t> bytes);
  // Permissions, flush, rename over the target, directory flush. Does
  // nothing once finished. A failure before the rename discards the file.
  // With `expected_target`, the rename happens only while the target still
  // has that identity (a missing target fails too).
  Result<void, SafeSaveError> commit(const std::optional<FileIdentity>& expected_target = std::nullopt);
  // Removes the temporary file. Does nothing once finished.
  Result<void, IoError> discard();

  // The temporary file's name; "" while it is unnamed.
  const std::string& temporary_path() const { return temporary_path_; }
  const std::string& target_path() const { return target_path_; }
  bool unnamed() const { return temporary_path_.empty(); }

 private:
  AtomicSaveFile() = default;
  std::optional<IoError> fault(SafeSaveStage stage) const;
  Result<void, SafeSaveError> create_named(const std::string& directory, const std::string& file_name, int flags,
                                           mode_t mode);
  Result<void, IoError> link_under_hidden_name();

  std::string temporary_path_;
  std::string target_path_;
  UniqueFd file_;
  // A second descriptor of the same open file: it holds the lock (and, for
  // an unnamed file, the file itself) from creation until the rename or the
  // removal, after `file_` was closed to report its write-back.
  UniqueFd hold_;
  bool finished_ = false;
  bool target_existed_ = false;
  struct stat target_metadata_ {};
  const SafeSaveFaultHook* faults_ = nullptr;
};

// Create, write, commit. On success `target` holds exactly `bytes`.
Result<void, SafeSaveError> save_file_atomically(const std::string& target, std::span<const std::uint8_t> bytes,
                                                 const SafeSaveFaultHook* faults = nullptr,
                                                 const std::optional<FileIdentity>& expected_target = std::nullopt);

// A failed save as the user sees it: io_error with "创建安全保存文件",
// "写入 DOCX" or "替换 DOCX"; external_file_change for check_target.
FileSessionError to_file_session_error(const SafeSaveError& error);

// save_file_atomically with the failure as the user sees it.
Result<void, FileSessionError> write_docx_atomically(const std::string& target, std::span<const std::uint8_t> bytes,
                                                     const SafeSaveFaultHook* faults = nullptr,
                                                     const std::optional<FileIdentity>& expected_target = std::nullopt);

// fsync of the directory that holds `target`: what makes a rename into it
// durable. File systems that cannot sync a directory at all count as done.
Result<void, IoError> sync_parent_directory(const std::string& target);

// Removes the hidden temporary files of saves of `target` that ended without
// finishing (a killed or crashed process): regular files of the user's own
// beside it, named as the safe save names them, that no running save holds
// (its lock is free). A file that cannot be looked at or removed stays; the
// caller is never failed for it. Returns how many were removed. Any thread.
int remove_leftover_temporary_files(const std::string& target);

}  // namespace vrel::file_session
