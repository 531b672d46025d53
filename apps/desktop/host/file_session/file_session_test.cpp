/*
 * Runs the session operations against real files in temporary directories, and checks the small
 * rules on names, headers, bytes and times through tables. OpenFixture gives a test its own
 * directory, a fresh store and one report.docx. The usual path is to open a file, take the session
 * id and fingerprint from the record, build a save call from them, and send it through
 * save_call_through, which parses and saves as the command does. Failures and outside changes in
 * the middle of a save come in through a SafeSaveFaultHook.
 */
#include "file_session/file_session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <regex>

#include "common/sha256.hpp"
#include "file_session/document_rules.hpp"
#include "file_session/file_session_commands.hpp"
#include "file_session/io_error.hpp"
#include "file_session/session_store.hpp"
#include "testing/fixtures.hpp"
#include "testing/temp_dir.hpp"

namespace vrel::file_session {
namespace {

using testing::Bytes;
using testing::docx_like;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// 256 * 1024 * 1024, written out rather than taken from kMaxDocumentBytes, so a change to that
// constant makes the limit tests fail.
constexpr std::uint64_t kLimit = 268435456;

struct Header {
  std::string name;
  std::string value;
};

// Headers keep the order given, and a repeated name stays repeated. The content type says
// octet-stream even when json_body is true: save_request_from_call looks only at the flag.
CommandCall save_call(std::vector<Header> headers, Bytes body, bool json_body = false) {
  CommandCall call;
  call.name = "file_session_save";
  call.json_body = json_body;
  call.body = std::move(body);
  for (auto& h : headers) call.headers.emplace_back(h.name, h.value);
  call.headers.emplace_back("content-type", "application/octet-stream");
  return call;
}

CommandCall save_call(const std::string& id, const std::string& base, Bytes body) {
  return save_call({{"x-vrel-session-id", id}, {"x-vrel-base-fingerprint", base}}, std::move(body));
}

// What the save command does with its call: the request out of the headers
// and the body, then the save.
Result<FileSessionSaveResult, FileSessionError> save_call_through(FileSessionStore& store, const CommandCall& call,
                                                                  const SafeSaveFaultHook* faults = nullptr) {
  auto request = save_request_from_call(call);
  if (!request) return unexpected(std::move(request.error()));
  // Goes to the variant with a hook parameter, which file_session_save does not have; with the
  // default null pointer no hook runs.
  return file_session_save_with(store, *request, faults);
}

std::string fingerprint_of(const Bytes& b) { return sha256_hex(b); }

// EXPECT rather than ASSERT, since ASSERT returns without a value and would not compile in a
// function that returns one. If stat fails, the zeroed struct gives time 0.
struct timespec mtime_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

// Moves a file's modification time into the past, so that any later write
// would visibly change it.
void age(const std::string& path) {
  // The first entry is the access time, the second the modification time. Its nanoseconds are not
  // zero, so a comparison of tv_nsec can also catch a time that was put back in whole seconds
  // only.
  struct timespec times[2] = {{1000000000, 0}, {1000000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// --- error values ---------------------------------------------------------

TEST(FileSessionErrors, EveryCodeAndText) {
  struct Case {
    FileSessionError error;
    std::string code;
    std::string message;
  };
  // A code alone does not identify the text: file_too_large and external_file_change each appear
  // twice, with one sentence for opening or reading and another for saving. In io_error the action
  // is joined to 失败 with no space between them.
  const std::vector<Case> cases = {
      {FileSessionError::unsupported_file_type(), "unsupported_file_type", "Vrel Office 当前只允许打开 DOCX 文件。"},
      {FileSessionError::not_a_file(), "not_a_file", "选择的路径不是普通文件。"},
      {FileSessionError::file_too_large_on_open(), "file_too_large", "DOCX 文件超过 256 MiB 的安全上限。"},
      {FileSessionError::content_too_large(), "file_too_large", "保存内容超过 256 MiB 的安全上限。"},
      {FileSessionError::invalid_docx(), "invalid_docx", "保存内容不是有效的 DOCX/ZIP 数据。"},
      {FileSessionError::session_store_unavailable(), "session_store_unavailable", "文件会话状态不可用。"},
      {FileSessionError::session_not_found(), "session_not_found", "文件会话不存在或已经关闭。"},
      {FileSessionError::missing_header("x-vrel-session-id"), "missing_header", "缺少请求头 x-vrel-session-id。"},
      {FileSessionError::invalid_header("x-vrel-base-fingerprint"), "invalid_header",
       "请求头 x-vrel-base-fingerprint 无效。"},
      {FileSessionError::raw_body_required(), "raw_body_required", "保存 DOCX 必须使用二进制请求体。"},
      {FileSessionError::stale_session(), "stale_session", "当前页面持有的文件版本已经过期，请重新打开文档。"},
      {FileSessionError::external_change_on_read(), "external_file_change",
       "文件在打开后已被其他程序修改，请重新打开文档。"},
      {FileSessionError::external_change_on_save(), "external_file_change",
       "文件已被其他程序修改，Vrel Office 未覆盖外部更改。"},
      {FileSessionError::io_error("写入 DOCX", "No space left on device (os error 28)"), "io_error",
       "写入 DOCX失败：No space left on device (os error 28)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.message, c.message);
    // Exactly two members, code first, and the same text every time.
    EXPECT_EQ(to_json(c.error).dump(), nlohmann::ordered_json({{"code", c.code}, {"message", c.message}}).dump());
    EXPECT_EQ(to_json(c.error).dump(), to_json(c.error).dump());
  }
}

// Text made from an errno value ends with its number, so ENOENT, which is 2, gives "(os error 2)".
// Text handed to with_text has no number behind it and stays as given.
TEST(FileSessionErrors, SystemErrorTextCarriesTheCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(IoError::with_text("path is a directory").text(), "path is a directory");
}

// --- small rules ----------------------------------------------------------

TEST(DocxExtension, Table) {
  struct Case {
    std::string path;
    bool accepted;
  };
  // Letter case and a trailing slash do not matter, but a trailing space belongs to the extension
  // and spoils it. A name that is only ".docx" has no extension. The byte \xE9 is not UTF-8 and is
  // still accepted, as the name need not be valid text. The last literal is split because c is a
  // hex digit: unsplit, the escape would swallow it.
  const std::vector<Case> cases = {
      {"/a/report.docx", true},   {"/a/report.DOCX", true},   {"/a/report.Docx", true},
      {"report.docx", true},      {"/a/b.c.docx", true},      {"/a/report.docx/", true},
      {"/a/report.docx ", false}, {"/a/report.docm", false},  {"/a/.docx", false},
      {"/a/report", false},       {"/a/report.doc", false},   {"/a/report.docxx", false},
      {"/a/report.", false},      {"/", false},               {"", false},
      {"/a/..", false},           {"/a/r\xE9.docx", true},    {"/a/r.d\xC3\xB6" "cx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_docx_extension(c.path), c.accepted) << c.path;
}

TEST(DocxValidation, Table) {
  struct Case {
    Bytes bytes;
    std::optional<std::string> code;
  };
  // No code means the bytes are accepted. The first row is just four bytes long, so a matching
  // start is enough; three bytes are too short even when they match, and a difference in the
  // fourth byte alone is refused.
  const std::vector<Case> cases = {
      {{0x50, 0x4B, 0x05, 0x06}, std::nullopt},
      {{0x50, 0x4B, 0x03, 0x04, 0x00}, std::nullopt},
      {{0x50, 0x4B, 0x03}, "invalid_docx"},
      {{}, "invalid_docx"},
      {{0x50, 0x4B, 0x07, 0x08}, "invalid_docx"},
      {{0x50, 0x4B, 0x03, 0x05}, "invalid_docx"},
      {testing::bytes_of("<?xml version"), "invalid_docx"},
  };
  for (const auto& c : cases) {
    auto r = validate_docx_bytes(c.bytes);
    if (!c.code) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, *c.code);
    }
  }
}

TEST(DocxValidation, LimitIsInclusive) {
  // Zeros after the first four bytes still pass, so only the start and the size are judged.
  // 268435456 bytes are accepted and 268435457 are not. The added byte can make the vector move to
  // a larger buffer, so for a moment this test may hold the content twice.
  Bytes at_limit(kLimit, 0);
  at_limit[0] = 0x50, at_limit[1] = 0x4B, at_limit[2] = 0x03, at_limit[3] = 0x04;
  EXPECT_TRUE(validate_docx_bytes(at_limit).has_value());
  at_limit.push_back(0);
  auto r = validate_docx_bytes(at_limit);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "保存内容超过 256 MiB 的安全上限。");
}

TEST(RequiredHeader, Table) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> code;
  };
  // An empty value counts as present, so only a header that is not there at all gives
  // missing_header. Tab, space and printable ASCII pass; bytes from 0x80 up, 0x7F and a line break
  // make the value invalid, even when the bytes are proper UTF-8.
  const std::vector<Case> cases = {
      {"abc", std::nullopt},
      {"a\tb c~", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, "missing_header"},
      {std::string("a\x80"), "invalid_header"},
      {std::string("caf\xC3\xA9"), "invalid_header"},
      {std::string("a\x7F"), "invalid_header"},
      {std::string("a\nb"), "invalid_header"},
  };
  for (const auto& c : cases) {
    CommandCall call;
    // Absent and empty must stay apart here: no value adds no header, while "" adds one with
    // nothing in it.
    if (c.value) call.headers.emplace_back("x-vrel-session-id", *c.value);
    auto r = required_header(call, "x-vrel-session-id");
    if (!c.code) {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, *c.code);
    }
  }
}

// Arguments are seconds and nanoseconds. A time before 1970 becomes 0, because the result is
// unsigned. Parts of a millisecond are cut, not rounded: 1 s and 999999 ns is 1000.999999 ms and
// gives 1000, and 123999999 ns adds 123.
TEST(UnixMillis, Table) {
  EXPECT_EQ(unix_millis({0, 0}), 0u);
  EXPECT_EQ(unix_millis({-1, 999999999}), 0u);
  EXPECT_EQ(unix_millis({1, 999999}), 1000u);
  EXPECT_EQ(unix_millis({1700000000, 123999999}), 1700000000123u);
}

// --- open -----------------------------------------------------------------

struct OpenFixture : ::testing::Test {
  // Declared first because members are initialized in order and doc below asks dir for its path.
  TempDir dir;
  std::shared_ptr<FileSessionStore> store = make_file_session_store();
  Bytes original = docx_like("original content");
  std::string doc = dir.file("report.docx");

