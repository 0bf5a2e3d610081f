/*
 * Checks a web address or path, then starts xdg-open on it as a separate process. Both open
 * functions validate first and go through spawn_detached, which returns as soon as the child has
 * started. Success therefore says nothing about whether the target opened.
 */
#include "shell/opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace lu::shell {

bool is_web_address(std::string_view url) {
  for (char c : url) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
    // addresses would be refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return false;
  }
  auto starts = [&](std::string_view p) {
    if (url.size() <= p.size()) return false;
    for (size_t i = 0; i < p.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != p[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

std::expected<void, std::string> spawn_detached(const std::string& program, const std::string& target) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  sigset_t none, dflt;
  sigemptyset(&none);
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGPIPE);  // the shell ignores SIGPIPE; the child gets the default back
  // A child inherits the calling thread's blocked signals; the empty mask unblocks them.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // "--" would be passed on to the browser by some openers; a target that starts with
  // "-" is made unambiguous by the callers (absolute paths and http addresses only).
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself, so rc is used and not errno.
  if (rc != 0) return std::unexpected("Cannot start " + program + ": " + std::strerror(rc));
  // Without waitpid the ended child would stay a zombie. The pid is captured by value because this
  // function returns before the thread ends.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

std::expected<void, std::string> open_url(std::string_view url) {
  if (!is_web_address(url)) return std::unexpected(std::string("not_web_address"));
  return spawn_detached("xdg-open", std::string(url));
}

std::expected<void, std::string> open_path(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::unexpected(std::string("not_absolute"));
  return spawn_detached("xdg-open", path);
}

}  // namespace lu::shell
