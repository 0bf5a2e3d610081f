/*
 * Turns failures into PANIC entries along two paths. Exceptions caught by run_guarded or found by
 * on_terminate are described in a PanicInfo and go with a backtrace to panic_hook, which writes to
 * the registered log and then to standard error. Fatal signals go to on_fatal_signal, which
 * formats into fixed buffers on the stack and writes with plain system calls. The two paths share
 * g_fatal_logged, so the abort that follows a logged terminate adds no second entry. Until
 * set_panic_log has been called, both reach standard error only.
 */
#include "core/base/diag_panic.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <typeinfo>

namespace lu::diag {

namespace {

constexpr int kMaxFrames = 64;

// The thread's name as set by set_thread_name, in a fixed buffer the signal handler can read.
thread_local char t_name[64] = {};

// On Linux the main thread's id equals the process id. Both calls are plain system calls, so the
// signal handler can use this too.
bool on_main_thread() { return ::syscall(SYS_gettid) == ::getpid(); }

// Source files are named from the project's folder (core/guard.cpp), not the build
// machine's path: this file's own name tells where the project's folder is.
std::string project_relative(std::string_view file) {
  constexpr std::string_view self = __FILE__, tail = "core/base/diag_panic.cpp";
  static_assert(self.ends_with(tail));
  // With this file at /build/x/core/base/diag_panic.cpp the root is /build/x/, and
  // /build/x/core/guard.cpp becomes core/guard.cpp. A file outside the root keeps its full path.
  // The static_assert stops the build if this file moves and the tail is not updated.
  constexpr std::string_view root = self.substr(0, self.size() - tail.size());
  if (file.starts_with(root)) file.remove_prefix(root.size());
  return std::string(file);
}

std::string demangle(const char* name) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter. A name it cannot
  // read is returned as it came.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
}

std::string hex(std::uintptr_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%zx", static_cast<size_t>(v));
  return buf;
}

std::string frame_text(int index, void* addr) {
  std::string line = std::string(index < 10 ? "   " : "  ") + std::to_string(index) + ": ";
  Dl_info info {};
  auto a = reinterpret_cast<std::uintptr_t>(addr);
  if (::dladdr(addr, &info) == 0) return line + hex(a);
  // dladdr can know the module but no symbol for an address; the line then shows the bare address
  // before the module.
  line += info.dli_sname ? demangle(info.dli_sname) + "+" + hex(a - reinterpret_cast<std::uintptr_t>(info.dli_saddr))
                         : hex(a);
  if (info.dli_fname) {
    std::string_view module = info.dli_fname;
    module = module.substr(module.rfind('/') == std::string_view::npos ? 0 : module.rfind('/') + 1);
    // The offset from the module's base stays the same wherever the module was loaded, so it can
    // be matched to symbols later.
    line += " [" + std::string(module) + "+" + hex(a - reinterpret_cast<std::uintptr_t>(info.dli_fbase)) + "]";
  }
  return line;
}

// Message of a caught exception: its type and text.
std::string exception_message(const std::exception& e) {
  return demangle(typeid(e).name()) + ": " + e.what();
}

// ---- the fatal path: no locks, no allocation ----------------------------------------

std::atomic<bool> g_fatal_logged{false};

// The panic log, given at start-up. Plain atomic pointers: the signal handler reads them.
using WriteLines = void (*)(std::string_view, std::span<const std::string>);
using PathForSignals = const char* (*)();
std::atomic<WriteLines> g_write_lines{nullptr};
std::atomic<PathForSignals> g_path_for_signals{nullptr};
// An atomic that is not lock-free may hide a lock, which the signal handler could wait on forever
// if it interrupted the holder.
static_assert(std::atomic<WriteLines>::is_always_lock_free && std::atomic<PathForSignals>::is_always_lock_free);

std::terminate_handler g_previous_terminate = nullptr;

// Text for the signal path. What does not fit is dropped, never written past the end. A full
// backtrace is at most 64 lines of 25 characters, 1600 bytes, so it fits beside the heading.
struct Buf {
  char data[8192];
  size_t len = 0;
  void add(const char* s) {
    while (*s && len < sizeof data) data[len++] = *s++;
  }
  void add_num(std::uint64_t v, int base = 10, int width = 0) {
    char tmp[24];
    int n = 0;
    // Digits come out lowest first and are copied in reverse; do-while lets 0 print as "0". With
    // width 2, 7 is stored as '7', '0' and printed as "07".
    do {
      tmp[n++] = "0123456789abcdef"[v % base];
      v /= base;
    } while (v && n < 24);
    while (n < width && n < 24) tmp[n++] = '0';
    while (n > 0 && len < sizeof data) data[len++] = tmp[--n];
  }
};

// UTC civil date of a day count since 1970 (Howard Hinnant's algorithm; no library call).
void add_time(Buf& b) {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::int64_t secs = ts.tv_sec < 0 ? 0 : ts.tv_sec;
  // Days are shifted to count from 1 March of year 0, so a leap day falls at the end of its year,
  // and January and February need one added to y. Day 59 of 1970 gives z = 719527, era 4, yoe 370,
  // doy 0 and so 1970-03-01.
  std::int64_t z = secs / 86400 + 719468, rem = secs % 86400;
  std::int64_t era = z / 146097, doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9, y = yoe + era * 400 + (m <= 2);
  b.add_num(y, 10, 4), b.add("-"), b.add_num(m, 10, 2), b.add("-"), b.add_num(d, 10, 2), b.add("T");
  b.add_num(rem / 3600, 10, 2), b.add(":"), b.add_num(rem / 60 % 60, 10, 2), b.add(":"), b.add_num(rem % 60, 10, 2);
  b.add("Z");
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    default: return "signal";
  }
}

