#pragma once
// The small rules of the file sessions, apart so that tests reach them.
// Private to the folder. Any thread.
#include <sys/stat.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/bridge_call.hpp"
#include "common/result.hpp"
#include "file_session/file_session.hpp"
#include "file_session/file_system.hpp"

namespace vrel::file_session {

// The extension of the path's final component is "docx" in any ASCII case.
bool has_docx_extension(const std::string& path);

// At most kMaxDocumentBytes, and beginning with a ZIP local file header or
// an end-of-central-directory record (an empty archive).
Result<void, FileSessionError> validate_docx_bytes(std::span<const std::uint8_t> bytes);

// validate_docx_bytes for a document being opened: an invalid_docx says
// whether the bytes are an OLE compound file (an encrypted document).
Result<void, FileSessionError> validate_docx_bytes_for_open(std::span<const std::uint8_t> bytes);

// The first value of a request header; only TAB and 0x20-0x7E are allowed.
Result<std::string, FileSessionError> required_header(const CommandCall& call, std::string_view lower_name);

// Whole milliseconds since 1970-01-01 UTC, 0 for earlier times.
std::uint64_t unix_millis(const struct timespec& time);

// Lower-case hexadecimal SHA-256 of a buffer.
std::string fingerprint_bytes(std::span<const std::uint8_t> bytes);

// The same for a file, streamed: not_a_file for anything but a regular
// file, io_error "打开 DOCX" or "读取 DOCX".
Result<std::string, FileSessionError> fingerprint_file(const std::string& path);

// The same, with the identity of the file that was read, taken from the open
// file before its first byte was read: a later change to the file, during
// the read included, gives another identity.
struct FingerprintedFile {
  std::string fingerprint;
  FileIdentity identity;
};
Result<FingerprintedFile, FileSessionError> fingerprint_file_with_identity(const std::string& path);

// The whole file, refusing with file_too_large as soon as more than
// kMaxDocumentBytes are there (never reads more than one byte past it):
// not_a_file, io_error "读取 DOCX".
Result<std::vector<std::uint8_t>, FileSessionError> read_document(const std::string& path);

}  // namespace vrel::file_session