  void SetUp() override { write_file(doc, original); }

  // Returns a copy of the record, so what a test holds stays as it was at opening while the store
  // moves on. A failed open is reported but does not end the test; the caller goes on with an
  // empty record.
  FileSession open_ok(const std::string& path) {
    auto s = file_session_open(*store, path);
    EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
    return s ? *s : FileSession{};
  }
};

TEST_F(OpenFixture, RecordDescribesTheFile) {
  const FileSession s = open_ok(doc);
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  // The form of a random UUID in lower case: 36 characters, with 4 at the start of the third group
  // and 8, 9, a or b at the start of the fourth.
  EXPECT_TRUE(std::regex_match(s.session_id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));
  // Compared with the canonical form rather than with doc, so the test also holds where the
  // temporary directory is reached through a symbolic link.
  EXPECT_EQ(s.path, std::filesystem::canonical(doc).string());
  EXPECT_EQ(s.path.front(), '/');
  EXPECT_EQ(s.name, "report.docx");
  EXPECT_EQ(s.size, original.size());
  EXPECT_EQ(s.fingerprint, fingerprint_of(original));
  EXPECT_EQ(s.modified_unix_ms, unix_millis(st.st_mtim));
  // An ordered_json is walked in insertion order, so the comparison checks the order of the keys
  // as well as their names.
  const auto json = to_json(s);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "path", "name", "size", "fingerprint", "modifiedUnixMs"}));
}

