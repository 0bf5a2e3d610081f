/*
 * Provokes panics, failed assertions, escaped exceptions and fatal signals, then reads the log
 * file back to check the entry each one leaves. Failures that a guarded thread or call survives
 * are tested in this process, while those that end the process run in a forked child whose log the
 * parent reads afterwards. The log sink is shared state, so it is reset and pointed at the test's
 * own folder before anything is provoked. The remaining tests cover thread names, lock poisoning
 * and the startup line.
 */
#include "core/base/diag_panic.hpp"

#include <gtest/gtest.h>

#include <thread>

#include <chrono>

#include <atomic>

#include <signal.h>

#include <regex>
#include <sstream>
#include <stdexcept>

#include "core/store/diagnostics_log.hpp"
#include "support/tempdir.hpp"

namespace lu::diag {
namespace {

namespace fs = std::filesystem;
using lu::test::read_file;
using lu::test::TempDir;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Index of the first line holding `needle`, or -1.
int find_line(const std::vector<std::string>& lines, const std::string& needle) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(needle) != std::string::npos) return static_cast<int>(i);
  return -1;
}

// Points the log at a fresh folder for each test and detaches it again before that folder is
// removed.
class DiagPanic : public ::testing::Test {
 protected:
  void SetUp() override {
    diagnostics::testing::reset_sink();
    ASSERT_TRUE(diagnostics::set_sink(tmp.path(), std::nullopt));
  }
  void TearDown() override { diagnostics::testing::reset_sink(); }
  std::vector<std::string> log_lines() const { return lines_of(read_file(tmp / "lumbra.log")); }
  TempDir tmp;
};

TEST_F(DiagPanic, ThePanicEntryNamesTheThreadLocationAndMessage) {
  int line = 0;
  auto t = spawn_named("scan", [&] {
    // The expected line number is taken one line ahead of the panic, so these two statements must
    // stay adjacent.
    line = __LINE__ + 1;
    panic("index out of range");
  });
  ASSERT_TRUE(t);
  t->join();
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 3u);
  // The first group captures the line number; the column may be any number.
  const std::regex head(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ PANIC thread 'scan' panicked at tests/core/base/diag_panic_test\.cpp:(\d+):\d+:$)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, head)) << lines[0];
  EXPECT_EQ(std::stoi(m[1]), line);
  EXPECT_EQ(lines[1], "index out of range");
  EXPECT_TRUE(std::regex_search(lines[2], std::regex(R"(^ +0: )"))) << "backtrace follows: " << lines[2];
}

TEST_F(DiagPanic, AFailedAssertionPanicsWithItsConditionAndPlace) {
  int line = 0;
  int count = -1;
  auto t = spawn_named("scan", [&] {
    // The condition is -1 + 1 >= 0, so execution goes on to the next statement.
    LU_ASSERT(count + 1 >= 0);  // holds: nothing happens
    line = __LINE__ + 1;
    LU_ASSERT(count >= 0);
    count = 7;  // never reached
  });
  ASSERT_TRUE(t);
  t->join();
  EXPECT_EQ(count, -1);
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  // Column 5 is where the macro starts after four spaces of indentation; reindenting the lambda
  // body changes it.
  EXPECT_TRUE(lines[0].ends_with("tests/core/base/diag_panic_test.cpp:" + std::to_string(line) + ":5:")) << lines[0];
  EXPECT_EQ(lines[1], "assertion failed: count >= 0");
}

