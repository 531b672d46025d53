// A real check and install in a process of its own: the signed script it
// installs writes its arguments to a marker, and the process ends with 0.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testing/fake_cloud/fake_cloud.hpp"
#include "updater/feed.hpp"
#include "updater/signing_for_tests.hpp"

namespace {

namespace fs = std::filesystem;
using vrel::fake_cloud::Exchange;
using vrel::fake_cloud::FakeCloud;
using vrel::fake_cloud::Reply;
using namespace vrel::updater::testing;

// Starts the probe program with `args` as its own arguments, gathers its standard output in
// `output` and returns its exit code. -1 stands for a failed pipe or a probe ended by a signal,
// 127 for an exec that failed.
int run_probe(const std::vector<std::string>& args, std::string& output) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipe_fds[1], 1);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    // execv wants a null-terminated array that begins with the program's own name. The pointers
    // borrow the text of `args`, which stays in place until the exec.
    std::vector<char*> argv{const_cast<char*>(VREL_UPDATE_INSTALL_PROBE)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VREL_UPDATE_INSTALL_PROBE, argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  char buffer[4096];
  // Reads to the end of the stream before waiting: a probe that filled the pipe would block in its
  // write and never end if the parent waited first.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UpdateInstallSubprocess, TheInstalledScriptGetsTheProgramsArgumentsAndTheProcessEndsWithZero) {
  const fs::path folder = fresh_folder("vrel-update-subprocess");
  const TestKey key = make_key(folder);
  auto tls = vrel::fake_cloud::make_loopback_certificate(folder.string());
  ASSERT_TRUE(tls) << tls.error();
  auto cloud = FakeCloud::start_tls(*tls);
  ASSERT_TRUE(cloud) << cloud.error();

  const fs::path marker = folder / "marker.txt";
  // Writes to a .part file and renames it, so the marker appears in one step with its full text
  // and its existence is enough to start reading.
  const std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker.string() + ".part'\nmv '" +
                             marker.string() + ".part' '" + marker.string() + "'\n";
  write_file(folder / "installer.run", script);
  const std::string signature = sign(key, folder / "installer.run");
  const std::string package_path = "/downloads/vrel-office/0.2.0/installer.run";
  nlohmann::json feed = {{"version", "0.2.0"},
                         {"platforms",
                          {{std::string(vrel::updater::platform_keys()[0]),
                            {{"url", (*cloud)->origin() + package_path}, {"signature", signature}}}}}};
  (*cloud)->on_outside_api("GET", "/downloads/vrel-office/stable/win-x64/latest.json",
                           [body = feed.dump()](Exchange& e) { e.send(Reply::text(200, "application/json", body)); });
  (*cloud)->on_outside_api("GET", package_path,
                           [script](Exchange& e) { e.send(Reply::text(200, "application/octet-stream", script)); });

  // Feed address, public key, certificate file and cache folder, then two extra arguments; the
  // space in the last one shows that it travels as a single argument.
  const std::vector<std::string> args{(*cloud)->origin() + "/downloads/vrel-office/stable/win-x64/latest.json",
                                      key.public_base64, tls->certificate_file, (folder / "cache").string(),
                                      "--flag", "two words"};
  std::string output;
  EXPECT_EQ(run_probe(args, output), 0) << output;
  // The script runs detached and may finish after the probe has ended, hence the polling.
  ASSERT_TRUE(FakeCloud::wait_until([&] { return fs::exists(marker); }, std::chrono::seconds(20))) << output;
  // All six probe arguments are handed on, the four settings too, so the marker holds eight lines.
  std::string expected = "--update\n--args\n";
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(read_file(marker), expected);
  (*cloud)->stop();
  fs::remove_all(folder);
}

}  // namespace