TEST_F(OpenFixture, RefusalsTable) {
  ASSERT_EQ(::mkdir(dir.file("folder.docx").c_str(), 0755), 0);
  write_file(dir.file("macro.docm"), original);
  // A device behind a .docx name: reading it would never end.
  ASSERT_EQ(::symlink("/dev/zero", dir.file("zero.docx").c_str()), 0);
  const Bytes notes = testing::bytes_of("plain notes");
  write_file(dir.file("notes.txt"), notes);
  struct Case {
    std::string path;
    std::string code;
    std::string message;
  };
  // The rows also show the order of the checks. missing.doc does not exist, yet the extension is
  // what gets reported, so the name is judged before the path is resolved; missing.docx passes
  // that check and fails at resolving. The explicit lengths 6 and 1 are needed because a plain
  // literal would end at its NUL and the appended part would be empty.
  const std::vector<Case> cases = {
      {dir.file("missing.doc"), "unsupported_file_type", "Vrel Office 当前只允许打开 DOCX 文件。"},
      {dir.file("macro.docm"), "unsupported_file_type", "Vrel Office 当前只允许打开 DOCX 文件。"},
      {doc + " ", "unsupported_file_type", "Vrel Office 当前只允许打开 DOCX 文件。"},
      {dir.file(".docx"), "unsupported_file_type", "Vrel Office 当前只允许打开 DOCX 文件。"},
      // The system would stop at the NUL and open notes.txt.
      {dir.file("notes.txt") + std::string("\0.docx", 6), "unsupported_file_type",
       "Vrel Office 当前只允许打开 DOCX 文件。"},
      {doc + std::string("\0", 1), "unsupported_file_type", "Vrel Office 当前只允许打开 DOCX 文件。"},
      {dir.file("folder.docx"), "not_a_file", "选择的路径不是普通文件。"},
      {dir.file("zero.docx"), "not_a_file", "选择的路径不是普通文件。"},
      {dir.file("missing.docx"), "io_error", "解析文件路径失败：No such file or directory (os error 2)"},
      {dir.file("report.docx/x.docx"), "io_error", "解析文件路径失败：Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto r = file_session_open(*store, c.path);
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().code, c.code) << c.path;
    EXPECT_EQ(r.error().message, c.message) << c.path;
  }
  // Looks into the map itself, since a refused open that left an entry behind would not show in
  // its error.
  auto opened = store->with_entries([](FileSessionStore::Map& map) { return map.size(); });
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, 0u) << "nothing was opened";
  EXPECT_EQ(read_file(dir.file("notes.txt")), notes);
}

TEST_F(OpenFixture, SizeLimitAtOpenIsInclusive) {
  // Sparse files: nothing of this size is ever stored.
  const std::string at_limit = dir.file("big.docx");
  // The start written here is what read checks later; truncate then extends the file to the limit
  // with a hole that reads as zeros.
  write_file(at_limit, docx_like(""));
  ASSERT_EQ(::truncate(at_limit.c_str(), static_cast<off_t>(kLimit)), 0);
  auto ok = file_session_open(*store, at_limit);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->size, kLimit);
  EXPECT_EQ(file_session_read(*store, ok->session_id)->size(), kLimit);

  const std::string over = dir.file("bigger.docx");
  write_file(over, docx_like(""));
  ASSERT_EQ(::truncate(over.c_str(), static_cast<off_t>(kLimit + 1)), 0);
  auto refused = file_session_open(*store, over);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "file_too_large");
  EXPECT_EQ(refused.error().message, "DOCX 文件超过 256 MiB 的安全上限。");
}

TEST_F(OpenFixture, SecondOpenReturnsTheStoredRecordEvenAfterAChange) {
  const FileSession first = open_ok(doc);
  ASSERT_EQ(::symlink(doc.c_str(), dir.file("link.docx").c_str()), 0);
  write_file(doc, docx_like("changed by another program, and longer"));
  // All four spellings lead to one canonical path, by which an open document is found again. The
  // record comes back as first stored, with the old size and fingerprint although the file has
  // changed, so the page's next read or save still notices the outside change.
  for (const std::string& spelling : {doc, dir.path() + "/./report.docx", dir.path() + "//report.docx",
                                      dir.file("link.docx")}) {
    const FileSession again = open_ok(spelling);
    EXPECT_EQ(again.session_id, first.session_id) << spelling;
    EXPECT_EQ(to_json(again).dump(), to_json(first).dump()) << spelling;
  }
  // After close the same file gets a new session.
  ASSERT_TRUE(file_session_close(*store, first.session_id).has_value());
  EXPECT_NE(open_ok(doc).session_id, first.session_id);
}

TEST_F(OpenFixture, FifoIsRefusedWithoutBlocking) {
  const std::string fifo = dir.file("pipe.docx");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  // Opening a FIFO for reading normally waits for a writer, so the call runs on another thread and
  // gets five seconds. The future's destructor waits for that thread, which is why a blocked one
  // must be released before FAIL; otherwise the test would hang instead of failing.
  auto pending = std::async(std::launch::async, [&] { return file_session_open(*store, fifo); });
  if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // Release the blocked reader so the test can end, then fail.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when no reader is waiting, so there may be nothing to
    // close.
    if (w >= 0) ::close(w);
    FAIL() << "opening a FIFO blocked";
  }
  auto r = pending.get();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "not_a_file");
}