TEST_F(DiagPanic, UnnamedWorkersMainAndForeignExceptions) {
  auto w = spawn_worker([] { throw std::runtime_error("disk gone"); });
  ASSERT_TRUE(w);
  w->join();
  // An int carries no message, unlike the runtime_error above, whose entry gets a second line with
  // type and text.
  EXPECT_FALSE(run_guarded([] { throw 42; }));
  EXPECT_TRUE(run_guarded([] {}));
  auto lines = log_lines();
  int worker = find_line(lines, "PANIC thread 'unnamed' panicked at <unknown>:0:0:");
  ASSERT_GE(worker, 0) << read_file(tmp / "lumbra.log");
  EXPECT_EQ(lines[worker + 1], "std::runtime_error: disk gone");
  // Searched without a closing colon, because the head line ends with one only when a message
  // follows.
  int main = find_line(lines, "PANIC thread 'main' panicked at <unknown>:0:0");
  ASSERT_GE(main, 0);
  EXPECT_EQ(lines[main].back(), '0') << "a panic without a text has no message line";
  EXPECT_TRUE(std::regex_search(lines[main + 1], std::regex(R"(^ +0: )"))) << lines[main + 1];
  EXPECT_EQ(find_line(lines, "PANIC thread"), worker) << "one entry per panic";
}

TEST_F(DiagPanic, PanicTextsAreScrubbedLikeEveryLogLine) {
  // The fixture's sink was set without a home folder, so it is replaced by one that knows which
  // prefix to shorten.
  diagnostics::testing::reset_sink();
  ASSERT_TRUE(diagnostics::set_sink(tmp.path(), std::string("/home/ann")));
  run_guarded([] { panic("cannot read /home/ann/Photos/IMG_1.JPG\nsecond"); });
  auto lines = log_lines();
  ASSERT_GE(lines.size(), 2u);
  // The home folder becomes `~`, the folders below it an ellipsis and the file name a star with
  // its extension in lower case. The line break is written as a backslash and an n, so the message
  // stays on one log line.
  EXPECT_EQ(lines[1], "cannot read ~/\u2026/*.jpg\\nsecond");
}

// Each thread writes its own string, and the strings are read only after the joins, so no lock is
// needed.
TEST(Diag, ThreadNames) {
  EXPECT_EQ(thread_name(), "main");
  std::string seen_named, seen_plain, seen_worker;
  auto a = spawn_named("thumb-0", [&] { seen_named = thread_name(); });
  auto b = spawn_worker([&] { seen_worker = thread_name(); });
  std::thread c([&] { seen_plain = thread_name(); });
  a->join();
  b->join();
  c.join();
  EXPECT_EQ(seen_named, "thumb-0");
  EXPECT_EQ(seen_worker, "unnamed");
  EXPECT_EQ(seen_plain, "unnamed");
}

// A guard destroyed while an exception unwinds the stack marks the value as poisoned. The lock is
// still released, and the value keeps what was written before the panic, here 2.
TEST(Diag, PoisonableIsPoisonedOnlyByUnwinding) {
  Poisonable<int> slot(0);
  {
    auto g = slot.lock();
    EXPECT_FALSE(g.poisoned());
    *g = 1;
  }
  EXPECT_FALSE(slot.is_poisoned());
  EXPECT_FALSE(run_guarded([&] {
    auto g = slot.lock();
    *g = 2;
    panic("failed inside");
  }));
  EXPECT_TRUE(slot.is_poisoned());
  auto g = slot.lock();
  EXPECT_TRUE(g.poisoned());
  EXPECT_EQ(*g, 2);
  g.unlock();
  // An exception caught inside the guard's scope does not poison it.
  Poisonable<std::vector<int>> list;
  {
    // The guard outlives the try block, so it is destroyed in normal flow after the exception has
    // been handled.
    auto h = list.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
      h->push_back(1);
    }
  }
  EXPECT_FALSE(list.is_poisoned());
}

// A wait with a limit (the clean exit's) gives up while another thread holds the lock,
// and takes it, with its poison mark, once it is free.
TEST(Diag, PoisonableLockWithALimit) {
  Poisonable<int> slot(0);
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    auto g = slot.lock();
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  // The holder has reported that it owns the lock and keeps it until `release` is set, so this
  // attempt must time out.
  EXPECT_FALSE(slot.try_lock_for(std::chrono::milliseconds(10)).has_value());
  release = true;
  holder.join();
  auto g = slot.try_lock_for(std::chrono::minutes(1));
  ASSERT_TRUE(g.has_value());
  EXPECT_FALSE(g->poisoned());
  **g = 3;
  // Gives the lock up; otherwise the next attempt, made from this same thread, would wait for its
  // own guard.
  g.reset();
  EXPECT_FALSE(run_guarded([&] {
    auto h = slot.try_lock_for(std::chrono::minutes(1));
    panic("failed inside");
  }));
  auto again = slot.try_lock_for(std::chrono::minutes(1));
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->poisoned());
  EXPECT_EQ(**again, 3);
}

