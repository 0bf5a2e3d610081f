// Panics and the system version. A panic is a failure the code does not handle: an
// exception that leaves a thread or command body, std::terminate, or a fatal signal.
// Each one leaves one PANIC entry in the log naming the thread ("main", its own name, or
// "unnamed"), the location and message, and a backtrace. Thread and command bodies run
// inside run_guarded, which ends only that body; locks it held through Poisonable are
// marked poisoned. The signal path takes no lock and allocates nothing. Never throws.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/error.hpp"

namespace lu::diag {

// What a panic carries: where it was raised and, when it has one, its text.
struct PanicInfo {
  std::string file = "<unknown>";
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::optional<std::string> message;
};

// What a panic raised here carries: the caller's place, its file named from the project's
// folder ("src/lib.cpp", never the build machine's path, which the log would scrub away).
PanicInfo panic_info(std::optional<std::string> message,
                     std::source_location where = std::source_location::current());

// The exception raised by panic(): location and a backtrace taken where it was raised.
class Panic : public std::exception {
 public:
  Panic(std::string message, std::source_location where);
  const char* what() const noexcept override { return info_.message ? info_.message->c_str() : "panic"; }
  const PanicInfo& info() const { return info_; }
  const std::vector<std::string>& backtrace() const { return backtrace_; }

 private:
  PanicInfo info_;
  std::vector<std::string> backtrace_;
};

// Raises a panic: for states correct code never reaches. Ends the guarded body.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

// Always on, in every build: for what correct code never does (a slot emptied twice, a
// count below zero). A failed check raises a panic naming the condition and its place.
#define LU_ASSERT(cond) ((cond) ? void(0) : ::lu::diag::panic("assertion failed: " #cond))

// Names the calling thread for panics (and for the system, truncated to 15 bytes).
void set_thread_name(std::string_view name);
// "main" on the main thread, the name set by set_thread_name, else "unnamed".
std::string thread_name();

// The calling thread's stack, one text line per frame ("   N: symbol+0xoff [module+0xoff]").
std::vector<std::string> capture_backtrace(int skip = 0);

// "panicked at <file>:<line>:<column>" and, with a message, ":\n<message>".
std::string panic_text(const PanicInfo& info);

// Where panics are logged besides standard error. The application's log
// (core/store/diagnostics_log) comes after this folder, so it hands itself over here
// when its sink is set at start-up; until then a panic reaches standard error only, as
// the log itself drops every entry before its sink is set.
struct PanicLog {
  // Writes one entry over several lines: the level, then the lines. May lock and allocate.
  void (*write_lines)(std::string_view level, std::span<const std::string> lines) = nullptr;
  // The log file's path, NUL-terminated, "" when there is none. Called by the fatal-signal
  // handler: it takes no lock and allocates nothing, and the text stays valid.
  const char* (*path_for_signals)() = nullptr;
};
// Sets where panics are logged; a later call replaces it. Any thread.
void set_panic_log(PanicLog log);

// The panic hook: writes one PANIC entry (first line "thread '<name>' panicked at
// <file>:<line>:<column>:", then the message and the backtrace lines) through the panic
// log, then the standard message on standard error. Any thread.
void panic_hook(const PanicInfo& info, const std::vector<std::string>& backtrace);

// Runs a thread or command body, catching every exception: a Panic, a std::exception
// (its type and text become the message) or anything else (no message) goes through
// panic_hook. Answers true when the body returned normally.
bool run_guarded(const std::function<void()>& body) noexcept;

// Starts a thread named `name` whose body runs under run_guarded (with an alternate
// signal stack so a stack overflow can still be reported). The thread is returned
// joinable; detach it for a job. The system's refusal to start it is the error.
Result<std::thread> spawn_named(std::string name, std::function<void()> body);
// The same for a worker without a name: its panics name the thread "unnamed".
Result<std::thread> spawn_worker(std::function<void()> body);

// Installs, once per process, the std::terminate handler and the handlers of fatal
// signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS), each writing one PANIC
// entry before the process ends as it would have; names the calling thread "main".
// Call early on the main thread.
void install_panic_handlers();

// The system's version for the start-up line and the report: VERSION_ID of
// /etc/os-release (quotes removed), else the kernel release of uname; no child process.
std::string system_version();
// VERSION_ID from the text of an os-release file; absent when missing or empty.
std::optional<std::string> os_release_version(std::string_view text);
// The processor architecture the program was built for ("x86_64", "aarch64", else
// "unknown"), as the start-up line and the diagnostics report show it.
std::string_view build_architecture();
// "Lumbra <app version> started on linux <system version> (<architecture>)".
std::string startup_line(std::string_view app_version, std::string_view system_version);

// A value behind a mutex that is poisoned when a guard is released while an exception
// unwinds the stack (the holder failed inside). The mark stays; every later guard sees
// it through poisoned(), and each user decides what a poisoned value means.
template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(Guard&&) = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { unlock(); }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // Whether the lock was already poisoned when this guard took it.
    bool poisoned() const { return poisoned_; }
    // Releases early; poisons when called during unwinding.
    void unlock() {
      if (!lock_.owns_lock()) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      lock_.unlock();
    }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable* owner)
        : owner_(owner), lock_(owner->mu_), exceptions_(std::uncaught_exceptions()),
          poisoned_(owner->poisoned_.load()) {}
    Guard(Poisonable* owner, std::chrono::milliseconds wait)
        : owner_(owner), lock_(owner->mu_, wait), exceptions_(std::uncaught_exceptions()),
          poisoned_(owner->poisoned_.load()) {}
    Poisonable* owner_;
    std::unique_lock<std::timed_mutex> lock_;
    int exceptions_;
    bool poisoned_;
  };

  template <class... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // Blocks until the lock is free; the guard tells whether it is poisoned.
  Guard lock() { return Guard(this); }
  // The same, waiting at most `wait`; none when the lock stayed taken.
  std::optional<Guard> try_lock_for(std::chrono::milliseconds wait) {
    Guard g(this, wait);
    if (!g.lock_.owns_lock()) return std::nullopt;
    return std::optional<Guard>(std::move(g));
  }
  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::timed_mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace lu::diag