TEST_F(OpenFixture, FileReplacedByFifoOrDirectoryIsRefusedAtReadSaveAndCheck) {
  struct Case {
    std::string what;
    std::function<void(const std::string&)> replace;
  };
  const std::vector<Case> cases = {
      {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
      {"directory", [](const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0); }},
  };
  for (const auto& c : cases) {
    write_file(doc, original);
    const FileSession s = open_ok(doc);
    ASSERT_EQ(::unlink(doc.c_str()), 0);
    c.replace(doc);
    auto pending = std::async(std::launch::async, [&] {
      // The order in which these three arguments are evaluated is not fixed. That does no harm,
      // because all three must be refused and none may change the file or the session.
      return std::tuple(file_session_read(*store, s.session_id),
                        save_call_through(*store, save_call(s.session_id, s.fingerprint, docx_like("new"))),
                        file_session_check_conflict(*store, s.session_id));
    });
    if (pending.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      const int w = ::open(doc.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      FAIL() << c.what << " blocked";
    }
    auto [read, saved, checked] = pending.get();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().code, "not_a_file") << c.what;
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code, "not_a_file") << c.what;
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code, "not_a_file") << c.what;
    // Without this the next round would open the same path and get the stored record back instead
    // of a new session.
    ASSERT_TRUE(file_session_close(*store, s.session_id).has_value());
    // Removes a FIFO and an empty directory alike, which clears the name for the regular file of
    // the next round.
    std::filesystem::remove(doc);
  }
}

TEST_F(OpenFixture, NonUtf8FileNameOpensReadsAndSaves) {
  const std::string raw = dir.file("caf\xE9.docx");
  write_file(raw, original);
  const FileSession s = open_ok(raw);
  // The record shows the byte \xE9 as U+FFFD, which is EF BF BD in UTF-8. That text no longer
  // names the file, so the read and the save below succeed only if they use the path's own bytes.
  EXPECT_EQ(s.name, "caf\xEF\xBF\xBD.docx");
  EXPECT_TRUE(s.path.ends_with("/caf\xEF\xBF\xBD.docx"));
  // dump throws on strings that are not UTF-8, so a raw byte left in the record would fail here
  // and not just look wrong.
  EXPECT_NO_THROW((void)to_json(s).dump());
  auto bytes = file_session_read(*store, s.session_id);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message;
  EXPECT_EQ(*bytes, original);
  const Bytes next = docx_like("saved under a Latin-1 name");
  auto saved = save_call_through(*store, save_call(s.session_id, s.fingerprint, next));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(read_file(raw), next);
  EXPECT_NO_THROW((void)to_json(*saved).dump());
}

// --- read -----------------------------------------------------------------

TEST_F(OpenFixture, ReadReturnsTheBytesAndRefusesChanges) {
  const FileSession s = open_ok(doc);
  auto bytes = file_session_read(*store, s.session_id);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, original);

  write_file(doc, docx_like("changed outside"));
  auto changed = file_session_read(*store, s.session_id);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().code, "external_file_change");
  EXPECT_EQ(changed.error().message, "文件在打开后已被其他程序修改，请重新打开文档。");

  auto unknown = file_session_read(*store, "not-a-session");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().code, "session_not_found");

  // The file removed after open: each command names its own action, and a
  // save does not bring the file back.
  ASSERT_EQ(::unlink(doc.c_str()), 0);
  // The answer is an io_error and not session_not_found: the refused read above did not drop the
  // session.
  auto gone = file_session_read(*store, s.session_id);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().message, "读取 DOCX失败：No such file or directory (os error 2)");
  auto check = file_session_check_conflict(*store, s.session_id);
  ASSERT_FALSE(check.has_value());
  EXPECT_EQ(check.error().message, "打开 DOCX失败：No such file or directory (os error 2)");
  auto save = save_call_through(*store, save_call(s.session_id, s.fingerprint, docx_like("new")));
  ASSERT_FALSE(save.has_value());
  EXPECT_EQ(save.error().message, "打开 DOCX失败：No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(doc));
}

TEST_F(OpenFixture, ReadStopsOneBytePastTheLimit) {
  const FileSession s = open_ok(doc);
  // A file that grew to 8 GiB after open: refused after reading 256 MiB + 1.
  ASSERT_EQ(::truncate(doc.c_str(), static_cast<off_t>(8ull << 30)), 0);
  const auto started = std::chrono::steady_clock::now();
  auto r = file_session_read(*store, s.session_id);
  ASSERT_FALSE(r.has_value());
  // The size is what gets reported, although the content no longer matches the fingerprint either:
  // the bytes are never complete enough to be hashed and compared.
  EXPECT_EQ(r.error().code, "file_too_large");
  EXPECT_EQ(r.error().message, "保存内容超过 256 MiB 的安全上限。");
  // Reading all 8 GiB would take many seconds even from a sparse file.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(OpenFixture, NotZipDocxOpensButReadIsInvalid) {
  const std::string src = (vrel::testing::fixtures_dir() / "docx-poi/bug53475-password-is-pass.docx").string();
  VREL_REQUIRE_FIXTURE(src);
  const std::string copy = dir.file("encrypted.docx");
  std::filesystem::copy_file(src, copy);
  // Opening accepts this file because it does not judge the content; the bytes are checked when
  // they are read. The test works on a copy, so the fixture is not touched.
  const FileSession s = open_ok(copy);
  auto r = file_session_read(*store, s.session_id);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "invalid_docx");
  EXPECT_EQ(r.error().message, "文档已加密，Vrel Office 无法打开受密码保护的文档。");
}