// Version values are accepted bare or in either kind of quotes, and a trailing carriage return is
// dropped. An empty value counts as no version, just like an absent key.
TEST(Diag, SystemVersionAndStartupLine) {
  struct Case { std::string text; std::optional<std::string> version; };
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
      {"VERSION_ID=22.04\r\n", "22.04"},
      {"VERSION_ID='39'\n", "39"},
      {"VERSION_ID=\"\"\n", std::nullopt},
      {"NAME=Arch Linux\nBUILD_ID=rolling\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_version(c.text), c.version) << c.text;
  // The value depends on the machine, so only its form is checked: not empty and on a single line.
  std::string v = system_version();
  EXPECT_FALSE(v.empty());
  EXPECT_EQ(v.find('\n'), std::string::npos);
  EXPECT_EQ(startup_line("0.9.1", "12"), "Lumbra 0.9.1 started on linux 12 (x86_64)");
}

// The fatal paths end the process, so they run in a forked child that shares this test's folder.
class DiagFatal : public ::testing::Test {
 protected:
  // The fast style forks without running the test binary again, so the child writes to the very
  // folder the parent reads. The threadsafe style would re-execute the test and build a second
  // fixture there.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "fast"); }
  // Call only inside the death-test statement: the new sink and the panic handlers then exist in
  // the child alone.
  void prepare_child() const {
    diagnostics::testing::reset_sink();
    diagnostics::set_sink(tmp.path(), std::nullopt);
    install_panic_handlers();
  }
  std::vector<std::string> panic_lines() const {
    std::vector<std::string> out;
    for (const auto& l : lines_of(read_file(tmp / "lumbra.log")))
      if (l.find(" PANIC ") != std::string::npos) out.push_back(l);
    return out;
  }
  TempDir tmp;
};

// `raise` delivers the signal to the calling thread, which is how the entry can carry that
// thread's name. The process must still die from SIGSEGV after the entry is written.
TEST_F(DiagFatal, AFatalSignalWritesOnePanicEntryNamingTheThread) {
  EXPECT_EXIT(
      {
        prepare_child();
        auto t = spawn_named("analysis", [] { ::raise(SIGSEGV); });
        t->join();
      },
      ::testing::KilledBySignal(SIGSEGV), "thread 'analysis' panicked");
  auto lines = lines_of(read_file(tmp / "lumbra.log"));
  auto panics = panic_lines();
  ASSERT_EQ(panics.size(), 1u) << read_file(tmp / "lumbra.log");
  EXPECT_NE(panics[0].find("PANIC thread 'analysis' panicked at <unknown>:0:0:"), std::string::npos);
  EXPECT_NE(find_line(lines, "fatal signal 11 (SIGSEGV)"), -1);
}

// An exception that leaves a plain std::thread calls std::terminate. The process then ends through
// SIGABRT, and that signal must not add a second entry.
TEST_F(DiagFatal, TerminateWritesOneEntryWithTheException) {
  EXPECT_EXIT(
      {
        prepare_child();
        std::thread([] { throw std::logic_error("escaped"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "terminate called after throwing std::logic_error: escaped");
  auto panics = panic_lines();
  ASSERT_EQ(panics.size(), 1u) << read_file(tmp / "lumbra.log");
  EXPECT_NE(panics[0].find("PANIC thread 'unnamed' panicked at <unknown>:0:0:"), std::string::npos);
}

}  // namespace
}  // namespace lu::diag
