#include "file_session/safe_save.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <regex>
#include <thread>

#include "testing/temp_dir.hpp"

namespace vrel::file_session {
namespace {

using testing::Bytes;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

Bytes pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 12));
  return b;
}

// Entries that are not the document: temporary files left behind.
std::vector<std::string> leftovers(const TempDir& dir, const std::string& name) {
  std::vector<std::string> found;
  for (const auto& e : dir.entries())
    if (e != name) found.push_back(e);
  return found;
}

struct SafeSave : ::testing::Test {
  TempDir dir;
  std::string doc = dir.file("report.docx");
  Bytes original = testing::docx_like("the old version");
  void SetUp() override {
    write_file(doc, original);
    ASSERT_EQ(::chmod(doc.c_str(), 0640), 0);
  }
};

TEST_F(SafeSave, ReplacesTheDocumentWholeAndLeavesNothingBehind) {
  const Bytes next = pattern(20u << 20, 7);  // several write chunks
  ASSERT_TRUE(write_docx_atomically(doc, next).has_value());
  EXPECT_EQ(read_file(doc), next);
  EXPECT_TRUE(leftovers(dir, "report.docx").empty());
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SafeSave, TemporaryFileIsAHiddenSiblingWithSixRandomCharacters) {
  auto file = AtomicSaveFile::create(doc, false);
  ASSERT_TRUE(file.has_value());
  const std::filesystem::path temporary = file->temporary_path();
  EXPECT_EQ(temporary.parent_path(), std::filesystem::path(dir.path()));
  EXPECT_TRUE(std::regex_match(temporary.filename().string(), std::regex(R"(^\.report\.docx\.[A-Za-z0-9]{6}$)")))
      << temporary;
  struct stat st {};
  ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // nobody else reads it before the rename
  ASSERT_TRUE(file->discard().has_value());
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_TRUE(file->discard().has_value());  // once finished, nothing more
  EXPECT_TRUE(file->commit().has_value());
  EXPECT_EQ(read_file(doc), original);
}

TEST_F(SafeSave, DroppingAnUnfinishedFileRemovesIt) {
  {
    auto file = AtomicSaveFile::create(doc, true);
    ASSERT_TRUE(file.has_value());
    ASSERT_TRUE(file->write_all(testing::bytes_of("partial")).has_value());
  }
  EXPECT_TRUE(leftovers(dir, "report.docx").empty());
  EXPECT_EQ(read_file(doc), original);
}

