#include "file_session/safe_save.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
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

// The two ways a save may take: an unnamed temporary file, or (where the
// file system refuses those, made to here by the fault seam) a named one.
enum class Way { unnamed, named };
const char* way_name(Way way) { return way == Way::unnamed ? "unnamed" : "named"; }

// `inner` as a fault seam, on a file system without unnamed files for the
// named way: the first open (the unnamed one) is refused as unsupported.
SafeSaveFaultHook on_way(Way way, SafeSaveFaultHook inner = {}) {
  auto asked = std::make_shared<bool>(false);
  return [way, inner, asked](SafeSaveStage stage) -> std::optional<IoError> {
    if (way == Way::named && stage == SafeSaveStage::create && !*asked) {
      *asked = true;
      return IoError::from_errno(EOPNOTSUPP);
    }
    return inner ? inner(stage) : std::nullopt;
  };
}

const std::regex kHiddenName(R"(^\.report\.docx\.[A-Za-z0-9]{6}$)");

TEST_F(SafeSave, UnnamedUntilTheRenameWhereTheFileSystemAllows) {
  auto file = AtomicSaveFile::create(doc, false);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->unnamed()) << "this file system refuses O_TMPFILE";
  ASSERT_TRUE(file->write_all(testing::bytes_of("new bytes")).has_value());
  EXPECT_TRUE(leftovers(dir, "report.docx").empty()) << "nothing of the save is seen in the folder";
  ASSERT_TRUE(file->commit().has_value());
  EXPECT_EQ(read_file(doc), testing::bytes_of("new bytes"));
  EXPECT_TRUE(leftovers(dir, "report.docx").empty());
  struct stat st {};
  ASSERT_EQ(::stat(doc.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SafeSave, NamedTemporaryFileIsAHiddenSiblingWithSixRandomCharacters) {
  const SafeSaveFaultHook named = on_way(Way::named);
  auto file = AtomicSaveFile::create(doc, false, &named);
  ASSERT_TRUE(file.has_value());
  ASSERT_FALSE(file->unnamed());
  const std::filesystem::path temporary = file->temporary_path();
  EXPECT_EQ(temporary.parent_path(), std::filesystem::path(dir.path()));
  EXPECT_TRUE(std::regex_match(temporary.filename().string(), kHiddenName)) << temporary;
  struct stat st {};
  ASSERT_EQ(::stat(temporary.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);  // nobody else reads it before the rename
  ASSERT_TRUE(file->discard().has_value());
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_TRUE(file->discard().has_value());  // once finished, nothing more
  EXPECT_TRUE(file->commit().has_value());
  EXPECT_EQ(read_file(doc), original);
}

TEST_F(SafeSave, EveryOtherCreationFailureIsNoReasonToTryANamedFile) {
  for (const int error_number : {EACCES, ENOSPC, EROFS, EDQUOT}) {
    int opens = 0;
    const SafeSaveFaultHook refuse = [&](SafeSaveStage stage) -> std::optional<IoError> {
      if (stage != SafeSaveStage::create) return std::nullopt;
      ++opens;
      return IoError::from_errno(error_number);
    };
    auto r = save_file_atomically(doc, testing::docx_like("x"), &refuse);
    ASSERT_FALSE(r.has_value()) << error_number;
    EXPECT_EQ(r.error().stage, SafeSaveStage::create);
    EXPECT_EQ(r.error().error.os_error, error_number);
    EXPECT_EQ(opens, 1) << error_number;
  }
  EXPECT_EQ(read_file(doc), original);
  EXPECT_TRUE(leftovers(dir, "report.docx").empty());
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
// as it was and no temporary file; the user sees the stage's action. Both
// ways; an unnamed file alone has a name to get.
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
      {SafeSaveStage::link, 1, ENOSPC, "替换 DOCX失败：No space left on device (os error 28)"},
      {SafeSaveStage::rename, 1, EBUSY, "替换 DOCX失败：Device or resource busy (os error 16)"},
  };
  const Bytes next = pattern(20u << 20, 3);
  for (const Way way : {Way::unnamed, Way::named}) {
    for (const auto& c : cases) {
      if (way == Way::named && c.stage == SafeSaveStage::link) continue;
      const std::string what = std::string(way_name(way)) + " " + std::string(stage_name(c.stage));
      int calls = 0;
      const SafeSaveFaultHook faults = on_way(way, [&](SafeSaveStage stage) -> std::optional<IoError> {
        if (stage == c.stage && ++calls == c.fail_on_call) return IoError::from_errno(c.error_number);
        return std::nullopt;
      });
      auto r = write_docx_atomically(doc, next, &faults);
      ASSERT_FALSE(r.has_value()) << what;
      EXPECT_EQ(r.error().code, "io_error");
      EXPECT_EQ(r.error().message, c.message) << what;
      EXPECT_EQ(read_file(doc), original) << what;
      EXPECT_EQ(leftovers(dir, "report.docx"), std::vector<std::string>{}) << what;
      struct stat st {};
      ASSERT_EQ(::stat(doc.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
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

// A drawn name that exists already is drawn again, when the named file is
// created and when the unnamed one is linked, but not for ever.
TEST_F(SafeSave, NameClashesDrawAgainButNotForever) {
  const struct {
    Way way;
    SafeSaveStage drawn_at;
  } ways[] = {{Way::named, SafeSaveStage::create}, {Way::unnamed, SafeSaveStage::link}};
  for (const auto& w : ways) {
    const char* what = way_name(w.way);
    int clashes = 0;
    const SafeSaveFaultHook clash_twice = on_way(w.way, [&](SafeSaveStage stage) -> std::optional<IoError> {
      if (stage == w.drawn_at && clashes < 2) return ++clashes, IoError::from_errno(EEXIST);
      return std::nullopt;
    });
    const Bytes next = testing::docx_like(std::string("after two clashes ") + what);
    ASSERT_TRUE(write_docx_atomically(doc, next, &clash_twice).has_value()) << what;
    EXPECT_EQ(clashes, 2) << what;
    EXPECT_EQ(read_file(doc), next) << what;

    int attempts = 0;
    const SafeSaveFaultHook always = on_way(w.way, [&](SafeSaveStage stage) -> std::optional<IoError> {
      if (stage == w.drawn_at) return ++attempts, IoError::from_errno(EEXIST);
      return std::nullopt;
    });
    auto r = write_docx_atomically(doc, testing::docx_like("never"), &always);
    ASSERT_FALSE(r.has_value()) << what;
    EXPECT_EQ(attempts, kTemporaryNameAttempts) << what;
    EXPECT_EQ(r.error().message, w.way == Way::named ? "创建安全保存文件失败：File exists (os error 17)"
                                                     : "替换 DOCX失败：File exists (os error 17)")
        << what;
    EXPECT_EQ(read_file(doc), next) << what;
    EXPECT_TRUE(leftovers(dir, "report.docx").empty()) << what;
  }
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
// leaves the document as anything but one whole version, and once the
// document is saved again nothing of the killed saves is left.
TEST(SafeSaveCrash, KilledWriterLeavesOldOrNewBytesAndTheNextSaveClearsUp) {
  TempDir dir;
  const std::string doc = dir.file("crash.docx");
  std::vector<Bytes> versions;
  for (std::uint8_t v = 0; v < 4; ++v) versions.push_back(pattern((3u << 20) + v * 4099u, static_cast<std::uint8_t>(v * 50)));
  write_file(doc, versions[0]);

  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  constexpr int kRounds = 25;
  for (const Way way : {Way::unnamed, Way::named}) {
    for (int round = 0; round < kRounds; ++round) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (std::size_t i = 0;; ++i) {
          const SafeSaveFaultHook faults = on_way(way);
          if (!save_file_atomically(doc, versions[i % versions.size()], &faults).has_value()) ::_exit(3);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
      ASSERT_EQ(::kill(child, SIGKILL), 0);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own: " << status;

      const Bytes now = read_file(doc);
      const bool whole = std::find(versions.begin(), versions.end(), now) != versions.end();
      ASSERT_TRUE(whole) << way_name(way) << " round " << round << ": " << now.size() << " bytes, no version";
      // A killed save may leave its hidden temporary file, never anything else.
      for (const auto& e : dir.entries())
        if (e != "crash.docx") EXPECT_TRUE(std::regex_match(e, std::regex(R"(^\.crash\.docx\.[A-Za-z0-9]{6}$)"))) << e;
      if (round % 5 == 4) {
        ASSERT_TRUE(save_file_atomically(doc, versions[1]).has_value());
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"crash.docx"}) << way_name(way) << " round " << round;
      }
    }
  }
}

// A child process that saves `bytes` over `doc` and stops where `stage` is
// first reached (each written chunk is a `write`): it says so through a
// pipe, then waits for a word to go on. The parent kills it there, or lets
// it go on.
struct SaveStoppedAt {
  pid_t pid = -1;
  int said = -1;   // the child says "stopped" here
  int go_on = -1;  // the parent says "go on" here

  SaveStoppedAt(const std::string& doc, const Bytes& bytes, Way way, SafeSaveStage stage, int on_call = 1) {
    int to_parent[2], to_child[2];
    if (::pipe(to_parent) != 0 || ::pipe(to_child) != 0) return;
    pid = ::fork();
    if (pid == 0) {
      ::close(to_parent[0]);
      ::close(to_child[1]);
      int calls = 0;
      const SafeSaveFaultHook stop = on_way(way, [&](SafeSaveStage reached) -> std::optional<IoError> {
        if (reached == stage && ++calls == on_call) {
          char c = 's';
          (void)!::write(to_parent[1], &c, 1);
          (void)!::read(to_child[0], &c, 1);
        }
        return std::nullopt;
      });
      ::_exit(save_file_atomically(doc, bytes, &stop).has_value() ? 0 : 3);
    }
    ::close(to_parent[1]);
    ::close(to_child[0]);
    said = to_parent[0];
    go_on = to_child[1];
  }
  ~SaveStoppedAt() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(said);
    ::close(go_on);
  }
  bool wait_until_stopped() const {
    char c = 0;
    return ::read(said, &c, 1) == 1;
  }
  void kill() {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  // The child's exit status once it went on to the end.
  int go_on_to_the_end() {
    char c = 'g';
    (void)!::write(go_on, &c, 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Killed midway at each point that matters: what is left beside the
// document right after the kill, and that the next save or open removes it.
TEST(SafeSaveCrash, KilledMidwayLeavesNothingOnceTheDocumentIsSavedOrOpenedAgain) {
  struct Case {
    const char* what;
    Way way;
    SafeSaveStage stage;
    int on_call;
    bool left_at_once;  // a hidden file is there right after the kill
  };
  const Case cases[] = {
      {"unnamed, killed while writing", Way::unnamed, SafeSaveStage::write, 2, false},
      {"unnamed, killed between its name and the rename", Way::unnamed, SafeSaveStage::rename, 1, true},
      {"named, killed while writing", Way::named, SafeSaveStage::write, 2, true},
      {"named, killed before the rename", Way::named, SafeSaveStage::rename, 1, true},
  };
  const Bytes old_bytes = pattern(24u << 20, 1);
  const Bytes new_bytes = pattern(24u << 20, 2);  // three write chunks
  for (const Case& c : cases) {
    for (const bool then_save : {true, false}) {
      TempDir dir;
      const std::string doc = dir.file("report.docx");
      write_file(doc, old_bytes);
      {
        SaveStoppedAt save(doc, new_bytes, c.way, c.stage, c.on_call);
        ASSERT_TRUE(save.wait_until_stopped()) << c.what;
        save.kill();
      }
      EXPECT_EQ(read_file(doc), old_bytes) << c.what;
      const std::vector<std::string> left = leftovers(dir, "report.docx");
      EXPECT_EQ(left.size(), c.left_at_once ? 1u : 0u) << c.what;
      for (const auto& name : left) EXPECT_TRUE(std::regex_match(name, kHiddenName)) << name;
      if (then_save) {
        ASSERT_TRUE(save_file_atomically(doc, new_bytes).has_value()) << c.what;
        EXPECT_EQ(read_file(doc), new_bytes) << c.what;
      } else {
        EXPECT_EQ(remove_leftover_temporary_files(doc), c.left_at_once ? 1 : 0) << c.what;
      }
      EXPECT_EQ(dir.entries(), std::vector<std::string>{"report.docx"}) << c.what << (then_save ? ", saved" : "");
    }
  }
}

// A save under way in another process is never disturbed by a clean-up:
// its hidden file stays, and the save ends as it would have.
TEST(SafeSaveCrash, ARunningSavesFileIsNotTakenFromIt) {
  const struct {
    const char* what;
    Way way;
    SafeSaveStage stage;
  } cases[] = {
      {"named, while writing", Way::named, SafeSaveStage::write},
      {"unnamed, named just before its rename", Way::unnamed, SafeSaveStage::rename},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string doc = dir.file("report.docx");
    write_file(doc, testing::docx_like("old"));
    const Bytes next = testing::docx_like(std::string("saved by the other process ") + c.what);
    SaveStoppedAt save(doc, next, c.way, c.stage);
    ASSERT_TRUE(save.wait_until_stopped()) << c.what;
    const std::vector<std::string> held = leftovers(dir, "report.docx");
    ASSERT_EQ(held.size(), 1u) << c.what;
    EXPECT_EQ(remove_leftover_temporary_files(doc), 0) << c.what;
    EXPECT_EQ(leftovers(dir, "report.docx"), held) << c.what;
    EXPECT_EQ(save.go_on_to_the_end(), 0) << c.what;
    EXPECT_EQ(read_file(doc), next) << c.what;
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"report.docx"}) << c.what;
  }
}

// Only the document's own hidden temporary files go, and only plain files
// of the user's that nothing holds.
TEST_F(SafeSave, TheCleanUpTakesOnlyTheDocumentsOwnLeftovers) {
  const std::vector<std::string> kept = {
      ".report.docx.AbC12",    ".report.docx.AbC1234", ".report.docx.AbC12!", ".other.docx.AbC123",
      "report.docx.AbC123",    ".report.docx.",        ".report.docxAAbC123", "keep.bin",
  };
  for (const auto& name : kept) write_file(dir.file(name), testing::bytes_of("keep"));
  write_file(dir.file(".report.docx.Gone01"), testing::bytes_of("left by a killed save"));
  write_file(dir.file(".report.docx.Gone02"), Bytes{});
  ASSERT_EQ(::mkdir(dir.file(".report.docx.Dir123").c_str(), 0700), 0);
  ASSERT_EQ(::symlink(dir.file("keep.bin").c_str(), dir.file(".report.docx.Lnk123").c_str()), 0);
  ASSERT_EQ(::link(dir.file("keep.bin").c_str(), dir.file(".report.docx.Hrd123").c_str()), 0);
  write_file(dir.file(".report.docx.Hld123"), testing::bytes_of("held"));
  const int holder = ::open(dir.file(".report.docx.Hld123").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);

  EXPECT_EQ(remove_leftover_temporary_files(doc), 2);
  std::vector<std::string> names = dir.entries();
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = kept;
  for (const char* name : {".report.docx.Dir123", ".report.docx.Lnk123", ".report.docx.Hrd123",
                           ".report.docx.Hld123", "report.docx"})
    expected.emplace_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(read_file(dir.file("keep.bin")), testing::bytes_of("keep"));
  EXPECT_EQ(read_file(doc), original);
  ::close(holder);
  EXPECT_EQ(remove_leftover_temporary_files(doc), 1) << "its lock let go, the held file goes too";
  EXPECT_EQ(remove_leftover_temporary_files(dir.file("missing/report.docx")), 0);
  EXPECT_EQ(remove_leftover_temporary_files("/"), 0);
}

}  // namespace
}  // namespace vrel::file_session