void write_fd(int fd, const Buf& b) {
  size_t done = 0;
  while (done < b.len) {
    // write may take only part of the text, so the loop goes on from where it stopped. An
    // interrupted call is repeated; any other failure ends the attempt, as there is nowhere left
    // to report it.
    ssize_t n = ::write(fd, b.data + done, b.len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void on_fatal_signal(int sig) {
  int saved = errno;
  // The exchange lets only the first fatal signal in the process write; one arriving on another
  // thread meanwhile skips straight to the raise.
  if (!g_fatal_logged.exchange(true)) {
    Buf text;
    text.add("thread '");
    text.add(on_main_thread() ? "main" : t_name[0] ? t_name : "unnamed");
    text.add("' panicked at <unknown>:0:0:\nfatal signal ");
    text.add_num(static_cast<std::uint64_t>(sig));
    text.add(" (");
    text.add(signal_name(sig));
    text.add(")\n");
    void* frames[kMaxFrames];
    // Frames stay raw addresses here, because naming them as frame_text does would allocate.
    int n = ::backtrace(frames, kMaxFrames);
    for (int i = 0; i < n; ++i) {
      text.add(i < 10 ? "   " : "  "), text.add_num(static_cast<std::uint64_t>(i)), text.add(": 0x");
      text.add_num(reinterpret_cast<std::uintptr_t>(frames[i]), 16), text.add("\n");
    }
    write_fd(STDERR_FILENO, text);
    PathForSignals path_of = g_path_for_signals.load();
    const char* path = path_of ? path_of() : "";
    if (path[0]) {
      // The file is opened anew instead of going through the log's writer, which may lock.
      // O_APPEND puts the entry after whatever the file already holds.
      int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
      if (fd >= 0) {
        Buf entry;
        add_time(entry);
        entry.add(" PANIC ");
        write_fd(fd, entry);
        write_fd(fd, text);
        ::fsync(fd);
        ::close(fd);
      }
    }
  }
  errno = saved;
  // The handler was reset to the default on entry: the signal, raised again or repeated
  // by the faulting instruction, now ends the process as it would have.
  ::raise(sig);
}

void on_terminate() {
  if (!g_fatal_logged.load()) {
    PanicInfo info;
    info.message = "terminate called without an active exception";
    // Rethrowing is how the handler learns the type of the exception in flight. A Panic keeps its
    // own place and message; without an exception the default message above stands.
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const Panic& p) {
        info = p.info();
      } catch (const std::exception& e) {
        info.message = "terminate called after throwing " + exception_message(e);
      } catch (...) {
        info.message = "terminate called after throwing a non-standard exception";
      }
    }
    panic_hook(info, capture_backtrace(1));
    // Set only after the hook, so a crash inside the hook is still reported by the signal handler,
    // while the SIGABRT from the abort below is not logged again.
    g_fatal_logged.store(true);
  }
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// An alternate stack for the calling thread, so a stack overflow can still be reported.
class AltStack {
 public:
  AltStack() : mem_(static_cast<char*>(std::malloc(kSize))) {
    if (!mem_) return;
    stack_t st {};
    st.ss_sp = mem_;
    st.ss_size = kSize;
    if (::sigaltstack(&st, nullptr) != 0) {
      std::free(mem_);
      mem_ = nullptr;
    }
  }
  ~AltStack() {
    if (!mem_) return;
    // The stack must be switched off before its memory is freed, or a later signal on this thread
    // would run on freed memory.
    stack_t st {};
    st.ss_flags = SS_DISABLE;
    ::sigaltstack(&st, nullptr);
    std::free(mem_);
  }
  AltStack(const AltStack&) = delete;
  AltStack& operator=(const AltStack&) = delete;

 private:
  // The signal handler's two Buf objects and its frame array take about 17,000 bytes of this,
  // leaving room for the calls it makes.
  static constexpr size_t kSize = 64 * 1024;
  char* mem_;
};

Result<std::thread> start_thread(std::optional<std::string> name, std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)] {
      if (name) set_thread_name(*name);
      // An alternate stack belongs to the thread that sets it, so it is created inside the new
      // thread and outlives the guarded body. If it cannot be set up, the thread runs without one.
      AltStack alt;
      run_guarded(body);
    });
  } catch (const std::system_error& e) {
    return fail_errno(e.code().value());
  }
}

}  // namespace

