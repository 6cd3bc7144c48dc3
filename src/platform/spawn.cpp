/*
 * Prepares the argument vector, file actions and attributes for one posix_spawnp call, so the
 * child's descriptors, signals and process group are settled before its program runs. The caller
 * receives the pid and has to wait for the child itself.
 */
#include "platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace zv::platform::spawn {

std::expected<pid_t, int> start(const std::string& program, const std::vector<std::string>& args,
                                const Wiring& wiring) {
  std::vector<char*> argv;
  // Two more than the arguments: the program's name in front and the null pointer that ends the
  // vector.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they are added: stdout_fd has to be duplicated before the close
  // from 3 upwards takes it away.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (wiring.stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, wiring.stdout_fd, STDOUT_FILENO);
  if (wiring.quiet_stderr) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group: a terminal's Ctrl+C for us does not reach it, and a time-out can end
  // everything it started.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 means the child's own pid becomes the group id, so kill(-pid) reaches its whole group.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise be inherited across exec.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  pid_t pid = 0;
  char** env = wiring.environment ? wiring.environment : environ;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), env);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp returns the error number itself instead of setting errno.
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

}  // namespace zv::platform::spawn