// Opening speaks of the file, never of saving; only an OLE compound file is
// called encrypted. The save keeps its own text for the same bytes.
TEST(DocxValidation, OpenTextSaysWhatTheFileIs) {
  struct Case {
    Bytes bytes;
    std::string message;
  };
  // The whole eight-byte start is needed for the encrypted text. Its first three bytes alone get
  // the general one, as do other content and an empty file.
  const std::vector<Case> cases = {
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1}, "文档已加密，Vrel Office 无法打开受密码保护的文档。"},
      {{0xD0, 0xCF, 0x11}, "文件不是有效的 Word 文档（DOCX），无法打开。"},
      {testing::bytes_of("<?xml version"), "文件不是有效的 Word 文档（DOCX），无法打开。"},
      {{}, "文件不是有效的 Word 文档（DOCX），无法打开。"},
  };
  for (const auto& c : cases) {
    auto open = validate_docx_bytes_for_open(c.bytes);
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().code, "invalid_docx");
    EXPECT_EQ(open.error().message, c.message);
    auto save = validate_docx_bytes(c.bytes);
    ASSERT_FALSE(save.has_value());
    EXPECT_EQ(save.error().message, "保存内容不是有效的 DOCX/ZIP 数据。");
  }
  EXPECT_TRUE(validate_docx_bytes_for_open(Bytes{0x50, 0x4B, 0x03, 0x04}).has_value());
}

// --- save -----------------------------------------------------------------

TEST_F(OpenFixture, SaveCheckOrder) {
  const FileSession s = open_ok(doc);
  // Starts like a valid document, so its size is the only thing wrong with it. The fifth byte
  // onward does not matter to the check.
  Bytes oversized(kLimit + 1, 0);
  oversized[0] = 0x50, oversized[1] = 0x4B, oversized[2] = 0x03, oversized[3] = 0x04;
  std::string upper = s.fingerprint;
  // Fingerprints are compared exactly, so the same digits in upper case count as another version.
  // The cast keeps toupper within the range it is defined for.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string what;
    CommandCall call;
    std::string code;
    std::string message;
  };
  // Many cases break several rules at once, and the expected code shows which is checked first:
  // session header, fingerprint header, kind of body, size, start of the content, known session,
  // and last the fingerprint. Filled with push_back because a braced list would copy its elements,
  // the body of more than 256 MiB included.
  std::vector<Case> cases;
  cases.push_back({"no headers, JSON body", save_call({}, testing::bytes_of("{}"), true), "missing_header",
                   "缺少请求头 x-vrel-session-id。"});
  cases.push_back({"only the fingerprint header", save_call({{"x-vrel-base-fingerprint", s.fingerprint}}, original),
                   "missing_header", "缺少请求头 x-vrel-session-id。"});
  cases.push_back({"no fingerprint header", save_call({{"x-vrel-session-id", "unknown"}}, original),
                   "missing_header", "缺少请求头 x-vrel-base-fingerprint。"});
  cases.push_back({"session id with a high byte",
                   save_call({{"x-vrel-session-id", "id\x80"}, {"x-vrel-base-fingerprint", s.fingerprint}}, original),
                   "invalid_header", "请求头 x-vrel-session-id 无效。"});
  cases.push_back({"fingerprint with a control byte",
                   save_call({{"x-vrel-session-id", s.session_id}, {"x-vrel-base-fingerprint", "a\x01"}}, original),
                   "invalid_header", "请求头 x-vrel-base-fingerprint 无效。"});
  cases.push_back({"JSON body",
                   save_call({{"x-vrel-session-id", s.session_id}, {"x-vrel-base-fingerprint", s.fingerprint}},
                             testing::bytes_of("{}"), true),
                   "raw_body_required", "保存 DOCX 必须使用二进制请求体。"});
  cases.push_back({"oversized body, unknown session", save_call("unknown", s.fingerprint, std::move(oversized)),
                   "file_too_large", "保存内容超过 256 MiB 的安全上限。"});
  // A body past the bridge's limit reaches the command without its bytes:
  // refused as too large, after the header and body-kind checks.
  auto past_the_limit = [&](std::vector<Header> headers, bool json_body) {
    CommandCall call = save_call(std::move(headers), {}, json_body);
    call.body_over_limit = true;
    return call;
  };
  cases.push_back({"body past the bridge's limit, unknown session",
                   past_the_limit({{"x-vrel-session-id", "unknown"}, {"x-vrel-base-fingerprint", s.fingerprint}}, false),
                   "file_too_large", "保存内容超过 256 MiB 的安全上限。"});
  cases.push_back({"body past the bridge's limit, no session header",
                   past_the_limit({{"x-vrel-base-fingerprint", s.fingerprint}}, false), "missing_header",
                   "缺少请求头 x-vrel-session-id。"});
  cases.push_back({"JSON body past the bridge's limit",
                   past_the_limit({{"x-vrel-session-id", s.session_id}, {"x-vrel-base-fingerprint", s.fingerprint}}, true),
                   "raw_body_required", "保存 DOCX 必须使用二进制请求体。"});
  cases.push_back({"not a ZIP, unknown session", save_call("unknown", s.fingerprint, testing::bytes_of("PK\x07\x08")),
                   "invalid_docx", "保存内容不是有效的 DOCX/ZIP 数据。"});
  cases.push_back({"unknown session", save_call("unknown", s.fingerprint, original), "session_not_found",
                   "文件会话不存在或已经关闭。"});
  cases.push_back({"upper-case fingerprint", save_call(s.session_id, upper, docx_like("x")), "stale_session",
                   "当前页面持有的文件版本已经过期，请重新打开文档。"});
  // The id has 36 characters; 35 are kept and the last becomes X. X is not a hex digit, so the
  // result cannot equal a real id.
  cases.push_back({"session id in another case", save_call(s.session_id.substr(0, 35) + "X", s.fingerprint, original),
                   "session_not_found", "文件会话不存在或已经关闭。"});
  for (const auto& c : cases) {
    auto r = save_call_through(*store, c.call);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().code, c.code) << c.what;
    EXPECT_EQ(r.error().message, c.message) << c.what;
  }
  EXPECT_EQ(read_file(doc), original);
}

