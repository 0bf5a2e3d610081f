// One call of the tool: a child in its own process group with three pipes, each served
// by a thread of its own that polls, so that no thread can hang on a pipe that a
// left-behind process keeps open: the call can always tell them to give up.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <thread>

#include "core/ai_names/ai_names_cli.hpp"

extern char** environ;

namespace lu::ai_names {

namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kPass{25};
constexpr int kPollMs = 25;

// What the three pipe threads share with the call.
struct PipeShared {
  std::atomic<bool> give_up{false};
  std::atomic<int> readers_left{2};
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Writes all of `input`, then closes the pipe so the tool sees its end. A tool that closed
// its input or has gone ends the writing quietly; SIGPIPE is held back on this thread so
// that such a write fails instead of ending the program, whatever its disposition.
void write_input(int fd, std::string_view input, PipeShared& shared) {
  sigset_t pipe_sig;
  sigemptyset(&pipe_sig);
  sigaddset(&pipe_sig, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_sig, nullptr);
  std::size_t done = 0;
  while (done < input.size() && !shared.give_up.load()) {
    ssize_t n = ::write(fd, input.data() + done, input.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      (void)::poll(&p, 1, kPollMs);  // a failed poll only means another pass
      continue;
    }
    break;
  }
  ::close(fd);
}

// Reads until the end of the stream, a failed read, or `limit` bytes; then closes its end.
void read_output(int fd, std::size_t limit, std::string& into, PipeShared& shared) {
  char buf[65536];
  while (into.size() < limit && !shared.give_up.load()) {
    std::size_t want = std::min(sizeof buf, limit - into.size());
    ssize_t n = ::read(fd, buf, want);
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd p{fd, POLLIN, 0};
      (void)::poll(&p, 1, kPollMs);
      continue;
    }
    break;
  }
  ::close(fd);
  shared.readers_left.fetch_sub(1);
}

struct Pipes {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  ~Pipes() {
    for (int* p : {in, out, err}) close_fd(p[0]), close_fd(p[1]);
  }
};

Result<pid_t> spawn_child(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd,
                          Pipes& pipes) {
  for (int* p : {pipes.in, pipes.out, pipes.err}) {
    if (::pipe2(p, O_CLOEXEC) != 0) return fail_errno(errno);
  }
  std::vector<std::string> parent_env;
  for (char** e = environ; e && *e; ++e) parent_env.emplace_back(*e);
  std::vector<std::string> env = child_environment(parent_env, program);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string prog = program.native();
  std::vector<std::string> argv_s{prog};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, pipes.in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, pipes.out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipes.err[1], 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // We ignore SIGPIPE; the tool gets the default back, no blocked signals, and a
  // process group of its own that a stop can end whole.
  sigset_t none, dflt;
  sigemptyset(&none);
  sigemptyset(&dflt);
  sigaddset(&dflt, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &dflt);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, prog.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail_errno(rc);
  close_fd(pipes.in[0]);
  close_fd(pipes.out[1]);
  close_fd(pipes.err[1]);
  for (int fd : {pipes.in[1], pipes.out[0], pipes.err[0]}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  return pid;
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);  // the group may be gone already: nothing to end then
}

// Waits for the child and answers its status.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

std::string seconds_text(std::chrono::nanoseconds t) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(t).count());
}

}  // namespace

std::expected<CliOutput, AiNamesError> run_cli(const fs::path& program, const std::vector<std::string>& args,
                                               const fs::path& cwd, std::string_view input,
                                               std::chrono::nanoseconds timeout, const std::atomic<bool>* stop) {
  Pipes pipes;
  auto spawned = spawn_child(program, args, cwd, pipes);
  if (!spawned) {
    const Error& e = spawned.error();
    bool missing = e.os_error == ENOENT || e.os_error == EACCES;
    return std::unexpected(AiNamesError{missing ? ErrorCode::cli_missing : ErrorCode::cli_failed, e.text});
  }
  const pid_t pid = *spawned;
  const auto start = std::chrono::steady_clock::now();
  auto shared = std::make_shared<PipeShared>();
  CliOutput result;
  std::string out, err;
  std::thread writer, out_reader, err_reader;
  // Each pipe end now belongs to its thread.
  int in_fd = std::exchange(pipes.in[1], -1), out_fd = std::exchange(pipes.out[0], -1),
      err_fd = std::exchange(pipes.err[0], -1);
  try {
    writer = std::thread([in_fd, input, shared] { write_input(in_fd, input, *shared); });
    in_fd = -1;
    out_reader = std::thread([out_fd, &out, shared] { read_output(out_fd, kMaxStdout, out, *shared); });
    out_fd = -1;
    err_reader = std::thread([err_fd, &err, shared] { read_output(err_fd, kMaxStderr, err, *shared); });
    err_fd = -1;
  } catch (const std::system_error& e) {
    // A pipe thread that cannot start: the call cannot be served, so it is ended whole.
    close_fd(in_fd), close_fd(out_fd), close_fd(err_fd);
    kill_group(pid);
    ::kill(pid, SIGKILL);
    (void)reap(pid);  // killed: its status says nothing
    shared->give_up = true;
    for (std::thread* t : {&writer, &out_reader, &err_reader}) {
      if (t->joinable()) t->join();
    }
    return std::unexpected(AiNamesError{ErrorCode::cli_failed, e.what()});
  }
  auto join_all = [&] {
    for (std::thread* t : {&writer, &out_reader, &err_reader}) t->join();
  };

  std::optional<AiNamesError> failure;
  for (;;) {
    // Asked without reaping: while the ended child is not reaped its id (and so its
    // group's) cannot be given to another process, so the group kill below can only
    // reach what the tool started.
    siginfo_t info{};
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) break;
    if (r < 0 && errno != EINTR) {
      failure = AiNamesError{ErrorCode::cli_failed, Error::from_errno(errno).text};
      break;
    }
    if (stop && stop->load()) {
      failure = AiNamesError{ErrorCode::cancelled, "cancelled"};
      break;
    }
    if (std::chrono::steady_clock::now() - start >= timeout) {
      failure = AiNamesError{ErrorCode::timeout, "no answer within " + seconds_text(timeout) + " s"};
      break;
    }
    std::this_thread::sleep_for(kPass);
  }
  // Whatever the tool started is ended with it, so no left-behind process keeps the
  // pipes, the slot and the call waiting.
  kill_group(pid);
  if (failure) ::kill(pid, SIGKILL);
  const int status = reap(pid);
  if (failure) {
    shared->give_up = true;
    join_all();
    return std::unexpected(*failure);
  }
  // The readers drain what is left in the pipes; a process that escaped the group and
  // holds them open is waited for no longer than the call's time allows.
  while (shared->readers_left.load() > 0) {
    if ((stop && stop->load()) || std::chrono::steady_clock::now() - start >= timeout) {
      shared->give_up = true;
      join_all();
      if (stop && stop->load()) return std::unexpected(AiNamesError{ErrorCode::cancelled, "cancelled"});
      return std::unexpected(AiNamesError{ErrorCode::timeout, "no answer within " + seconds_text(timeout) + " s"});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The tool has ended: nobody reads its input any more.
  shared->give_up = true;
  join_all();
  result.out = std::move(out);
  result.err = std::move(err);
  result.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace lu::ai_names
