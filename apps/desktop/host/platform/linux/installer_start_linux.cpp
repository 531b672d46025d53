/*
 * Starts a program that runs on independently of this process, and recovers the arguments this
 * process was itself started with.
 */
#include "platform/installer_start.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <cstring>
#include <fstream>
#include <iterator>

extern char** environ;

namespace vrel::platform {

Result<void, std::string> start_detached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // Without this, the child would keep our inheritable files and sockets open for as long as it
  // runs.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // A fresh session, default signal handling and nothing blocked: the
  // installer must not die with our window or inherit our masks.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // The session, mask and default-signal settings take effect only through these flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The pointers borrow from `program` and `args`, which outlive the call; the list must end in a
  // null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The error number is the return value, not errno. The path is used as given, with no search
  // through PATH.
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (error != 0) return unexpected("starting " + program + ": " + std::strerror(error));
  return {};
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t at = 0;
  // Each argument ends in a NUL, so empty ones survive: "app\0--x\0\0" splits into "app", "--x"
  // and "".
  while (at < all.size()) {
    auto end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(at, end - at));
    at = end + 1;
  }
  // The first entry is the program's name, not an argument.
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace vrel::platform