TEST_F(OpenFixture, HeaderNamesAreMatchedWithoutCaseAndTheFirstValueCounts) {
  // The bridge hands headers over in lower case; repeated ones in order.
  const FileSession s = open_ok(doc);
  const Bytes next = docx_like("next");
  // Had the second value been used, the save would end in session_not_found.
  auto r = save_call_through(*store, save_call({{"x-vrel-session-id", s.session_id},
                                                {"x-vrel-session-id", "second"},
                                                {"x-vrel-base-fingerprint", s.fingerprint}},
                                               next));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(read_file(doc), next);
}

TEST_F(OpenFixture, SaveWritesThenReadReturnsItAndTheOldBaseIsStale) {
  const FileSession s = open_ok(doc);
  const Bytes next = docx_like("the assistant's edit");
  auto saved = save_call_through(*store, save_call(s.session_id, s.fingerprint, next));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  EXPECT_FALSE(saved->unchanged);
  EXPECT_EQ(saved->session_id, s.session_id);
  EXPECT_EQ(saved->path, s.path);
  EXPECT_EQ(saved->size, next.size());
  EXPECT_EQ(saved->fingerprint, fingerprint_of(next));
  // The reported time is that of the file now on disk, so the page's record matches what a later
  // stat gives.
  EXPECT_EQ(saved->modified_unix_ms, unix_millis(st.st_mtim));
  EXPECT_EQ(read_file(doc), next);
  const auto json = to_json(*saved);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"sessionId", "path", "size", "fingerprint", "modifiedUnixMs", "unchanged"}));

  auto read = file_session_read(*store, s.session_id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, next);
  // The stored record follows the save; a reopen returns it.
  const FileSession reopened = open_ok(doc);
  EXPECT_EQ(reopened.fingerprint, saved->fingerprint);
  EXPECT_EQ(reopened.size, saved->size);

  // Disk and session agree here; only the page's base is old. That is why the answer is
  // stale_session and not external_file_change, which is kept for changes made by others.
  auto stale = save_call_through(*store, save_call(s.session_id, s.fingerprint, docx_like("older base")));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code, "stale_session");
  EXPECT_EQ(read_file(doc), next);
  // No temporary file is left beside the document.
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"report.docx"});
}

TEST_F(OpenFixture, SavingTheSameBytesWritesNothing) {
  // Must come before the open, so that the record holds the old time and the comparison with it
  // below means something.
  age(doc);
  const FileSession s = open_ok(doc);
  const struct timespec before = mtime_of(doc);
  struct stat st_before {};
  ::stat(doc.c_str(), &st_before);
  auto r = save_call_through(*store, save_call(s.session_id, s.fingerprint, original));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_TRUE(r->unchanged);
  EXPECT_EQ(r->size, s.size);
  EXPECT_EQ(r->modified_unix_ms, s.modified_unix_ms);
  EXPECT_EQ(r->fingerprint, s.fingerprint);
  const struct timespec after = mtime_of(doc);
  EXPECT_EQ(after.tv_sec, before.tv_sec);
  EXPECT_EQ(after.tv_nsec, before.tv_nsec);
  struct stat st_after {};
  ::stat(doc.c_str(), &st_after);
  // A save that goes through a temporary file and a rename gives the path a new inode. The same
  // number shows that the file was not replaced, even by equal bytes.
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
}

// A save killed before it finished may have left its hidden temporary file
// beside the document; opening the document again removes it, even when
// the document is open already, and leaves every other file alone.
TEST_F(OpenFixture, OpeningTheDocumentRemovesWhatAKilledSaveLeft) {
  write_file(dir.file(".report.docx.k1LLed"), docx_like("half of a save"));
  write_file(dir.file(".other.docx.k1LLed"), docx_like("another document's"));
  const FileSession first = open_ok(doc);
  // Directory order is not fixed, so the names are sorted before comparing; the dot sorts ahead of
  // letters.
  std::vector<std::string> names = dir.entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".other.docx.k1LLed", "report.docx"}));
  write_file(dir.file(".report.docx.AgAin2"), docx_like("left while it was open"));
  // This open finds the stored session and returns it, and the leftover must be gone all the same:
  // the cleaning may not depend on the session being new.
  EXPECT_EQ(open_ok(doc).session_id, first.session_id);
  names = dir.entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".other.docx.k1LLed", "report.docx"}));
  EXPECT_EQ(read_file(doc), original);
}

TEST_F(OpenFixture, ExternalChangeIsNeverOverwritten) {
  const FileSession s = open_ok(doc);
  const Bytes theirs = docx_like("another program's version");
  write_file(doc, theirs);
  // Whatever the body, even the other program's own bytes.
  for (const Bytes& body : {docx_like("ours"), theirs, original}) {
    auto r = save_call_through(*store, save_call(s.session_id, s.fingerprint, body));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, "external_file_change");
    EXPECT_EQ(r.error().message, "文件已被其他程序修改，Vrel Office 未覆盖外部更改。");
    EXPECT_EQ(read_file(doc), theirs);
  }
  // A difference is a normal result with conflict set, not an error; errors are left for files
  // that cannot be examined.
  auto conflict = file_session_check_conflict(*store, s.session_id);
  ASSERT_TRUE(conflict.has_value());
  EXPECT_TRUE(conflict->conflict);
  EXPECT_EQ(conflict->expected_fingerprint, s.fingerprint);
  EXPECT_EQ(conflict->actual_fingerprint, fingerprint_of(theirs));
  EXPECT_EQ(to_json(*conflict).dump(),
            R"({"conflict":true,"expectedFingerprint":")" + s.fingerprint + R"(","actualFingerprint":")" +
                fingerprint_of(theirs) + R"("})");
}

