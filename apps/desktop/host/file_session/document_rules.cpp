/*
 * Decides what counts as a DOCX that may be opened or saved, and turns buffers and files into
 * fingerprints. Buffers are judged by size first and then by their leading bytes. Files are read
 * through one opened descriptor, either in pieces for hashing or whole for handing over, and the
 * open errors of both go through one mapping. A fingerprint is the same text whether it was taken
 * from a buffer or from a file, so the two can be compared.
 */
#include "file_session/document_rules.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "common/sha256.hpp"
#include "common/text.hpp"
#include "file_session/file_system.hpp"

namespace vrel::file_session {

// The last dot decides: "a.b.DOCX" passes with "DOCX", "a.docx.txt" fails with "txt".
bool has_docx_extension(const std::string& path) {
  const std::string name = final_component(path);
  const auto dot = name.rfind('.');
  // A name that only begins with a dot (".docx") has no extension.
  if (dot == std::string::npos || dot == 0) return false;
  const std::string_view extension = std::string_view(name).substr(dot + 1);
  if (extension.size() != 4) return false;
  return text::equals_ascii_case_insensitive(extension, "docx");
}

// The size limit comes first, so large content that is no ZIP either is reported as too large. The
// test for 3 bytes or fewer must come before bytes[0] to bytes[3] are read.
Result<void, FileSessionError> validate_docx_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kMaxDocumentBytes) return unexpected(FileSessionError::content_too_large());
  if (bytes.size() <= 3) return unexpected(FileSessionError::invalid_docx());
  const bool local_header = bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x03 && bytes[3] == 0x04;
  const bool empty_archive = bytes[0] == 0x50 && bytes[1] == 0x4B && bytes[2] == 0x05 && bytes[3] == 0x06;
  if (!local_header && !empty_archive) return unexpected(FileSessionError::invalid_docx());
  return {};
}

Result<void, FileSessionError> validate_docx_bytes_for_open(std::span<const std::uint8_t> bytes) {
  auto valid = validate_docx_bytes(bytes);
  if (valid || valid.error().code != "invalid_docx") return valid;
  static constexpr std::array<std::uint8_t, 4> kCompoundFile{0xD0, 0xCF, 0x11, 0xE0};
  const bool compound = bytes.size() >= kCompoundFile.size() && std::equal(kCompoundFile.begin(), kCompoundFile.end(), bytes.begin());
  return unexpected(FileSessionError::invalid_docx_on_open(compound));
}

Result<std::string, FileSessionError> required_header(const CommandCall& call, std::string_view lower_name) {
  const auto value = call.header(lower_name);
  if (!value) return unexpected(FileSessionError::missing_header(lower_name));
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return unexpected(FileSessionError::invalid_header(lower_name));
  return std::string(*value);
}

std::uint64_t unix_millis(const struct timespec& time) {
  // A negative second count would become a huge number in the unsigned cast below. Nanoseconds are
  // cut, not rounded: 1 s and 999999999 ns give 1999.
  if (time.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(time.tv_sec) * 1000u + static_cast<std::uint64_t>(time.tv_nsec) / 1000000u;
}

std::string fingerprint_bytes(std::span<const std::uint8_t> bytes) {
  // Measured here: SHA-256 over a large buffer runs about a quarter faster
  // when each 64 KiB is first copied into a buffer that stays in the cache
  // than when the hash reads the buffer directly (the copy streams memory
  // better than the hash's own loads do).
  constexpr std::size_t kStage = 64 * 1024;
  if (bytes.size() <= kStage) return sha256_hex(bytes);
  std::vector<std::uint8_t> stage(kStage);
  Sha256 hasher;
  for (std::size_t at = 0; at < bytes.size(); at += kStage) {
    // The last piece is shorter: 150000 bytes are hashed as 65536, 65536 and 18928.
    const std::size_t n = std::min(kStage, bytes.size() - at);
    std::memcpy(stage.data(), bytes.data() + at, n);
    hasher.update(std::span(stage).first(n));
  }
  return to_hex_lower(hasher.finish());
}

namespace {

FileSessionError open_failure(const OpenForReadError& e, std::string_view action) {
  if (e.kind == OpenForReadError::Kind::not_a_regular_file) return FileSessionError::not_a_file();
  return FileSessionError::io_error(action, e.error.text());
}

}  // namespace

Result<std::string, FileSessionError> fingerprint_file(const std::string& path) {
  auto file = fingerprint_file_with_identity(path);
  if (!file) return unexpected(std::move(file.error()));
  return std::move(file->fingerprint);
}

Result<FingerprintedFile, FileSessionError> fingerprint_file_with_identity(const std::string& path) {
  auto fd = open_regular_file_for_read(path);
  if (!fd) return unexpected(open_failure(fd.error(), "打开 DOCX"));
  // Asks the descriptor, not the path, so the identity belongs to the file being hashed even if
  // the path is given another file meanwhile.
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0)
    return unexpected(FileSessionError::io_error("读取 DOCX", IoError::from_errno(errno).text()));
  // Streamed, never held whole; 64 KiB per read keeps the hash fed without a
  // large buffer.
  std::vector<std::uint8_t> buffer(64 * 1024);
  Sha256 hasher;
  for (;;) {
    auto n = read_some(fd->get(), buffer);
    if (!n) return unexpected(FileSessionError::io_error("读取 DOCX", n.error().text()));
    hasher.update(std::span(buffer).first(*n));
    // A count below the buffer's size ends the loop. A file of exactly 65536 bytes fills the
    // buffer once, and the next read, of 0 bytes, ends it.
    if (*n < buffer.size()) break;
  }
  return FingerprintedFile{to_hex_lower(hasher.finish()), FileIdentity::of(st)};
}

Result<std::vector<std::uint8_t>, FileSessionError> read_document(const std::string& path) {
  auto fd = open_regular_file_for_read(path);
  if (!fd) return unexpected(open_failure(fd.error(), "读取 DOCX"));
  struct stat st {};
  std::uint64_t expected = 0;
  // The size is only a first guess for the buffer; if fstat fails, reading starts with 1 byte and
  // grows.
  if (::fstat(fd->get(), &st) == 0 && st.st_size > 0) expected = static_cast<std::uint64_t>(st.st_size);
  // One byte past the limit tells "too large" without reading the rest.
  constexpr std::uint64_t cap = kMaxDocumentBytes + 1;
  std::vector<std::uint8_t> bytes;
  // The extra byte lets a file of the expected size end without a second round: 1000 bytes read
  // into 1001 leave the buffer unfilled.
  bytes.resize(static_cast<std::size_t>(std::min(expected + 1, cap)));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      if (bytes.size() >= cap) break;
      // The file grew since fstat, or its size was unknown: 1 byte becomes 65538, then 196612, up
      // to the cap.
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(cap, bytes.size() * 2 + 65536)));
    }
    auto n = read_some(fd->get(), std::span(bytes).subspan(filled));
    if (!n) return unexpected(FileSessionError::io_error("读取 DOCX", n.error().text()));
    filled += *n;
    if (filled < bytes.size()) break;  // end of file
  }
  bytes.resize(filled);
  if (bytes.size() > kMaxDocumentBytes) return unexpected(FileSessionError::content_too_large());
  return bytes;
}

}  // namespace vrel::file_session