PanicInfo panic_info(std::optional<std::string> message, std::source_location where) {
  return {project_relative(where.file_name()), where.line(), where.column(), std::move(message)};
}

// The skip of 2 leaves out this constructor and panic(), so the trace starts at the code that
// raised the panic.
Panic::Panic(std::string message, std::source_location where)
    : info_(panic_info(std::move(message), where)), backtrace_(capture_backtrace(2)) {}

void panic(std::string message, std::source_location where) { throw Panic(std::move(message), where); }

void set_thread_name(std::string_view name) {
  size_t n = std::min(name.size(), sizeof t_name - 1);
  std::memcpy(t_name, name.data(), n);
  t_name[n] = '\0';
  // Linux refuses a thread name longer than 15 bytes outright, so it is cut first; t_name keeps up
  // to 63 bytes for the log.
  std::string sys(name.substr(0, 15));
  ::pthread_setname_np(::pthread_self(), sys.c_str());
}

std::string thread_name() {
  if (on_main_thread()) return "main";
  return t_name[0] ? std::string(t_name) : "unnamed";
}

std::vector<std::string> capture_backtrace(int skip) {
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  std::vector<std::string> out;
  // frames[0] is this function itself, hence skip + 1. Numbering restarts at 0: with skip 1 and 5
  // frames, frames 2 to 4 are printed as 0 to 2.
  for (int i = skip + 1; i < n; ++i) out.push_back(frame_text(i - skip - 1, frames[i]));
  return out;
}

