// The refresh-token store on the real Secret Service: each suite starts a
// private session bus and an unlocked gnome-keyring under a temporary HOME,
// so no test touches the user's own keyring.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cloud/credentials/refresh_token_store.hpp"

// The process's environment list, which run_self copies and edits for a child; POSIX leaves its
// declaration to the program.
extern char** environ;

namespace vrel::cloud {
namespace {

namespace fs = std::filesystem;

// One thread per job in place of the pool; the token store itself waits for the result, so nothing
// joins the thread.
bool run_detached(std::function<void()> job) {
  std::thread(std::move(job)).detach();
  return true;
}

// Each call gives a store with its own installed flag, so its first operation connects afresh.
RefreshTokenStore system_store() { return RefreshTokenStore(system_credential_backend(), run_detached); }

// Standard output of a shell command.
std::string output_of(const std::string& command) {
  std::string out;
  // When the shell cannot be started the result is empty, and callers notice by the text they fail
  // to find in it.
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  // A longer line arrives in pieces of at most 511 characters, which the loop joins again.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

// Runs this test program again with one test selected and the environment
// changed: `set` entries are NAME=VALUE, `unset` entries NAME.
int run_self(const std::string& test, const std::vector<std::string>& set, const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& u : unset) drop = drop || u == name;
    // Names are compared up to the equals sign, so VREL_SECRET_CHILD=1 displaces an inherited
    // entry of that name and the child never sees two.
    for (const auto& s : set) drop = drop || s.substr(0, s.find('=')) == name;
    if (!drop) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  std::vector<char*> envp;
  // These pointers lead into the strings of env, which must not be changed or resized from here
  // until the spawn.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The link names the running program itself, whatever the working directory or the name it was
  // started under.
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + test;
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, so it cannot pass for the exit status 0 that the tests
  // expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The bus, keyring and HOME are started once and shared by the suite's tests through the static
// fields. A test that stores a token therefore deletes it again, so the next one does not find it.
class SystemCredentialStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("VREL_SECRET_CHILD") != nullptr) return;  // a child uses its parent's daemons
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/vrel-keyring-XXXXXX";
    home_ = ::mkdtemp(pattern);
    ::setenv("HOME", home_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_ + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home_.c_str(), 1);
    // Started after the variables above are set, because it inherits them. It prints the bus
    // address on the first line and its process id on the second, hence the split at the newline.
    std::string bus = output_of("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    auto newline = bus.find('\n');
    ASSERT_NE(newline, std::string::npos) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.substr(0, newline).c_str(), 1);
    bus_pid_ = std::atoi(bus.substr(newline + 1).c_str());
    // printf adds no newline, which could otherwise be taken as part of the password. The daemon
    // finds the private bus through the address set above.
    output_of("printf '%s' test-password | gnome-keyring-daemon --unlock --components=secrets");
    // The daemon may claim its bus name only after the command has returned, so wait up to ten
    // seconds for it.
    ASSERT_EQ(std::system("gdbus wait --session --timeout 10 org.freedesktop.secrets"), 0);
    // The keyring's process, to end it with the bus.
    std::string owner = output_of(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets");
    // "(uint32 1234,)"
    auto number = owner.find("uint32 ");
    // The marker "uint32 " is 7 characters long, so the parse begins at the first digit and stops
    // at the comma. Without the marker the id stays 0 and no signal is sent at the end.
    if (number != std::string::npos) keyring_pid_ = std::atoi(owner.c_str() + number + 7);
  }

  // In a child the set-up returned early, leaving both ids 0 and home_ empty, so this neither
  // stops the parent's daemons nor deletes their files.
  static void TearDownTestSuite() {
    // The test for a positive id matters: kill with id 0 would signal this program's whole process
    // group.
    if (keyring_pid_ > 0) ::kill(keyring_pid_, SIGTERM);
    if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);
    keyring_pid_ = bus_pid_ = 0;
    if (!home_.empty()) {
      // With an error code remove_all reports a failure instead of throwing, so a leftover file
      // does not fail the suite.
      std::error_code ignored;
      fs::remove_all(home_, ignored);
    }
  }

  // How many entries the service holds for the refresh token.
  static int entry_count() {
    // The attributes repeat the values of kCredentialService and kCredentialAccount as text, so
    // they must change along with those constants.
    std::string found = output_of(
        "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
        "--method org.freedesktop.Secret.Service.SearchItems "
        "\"{'service': 'com.vrel.office.cloud', 'account': 'vrel-cloud-refresh-token'}\"");
    // Each match is printed as an object path below a collection, so two entries give two hits;
    // searching on from at + 1 keeps one path from being counted twice.
    int count = 0;
    for (std::size_t at = found.find("/org/freedesktop/secrets/collection/"); at != std::string::npos;
         at = found.find("/org/freedesktop/secrets/collection/", at + 1))
      ++count;
    return count;
  }