TEST_F(OpenFixture, CheckConflictAndCloseTable) {
  const FileSession s = open_ok(doc);
  auto clean = file_session_check_conflict(*store, s.session_id);
  ASSERT_TRUE(clean.has_value());
  EXPECT_FALSE(clean->conflict);
  EXPECT_EQ(clean->actual_fingerprint, s.fingerprint);

  // Closing is repeatable: an id that was never opened and one already closed both succeed, so the
  // page need not track whether its close arrived.
  EXPECT_TRUE(file_session_close(*store, "never-opened").has_value());
  EXPECT_TRUE(file_session_close(*store, s.session_id).has_value());
  EXPECT_TRUE(file_session_close(*store, s.session_id).has_value());
  // The save carries proper headers and a valid start, so it gets as far as the session lookup and
  // fails there like the others.
  for (auto code : {file_session_read(*store, s.session_id).error().code,
                    file_session_check_conflict(*store, s.session_id).error().code,
                    save_call_through(*store, save_call(s.session_id, s.fingerprint, docx_like("x"))).error().code})
    EXPECT_EQ(code, "session_not_found");
}

TEST_F(OpenFixture, SavePreservesPermissionBitsAndOwner) {
  // The read-only mode 0444 comes last for a reason: the next round's write_file could not rewrite
  // such a file unless run as root. The save itself still works on it, since replacing a file by
  // rename needs permission on the directory, not on the file.
  for (mode_t mode : {0640, 0604, 0755, 0600, 0444}) {
    write_file(doc, original);
    ASSERT_EQ(::chmod(doc.c_str(), mode), 0);
    // As a rule only root may give a file to another user, so the owner is checked only then; the
    // mode is checked for everyone.
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::chown(doc.c_str(), 1234, 4321), 0);
    }
    const FileSession s = open_ok(doc);
    auto r = save_call_through(*store, save_call(s.session_id, s.fingerprint, docx_like("new " + std::to_string(mode))));
    ASSERT_TRUE(r.has_value()) << r.error().message;
    struct stat st {};
    ASSERT_EQ(::stat(doc.c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with setuid, setgid and
    // sticky.
    EXPECT_EQ(st.st_mode & 07777, mode);
    if (root) {
      EXPECT_EQ(st.st_uid, 1234u);
      EXPECT_EQ(st.st_gid, 4321u);
    }
    // The next round rewrites the file directly. With the session still open, the stored record
    // would come back and the save would be refused as an outside change.
    ASSERT_TRUE(file_session_close(*store, s.session_id).has_value());
  }
}

TEST_F(OpenFixture, RealDocumentsRoundTrip) {
  const std::filesystem::path fixtures = vrel::testing::fixtures_dir() / "docx";
  VREL_REQUIRE_FIXTURE(fixtures);
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(fixtures))
    if (e.path().extension() == ".docx") files.push_back(e.path());
  // With a single file the neighbour chosen below would be the file itself, and the save would
  // write nothing.
  ASSERT_GE(files.size(), 2u);
  // Directory order is not fixed; sorting gives the same pairs of documents in each run.
  std::sort(files.begin(), files.end());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string copy = dir.file(files[i].filename().string());
    std::filesystem::copy_file(files[i], copy);
    const Bytes content = read_file(copy);
    const FileSession s = open_ok(copy);
    auto read = file_session_read(*store, s.session_id);
    ASSERT_TRUE(read.has_value()) << copy << ": " << read.error().message;
    EXPECT_EQ(*read, content);
    // Save another real document's bytes over it, then read them back.
    const Bytes other = read_file(files[(i + 1) % files.size()].string());
    // The bytes come from the next file in the list, wrapping at the end: with three files, index
    // 2 takes (2 + 1) % 3, the first.
    auto saved = save_call_through(*store, save_call(s.session_id, s.fingerprint, other));
    ASSERT_TRUE(saved.has_value()) << copy << ": " << saved.error().message;
    EXPECT_EQ(*file_session_read(*store, s.session_id), other);
  }
}

TEST_F(OpenFixture, UnusableStoreFailsEveryCommandAndStaysUnusable) {
  const FileSession s = open_ok(doc);
  // An exception inside with_entries comes back as an error and marks the store unusable for good,
  // since the map may be half changed. The lambda names int as its return type because it only
  // throws, and would otherwise return void.
  auto broken = store->with_entries([](FileSessionStore::Map&) -> int { throw std::bad_alloc(); });
  ASSERT_FALSE(broken.has_value());
  // Close is the telling one: it succeeds even for unknown ids, so an error from it can only come
  // from the store.
  const std::vector<std::string> codes = {
      file_session_open(*store, doc).error().code,
      file_session_read(*store, s.session_id).error().code,
      save_call_through(*store, save_call(s.session_id, s.fingerprint, docx_like("x"))).error().code,
      file_session_close(*store, s.session_id).error().code,
      file_session_check_conflict(*store, s.session_id).error().code,
  };
  for (const auto& code : codes) EXPECT_EQ(code, "session_store_unavailable");
  EXPECT_EQ(file_session_close(*store, s.session_id).error().message, "文件会话状态不可用。");
  EXPECT_EQ(read_file(doc), original);
}

// --- other programs and failures during a save ------------------------------

// A fault seam that runs `during` once, at the first chunk written into the
// temporary file, and fails nothing.
SafeSaveFaultHook at_first_write(std::function<void()> during) {
  // Held through a shared_ptr because a std::function may be copied, and the copies must share one
  // flag for the action to run only once.
  auto done = std::make_shared<bool>(false);
  return [during = std::move(during), done](SafeSaveStage stage) -> std::optional<IoError> {
    if (stage == SafeSaveStage::write && !*done) {
      *done = true;
      during();
    }
    return std::nullopt;
  };
}