// A failure at any stage up to the rename leaves the document byte for byte
// as it was and no temporary file; the user sees the stage's action.
TEST_F(SafeSave, ForcedFailureAtEachStageKeepsTheOriginal) {
  struct Case {
    SafeSaveStage stage;
    int fail_on_call;  // 1 = the first call of that stage
    int error_number;
    std::string message;
  };
  const std::vector<Case> cases = {
      {SafeSaveStage::create, 1, EACCES, "创建安全保存文件失败：Permission denied (os error 13)"},
      {SafeSaveStage::write, 1, ENOSPC, "写入 DOCX失败：No space left on device (os error 28)"},
      {SafeSaveStage::write, 2, EIO, "写入 DOCX失败：Input/output error (os error 5)"},
      {SafeSaveStage::keep_permissions, 1, EPERM, "替换 DOCX失败：Operation not permitted (os error 1)"},
      {SafeSaveStage::flush, 1, EIO, "替换 DOCX失败：Input/output error (os error 5)"},
      {SafeSaveStage::rename, 1, EBUSY, "替换 DOCX失败：Device or resource busy (os error 16)"},
  };
  const Bytes next = pattern(20u << 20, 3);
  for (const auto& c : cases) {
    int calls = 0;
    const SafeSaveFaultHook faults = [&](SafeSaveStage stage) -> std::optional<IoError> {
      if (stage == c.stage && ++calls == c.fail_on_call) return IoError::from_errno(c.error_number);
      return std::nullopt;
    };
    auto r = write_docx_atomically(doc, next, &faults);
    ASSERT_FALSE(r.has_value()) << stage_name(c.stage);
    EXPECT_EQ(r.error().code, "io_error");
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_EQ(read_file(doc), original) << stage_name(c.stage);
    EXPECT_EQ(leftovers(dir, "report.docx"), std::vector<std::string>{}) << stage_name(c.stage);
    struct stat st {};
    ASSERT_EQ(::stat(doc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
}

TEST_F(SafeSave, DirectoryFlushFailureComesAfterTheRename) {
  const SafeSaveFaultHook faults = [](SafeSaveStage stage) -> std::optional<IoError> {
    if (stage == SafeSaveStage::sync_directory) return IoError::from_errno(EIO);
    return std::nullopt;
  };
  const Bytes next = testing::docx_like("new");
  auto r = save_file_atomically(doc, next, &faults);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, SafeSaveStage::sync_directory);
  // Whole new bytes, never a mix, and nothing left over.
  EXPECT_EQ(read_file(doc), next);
  EXPECT_TRUE(leftovers(dir, "report.docx").empty());
}

TEST_F(SafeSave, NameClashesDrawAgainButNotForever) {
  int clashes = 0;
  const SafeSaveFaultHook clash_twice = [&](SafeSaveStage stage) -> std::optional<IoError> {
    if (stage == SafeSaveStage::create && clashes < 2) return ++clashes, IoError::from_errno(EEXIST);
    return std::nullopt;
  };
  const Bytes next = testing::docx_like("after two clashes");
  ASSERT_TRUE(write_docx_atomically(doc, next, &clash_twice).has_value());
  EXPECT_EQ(clashes, 2);
  EXPECT_EQ(read_file(doc), next);

  int attempts = 0;
  const SafeSaveFaultHook always = [&](SafeSaveStage stage) -> std::optional<IoError> {
    if (stage == SafeSaveStage::create) return ++attempts, IoError::from_errno(EEXIST);
    return std::nullopt;
  };
  auto r = write_docx_atomically(doc, testing::docx_like("never"), &always);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(attempts, kTemporaryNameAttempts);
  EXPECT_EQ(r.error().message, "创建安全保存文件失败：File exists (os error 17)");
  EXPECT_EQ(read_file(doc), next);
  EXPECT_TRUE(leftovers(dir, "report.docx").empty());
}

TEST_F(SafeSave, RealFailuresTable) {
  ASSERT_EQ(::mkdir(dir.file("folder.docx").c_str(), 0755), 0);
  write_file(dir.file("folder.docx/inside"), testing::bytes_of("keep"));
  struct Case {
    std::string target;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"/", "创建安全保存文件失败：path is a directory"},
      {dir.file("missing/report.docx"), "创建安全保存文件失败：No such file or directory (os error 2)"},
      {dir.file("folder.docx"), "替换 DOCX失败：Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    auto r = write_docx_atomically(c.target, testing::docx_like("x"));
    ASSERT_FALSE(r.has_value()) << c.target;
    EXPECT_EQ(r.error().message, c.message) << c.target;
  }
  EXPECT_EQ(read_file(dir.file("folder.docx/inside")), testing::bytes_of("keep"));
  std::vector<std::string> names = dir.entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"folder.docx", "report.docx"}));
}

TEST_F(SafeSave, NamesNearTheLengthLimitStillSave) {
  const std::string name = std::string(250, 'n') + ".docx";
  const std::string target = dir.file(name);
  write_file(target, original);
  const Bytes next = testing::docx_like("long name");
  auto r = write_docx_atomically(target, next);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(read_file(target), next);
  EXPECT_EQ(dir.entries().size(), 2u);
}

TEST_F(SafeSave, NewTargetGetsAnOrdinaryNewFileMode) {
  const mode_t old_mask = ::umask(022);
  const std::string target = dir.file("new.docx");
  ASSERT_TRUE(write_docx_atomically(target, testing::docx_like("fresh")).has_value());
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// A process killed at random instants while it saves over and over never
// leaves the document as anything but one whole version.
TEST(SafeSaveCrash, KilledWriterLeavesOldOrNewBytes) {
  TempDir dir;
  const std::string doc = dir.file("crash.docx");
  std::vector<Bytes> versions;
  for (std::uint8_t v = 0; v < 4; ++v) versions.push_back(pattern((3u << 20) + v * 4099u, static_cast<std::uint8_t>(v * 50)));
  write_file(doc, versions[0]);

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (std::size_t i = 0;; ++i)
        if (!save_file_atomically(doc, versions[i % versions.size()]).has_value()) ::_exit(3);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

    const Bytes now = read_file(doc);
    const bool whole = std::find(versions.begin(), versions.end(), now) != versions.end();
    ASSERT_TRUE(whole) << "round " << round << ": " << now.size() << " bytes, no version";
    // A killed save may leave its hidden temporary file, never anything else.
    for (const auto& e : dir.entries()) {
      if (e == "crash.docx") continue;
      EXPECT_TRUE(std::regex_match(e, std::regex(R"(^\.crash\.docx\.[A-Za-z0-9]{6}$)"))) << e;
      std::filesystem::remove(dir.file(e));
    }
  }
}

}  // namespace
}  // namespace vrel::file_session