  // True when some file under HOME holds `text` as plain bytes.
  static bool home_holds(const std::string& text) {
    for (const auto& entry : fs::recursive_directory_iterator(home_, fs::directory_options::skip_permission_denied)) {
      // The runtime directory is this same HOME, so sockets can lie among the files; only regular
      // files are opened.
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.find(text) != std::string::npos) return true;
    }
    return false;
  }

  static inline std::string home_;
  static inline int bus_pid_ = 0;
  static inline int keyring_pid_ = 0;
};

TEST_F(SystemCredentialStore, SavesLoadsAndDeletesTheToken) {
  auto store = system_store();
  ASSERT_TRUE(store.delete_refresh_token()) << "deleting nothing succeeds";
  auto none = store.load_refresh_token();
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_FALSE(*none);

  // The spaces and the ideographic space at the ends must come back unchanged, which shows that
  // the real store keeps the bytes as given.
  const std::string padded = "  rt_VerySecretToken-0123456789 \u3000";
  ASSERT_TRUE(store.save_refresh_token(padded));
  auto loaded = store.load_refresh_token();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, padded);

  ASSERT_TRUE(store.save_refresh_token("rt_second-token-abcdefghijkl"));
  EXPECT_EQ(entry_count(), 1) << "saving twice keeps one entry";
  EXPECT_EQ(*store.load_refresh_token(), "rt_second-token-abcdefghijkl");
  EXPECT_FALSE(home_holds("rt_second-token-abcdefghijkl")) << "no file holds the token in plain text";

  ASSERT_TRUE(store.delete_refresh_token());
  EXPECT_EQ(entry_count(), 0);
  EXPECT_FALSE(*store.load_refresh_token());
}

TEST_F(SystemCredentialStore, ABlankSecretCountsAsNoTokenAndIsLeftInPlace) {
  auto store = system_store();
  // Written the way another tool would: straight through the back end.
  auto backend = system_credential_backend();
  // The automatic install belongs to RefreshTokenStore, so a back end used directly has to be
  // connected by hand.
  ASSERT_TRUE(backend->install());
  ASSERT_TRUE(backend->set(kCredentialService, kCredentialAccount, "blank", " \t "));
  auto loaded = store.load_refresh_token();
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_FALSE(*loaded);
  EXPECT_EQ(entry_count(), 1);
  ASSERT_FALSE(store.save_refresh_token("   "));
  ASSERT_TRUE(store.delete_refresh_token());
}

TEST_F(SystemCredentialStore, AnotherProcessReadsTheStoredToken) {
  auto store = system_store();
  ASSERT_TRUE(store.save_refresh_token("rt_shared-between-processes"));
  // A skipped test also exits with 0, so both variables must be passed for this result to mean
  // that the child read the token.
  EXPECT_EQ(run_self("SystemCredentialStore.ChildReadsExpectedToken",
                     {"VREL_SECRET_CHILD=1", "VREL_SECRET_EXPECTED=rt_shared-between-processes"}, {}),
            0);
  ASSERT_TRUE(store.delete_refresh_token());
}

TEST_F(SystemCredentialStore, WithoutABusOrDisplayTheStoreIsUnavailable) {
  char pattern[] = "/tmp/vrel-nobus-XXXXXX";
  // With the address unset, a client may still look for a bus socket in the runtime directory or
  // start a bus through the display. The empty directory and the dropped display variables close
  // those ways.
  std::string empty_runtime = ::mkdtemp(pattern);
  EXPECT_EQ(run_self("SystemCredentialStore.ChildFindsNoStore", {"VREL_SECRET_CHILD=1", "XDG_RUNTIME_DIR=" + empty_runtime},
                     {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY"}),
            0);
  fs::remove_all(empty_runtime);
}

// --- run only as children of the tests above ---

TEST_F(SystemCredentialStore, ChildReadsExpectedToken) {
  const char* expected = std::getenv("VREL_SECRET_EXPECTED");
  if (std::getenv("VREL_SECRET_CHILD") == nullptr || expected == nullptr) GTEST_SKIP() << "run by another test";
  auto loaded = system_store().load_refresh_token();
  ASSERT_TRUE(loaded) << loaded.error().message;
  // Expected as an optional, so a missing entry shows up as a mismatch and not as an empty token.
  EXPECT_EQ(*loaded, std::optional<std::string>(expected));
}

TEST_F(SystemCredentialStore, ChildFindsNoStore) {
  if (std::getenv("VREL_SECRET_CHILD") == nullptr) GTEST_SKIP() << "run by another test";
  const std::string unavailable = "无法访问系统安全凭据存储，请确认系统钥匙串可用后重试。";
  auto store = system_store();
  auto loaded = store.load_refresh_token();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), CloudError::credential_store(unavailable));
  // The failed connection left the installed flag unset, so saving and then deleting each try to
  // connect again and meet the same failure.
  auto saved = store.save_refresh_token("rt");
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, unavailable);
  auto deleted = store.delete_refresh_token();
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().message, unavailable);
}

}  // namespace
}  // namespace vrel::cloud
