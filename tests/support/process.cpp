#include "support/process.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace lu::test {

namespace {

std::atomic<int> g_fail_left{0};
std::atomic<int> g_failed{0};

}  // namespace

int run_unprivileged(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

FailFolderSyncs::FailFolderSyncs(int count) {
  g_failed = 0;
  g_fail_left = count;
}

FailFolderSyncs::~FailFolderSyncs() { g_fail_left = 0; }

int FailFolderSyncs::failed() const { return g_failed.load(); }

}  // namespace lu::test

// The engine's fsync calls land here (the executable's definition wins over the C
// library's); everything not armed goes on to the real call.
extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fsync"));
  if (lu::test::g_fail_left.load() > 0) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && lu::test::g_fail_left.fetch_sub(1) > 0) {
      lu::test::g_failed.fetch_add(1);
      errno = EIO;
      return -1;
    }
  }
  return real(fd);
}
