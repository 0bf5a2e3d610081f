/*
 * Picks a clipboard program from the environment variables and runs it as a child process.
 * find_clipboard_tool gives the argument vector, and run_clipboard_tool opens the child's input,
 * starts it, waits, then reads back what it wrote to standard error. Both calls need the same PNG
 * path, because one tool gets it as an argument and the other on descriptor 0.
 */
#include "core/cards/sharecard_clipboard.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "core/base/text.hpp"

extern char** environ;

namespace lu::sharecard {
namespace {

namespace fs = std::filesystem;

// The program's path on PATH, as the shell would find it; none when absent.
std::optional<fs::path> on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view dirs(path);
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    // An empty entry means the current folder to a shell, but here it is passed over:
    // "/usr/bin::/bin" gives two folders to try.
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::optional<ClipboardTool> find_clipboard_tool(const fs::path& png) {
  if (env_set("WAYLAND_DISPLAY")) {
    if (auto wl = on_path("wl-copy")) return ClipboardTool{{wl->string(), "--type", "image/png"}, true};
  }
  if (env_set("DISPLAY")) {
    if (auto x = on_path("xclip"))
      return ClipboardTool{{x->string(), "-selection", "clipboard", "-t", "image/png", "-i", png.string()}, false};
  }
  return std::nullopt;
}

Result<ToolRun> run_clipboard_tool(const ClipboardTool& tool, const fs::path& png) {
  Fd input{::open(tool.file_on_stdin ? png.c_str() : "/dev/null", O_RDONLY | O_CLOEXEC)};
  if (input.fd < 0) return fail_errno(errno);
  Fd errors{memfd_create("clipboard-stderr", MFD_CLOEXEC)};
  if (errors.fd < 0) return fail_errno(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.fd, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errors.fd, 2);
  // Comes after the dup2 steps, which still need the original descriptors. From 3 up everything is
  // closed, so a process the tool leaves behind holds none of ours.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  // Blocked and ignored signals survive an exec, so the child gets an empty mask and default
  // handling whatever this thread has set.
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<char*> argv;
  for (const auto& a : tool.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    Error e = Error::from_errno(rc);
    e.text = "Cannot start " + tool.argv[0] + ": " + e.text;
    return fail(e);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail_errno(errno);
  }
  ToolRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::string text;
  char buf[4096];
  // The child wrote through the same open file and moved its offset, so pread names its own, from
  // 0. The cap is tested before each read: sixteen full reads of 4096 bytes reach 65536 and end
  // the loop.
  for (off_t at = 0; text.size() < 65536;) {
    ssize_t n = ::pread(errors.fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  std::string readable = lossy_utf8(text);
  run.error_text = std::string(text::trim_white_space(readable));
  return run;
}

}  // namespace lu::sharecard