std::string panic_text(const PanicInfo& info) {
  std::string text = "panicked at " + info.file + ":" + std::to_string(info.line) + ":" + std::to_string(info.column);
  if (info.message) text += ":\n" + *info.message;
  return text;
}

void set_panic_log(PanicLog log) {
  // The two stores need not happen together: panic_hook reads only the first pointer and the
  // signal handler only the second.
  g_write_lines.store(log.write_lines);
  g_path_for_signals.store(log.path_for_signals);
}

void panic_hook(const PanicInfo& info, const std::vector<std::string>& backtrace) {
  std::string head = "thread '" + thread_name() + "' " + panic_text(info);
  std::vector<std::string> lines;
  size_t nl = head.find('\n');
  lines.push_back(head.substr(0, nl));
  // The message goes in as one element, even when it has line breaks of its own. Without a
  // message, head has no line break and the first element holds it whole.
  if (nl != std::string::npos) lines.push_back(head.substr(nl + 1));
  lines.insert(lines.end(), backtrace.begin(), backtrace.end());
  if (WriteLines write_lines = g_write_lines.load()) write_lines("PANIC", lines);
  // What an unhandled failure prints by default, after the log has its entry.
  std::string err = head + "\n";
  (void)!::write(STDERR_FILENO, err.data(), err.size());
}

bool run_guarded(const std::function<void()>& body) noexcept {
  try {
    body();
    return true;
  } catch (const Panic& p) {
    panic_hook(p.info(), p.backtrace());
  } catch (const std::exception& e) {
    // The stack is already unwound to this function, so the trace shows who ran the body, not
    // where the exception was thrown, and the location stays "<unknown>".
    panic_hook(PanicInfo{.message = exception_message(e)}, capture_backtrace(1));
  } catch (...) {
    panic_hook(PanicInfo{}, capture_backtrace(1));
  }
  return false;
}

Result<std::thread> spawn_named(std::string name, std::function<void()> body) {
  return start_thread(std::move(name), std::move(body));
}

Result<std::thread> spawn_worker(std::function<void()> body) { return start_thread(std::nullopt, std::move(body)); }

void install_panic_handlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    set_thread_name("main");
    void* warm[2];
    ::backtrace(warm, 2);  // loads the unwinder now, so the signal path never has to
    // Static, so the main thread's alternate stack lasts until the process exits.
    static AltStack main_alt;
    g_previous_terminate = std::set_terminate(on_terminate);
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    // SA_RESETHAND restores the default action on entry, so the raise at the handler's end kills
    // the process instead of calling the handler again. SA_ONSTACK moves the handler to the
    // alternate stack, without which a stack overflow would leave it no room to run.
    sa.sa_flags = SA_RESETHAND | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS}) ::sigaction(sig, &sa, nullptr);
  });
}

std::optional<std::string> os_release_version(std::string_view text) {
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("VERSION_ID=")) continue;
    std::string v = line.substr(11);
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    // Trailing spaces and carriage returns are gone by now, so the closing quote is last: "12.3"
    // in quotes becomes 12.3. The size test keeps a lone quote from matching itself.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    // The first VERSION_ID line decides; when it is empty, later lines are not tried.
    if (v.empty()) return std::nullopt;
    return lossy_utf8(v);
  }
  return std::nullopt;
}

std::string system_version() {
  std::ifstream f("/etc/os-release");
  std::stringstream s;
  // A file that cannot be opened leaves the text empty, which has no VERSION_ID and so leads on to
  // uname.
  s << f.rdbuf();
  if (auto v = os_release_version(s.str())) return *v;
  struct utsname u {};
  if (::uname(&u) != 0) return "";
  return lossy_utf8(u.release);
}

std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#else
  return "unknown";
#endif
}

std::string startup_line(std::string_view app_version, std::string_view system_version) {
  return "Lumbra " + std::string(app_version) + " started on linux " + std::string(system_version) + " (" +
         std::string(build_architecture()) + ")";
}

}  // namespace lu::diag
