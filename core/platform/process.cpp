/*
 * Starts a helper as a child process with posix_spawnp and collects its exit code in a second,
 * blocking call. The pid answered by the first is the only link between the two. Under the default
 * SIGCHLD handling an ended child stays a zombie until that wait takes its status.
 */
#include "core/platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace lu::platform {

Result<pid_t> spawn_quiet(const std::vector<std::string>& argv) {
  if (argv.empty()) return fail(Error::invalid_input("Cannot start a program without a name"));
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The application ignores SIGPIPE; the child gets the default back, and no mask.
  sigset_t none, dflt;
  sigemptyset(&none);
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the spawn call; the closing null ends the
  // vector.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp answers the error number itself, so rc is read here, not errno.
  if (rc != 0) {
    Error e = Error::from_errno(rc);
    e.text = "Cannot start " + argv[0] + ": " + e.text;
    return fail(std::move(e));
  }
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // Exit codes lie in 0 to 255, so -1 cannot be mistaken for one.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lu::platform