TEST_F(OpenFixture, AChangeByAnotherProgramWhileTheTemporaryFileIsWrittenIsNotOverwritten) {
  struct Case {
    std::string what;
    std::function<void(const std::string&)> change;
    Bytes on_disk;
  };
  const Bytes theirs = docx_like("another program's version");
  // As long as the original, so a check that looked only at the size would miss this change.
  const Bytes same_size(original.size(), 'Z');
  // The lambdas capture theirs and same_size by reference, so both must be declared before this
  // list and outlive it. An ASSERT inside a lambda leaves only the lambda, not the test.
  const std::vector<Case> cases = {
      {"rewritten in place", [&](const std::string& path) { write_file(path, theirs); }, theirs},
      {"replaced by a rename",
       [&](const std::string& path) {
         write_file(path + ".new", theirs);
         ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
       },
       theirs},
      {"same size, later time",
       [&](const std::string& path) {
         write_file(path, same_size);
         struct timespec times[2] = {{2000000000, 0}, {2000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
       },
       same_size},
  };
  for (const auto& c : cases) {
    // A directory and store per case, so that the listing at the end shows this case's files alone
    // and no session carries over.
    TempDir here;
    const std::string path = here.file("report.docx");
    write_file(path, original);
    // Puts the time far in the past, so a rewrite in place changes it for certain, even within the
    // clock's resolution.
    age(path);
    auto own_store = make_file_session_store();
    auto s = file_session_open(*own_store, path);
    ASSERT_TRUE(s.has_value());
    const SafeSaveFaultHook hook = at_first_write([&] { c.change(path); });
    // The file still matches when the save begins and changes only once the temporary file is
    // being written. The refusal must therefore come from a second look at the file, taken after
    // that point and before the rename.
    auto r = save_call_through(*own_store, save_call(s->session_id, s->fingerprint, docx_like("ours")), &hook);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().code, "external_file_change") << c.what;
    EXPECT_EQ(r.error().message, "文件已被其他程序修改，Vrel Office 未覆盖外部更改。") << c.what;
    EXPECT_EQ(read_file(path), c.on_disk) << c.what;
    EXPECT_EQ(here.entries(), std::vector<std::string>{"report.docx"}) << c.what << ": the temporary file is gone";
    // The session still vouches for the version it opened.
    auto conflict = file_session_check_conflict(*own_store, s->session_id);
    ASSERT_TRUE(conflict.has_value());
    EXPECT_TRUE(conflict->conflict) << c.what;
    EXPECT_EQ(conflict->expected_fingerprint, s->fingerprint) << c.what;
  }
}

TEST_F(OpenFixture, ASaveThatNobodyInterruptsStillWritesWithTheCheckInPlace) {
  const FileSession s = open_ok(doc);
  // The counterpart to the test above: the same hook with nothing to do, which shows that those
  // refusals come from the change and not from the hook.
  const SafeSaveFaultHook hook = at_first_write([] {});
  const Bytes next = docx_like("next");
  auto r = save_call_through(*store, save_call(s.session_id, s.fingerprint, next), &hook);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(read_file(doc), next);
}

TEST_F(OpenFixture, AFailedDirectorySyncAfterTheRenameLeavesTheSessionUsable) {
  const FileSession s = open_ok(doc);
  // Fails only the step after the rename. The save then reports an error although the new bytes
  // are already under the document's name, which is the state the rest of the test examines.
  const SafeSaveFaultHook fail_sync = [](SafeSaveStage stage) -> std::optional<IoError> {
    if (stage == SafeSaveStage::sync_directory) return IoError::from_errno(EIO);
    return std::nullopt;
  };
  const Bytes next = docx_like("saved but not yet durable");
  auto failed = save_call_through(*store, save_call(s.session_id, s.fingerprint, next), &fail_sync);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "io_error");
  EXPECT_EQ(failed.error().message, "替换 DOCX失败：Input/output error (os error 5)");
  EXPECT_EQ(read_file(doc), next);

  // The session vouches for the bytes on disk: reading and checking agree.
  auto read = file_session_read(*store, s.session_id);
  ASSERT_TRUE(read.has_value()) << read.error().message;
  EXPECT_EQ(*read, next);
  auto conflict = file_session_check_conflict(*store, s.session_id);
  ASSERT_TRUE(conflict.has_value());
  EXPECT_FALSE(conflict->conflict);

  // The page, told that its save failed, retries from the base it holds.
  auto retried = save_call_through(*store, save_call(s.session_id, s.fingerprint, next));
  ASSERT_TRUE(retried.has_value()) << retried.error().message;
  // The failed save already put these bytes on disk, so there is nothing to write. The old base is
  // still accepted because the page never learned the new fingerprint.
  EXPECT_TRUE(retried->unchanged);
  EXPECT_EQ(retried->fingerprint, fingerprint_of(next));

  // Settled: from now on only the new base counts, and saves go on normally.
  auto stale = save_call_through(*store, save_call(s.session_id, s.fingerprint, docx_like("old base")));
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().code, "stale_session");
  const Bytes later = docx_like("a later edit");
  auto saved = save_call_through(*store, save_call(s.session_id, retried->fingerprint, later));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_FALSE(saved->unchanged);
  EXPECT_EQ(read_file(doc), later);
}

TEST_F(OpenFixture, ARetryWithMoreEditsAfterAFailedDirectorySyncSaves) {
  const FileSession s = open_ok(doc);
  const SafeSaveFaultHook fail_sync = [](SafeSaveStage stage) -> std::optional<IoError> {
    if (stage == SafeSaveStage::sync_directory) return IoError::from_errno(EIO);
    return std::nullopt;
  };
  ASSERT_FALSE(save_call_through(*store, save_call(s.session_id, s.fingerprint, docx_like("first")), &fail_sync)
                   .has_value());
  const Bytes more = docx_like("first and more");
  // Unlike the retry with equal bytes, this one has to write. It starts from the old base while
  // the disk holds "first", so it passes only if the session knows that version as its own and not
  // as an outside change.
  auto saved = save_call_through(*store, save_call(s.session_id, s.fingerprint, more));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_FALSE(saved->unchanged);
  EXPECT_EQ(read_file(doc), more);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"report.docx"});
}

}  // namespace
}  // namespace vrel::file_session
