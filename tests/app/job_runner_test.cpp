// The job runner: the slot is empty before the final event on every way out (answer,
// error, stop, panic, a thread that cannot start), the progress throttle and the ticker.
#include "src/commands/job_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/app_fixture.hpp"
#include "core/analysis/analysis_summary.hpp"
#include "core/scan/scan_totals.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/diagnostics_log.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/review.hpp"
#include "src/records/scan.hpp"

namespace lu::app::commands {
namespace {

using test::AppFixture;
using namespace std::chrono_literals;

// Records, with every event, whether the analysis slot was filled when it was sent.
class WatchingHost : public test::FakeHost {
 public:
  // The slot is sampled before the event is passed on, so entry i of running_ belongs to event i,
  // and whoever sees an event in events() can already read its entry. The mutex is needed because
  // a launched job emits from its own thread while the test reads.
  void emit(std::string_view event, const Json& payload) override {
    auto state = states().get<AppState>();
    {
      std::lock_guard lock(mu_);
      running_.push_back(state && is_running(*state, JobKind::analysis));
    }
    FakeHost::emit(event, payload);
  }
  std::vector<bool> running() {
    std::lock_guard lock(mu_);
    return running_;
  }

 private:
  std::mutex mu_;
  std::vector<bool> running_;
};

// The watching host is given the same state object as the fixture. Without that, emit would find
// no state and record false for each event, and the checks for an empty slot would pass without
// testing anything.
struct RunnerFixture : AppFixture {
  WatchingHost watched;
  RunnerFixture() { watched.states().manage(state); }
  // Fills the slot as a real start does, but launches no thread. The JobStart is a temporary, so
  // the locks it holds are released at the end of the statement, before run_job needs the slot.
  // The slot must be empty on entry, because the result of begin is used unchecked.
  std::shared_ptr<JobRun> fill() {
    auto run = std::make_shared<JobRun>();
    JobStart::begin(*state, JobKind::analysis)->fill(run);
    return run;
  }
};

// A payload of the event's declared type (FakeHost checks every payload it is sent).
Json payload_of(Event event) {
  switch (event) {
    case Event::scan_done: return page_json(scan::ScanSummary{});
    case Event::analysis_done: return page_json(analysis::AnalysisSummary{});
    // The event's own name serves as its text. This fits only events with a string payload, so
    // progress events, which carry an object, must not come through here.
    default: return Json(std::string(contract::event(event).name));  // the text events
  }
}

TEST(JobRunner, TheSlotIsEmptyBeforeTheFinalEventOnEveryWayOut) {
  struct Case {
    Event event;
    bool stop_first;
  };
  for (const auto& c : {Case{Event::analysis_done, false}, Case{Event::analysis_error, false},
                        Case{Event::analysis_cancelled, true}}) {
    std::string name(contract::event(c.event).name);
    RunnerFixture f;
    auto run = f.fill();
    // Raised before the body runs, so the body finds the flag set on its first look and ends as
    // cancelled.
    if (c.stop_first) run->stop = true;
    std::vector<std::string> steps;
    run_job(f.watched, JobKind::analysis, run, [&](const std::atomic<bool>& stop, JobEmitter& out) {
      // This event is sent while the job still holds its slot. It gives the true in the expected
      // {true, false}; the final event gives the false.
      out.emit(Event::analysis_progress, Json{{"phase", "hash"}, {"done", 0}, {"total", 1}});
      Event event = stop ? Event::analysis_cancelled : c.event;
      // The two callbacks pin the order from both sides: the first must find the slot already
      // empty, the second must find both events already sent.
      return JobEnd{event, payload_of(event),
                    [&] { steps.push_back(is_running(*f.state, JobKind::analysis) ? "before: running" : "before: empty"); },
                    [&] { steps.push_back("after: " + std::to_string(f.watched.events().size()) + " events"); }};
    });
    auto events = f.watched.events();
    ASSERT_EQ(events.size(), 2u) << name;
    EXPECT_EQ(events.back().first, name);
    EXPECT_EQ(f.watched.running(), (std::vector<bool>{true, false})) << name;
    EXPECT_EQ(steps, (std::vector<std::string>{"before: empty", "after: 2 events"})) << name;
  }
}

TEST(JobRunner, APanickingBodyEmptiesItsSlotSendsNoFinalEventAndIsLogged) {
  RunnerFixture f;
  test::TempDir logs;
  diagnostics::testing::reset_sink();
  // The log goes to this test's own folder, so what is read below comes from this run alone. The
  // sink is reset before that folder is removed.
  diagnostics::set_sink(logs.path(), std::nullopt);
  auto run = f.fill();
  // The return type has to be written out: a body that only throws would otherwise be deduced to
  // return void.
  run_job(f.watched, JobKind::analysis, run, [&](const std::atomic<bool>&, JobEmitter&) -> JobEnd {
    throw std::runtime_error("the comparison broke");
  });
  diagnostics::testing::reset_sink();
  // Reaching this line is part of the test: run_job must catch the exception itself and return
  // normally.
  EXPECT_FALSE(is_running(*f.state, JobKind::analysis));
  EXPECT_TRUE(f.watched.events().empty());
  std::string log = test::read_file(logs / "lumbra.log");
  EXPECT_NE(log.find("PANIC"), std::string::npos) << log;
  EXPECT_NE(log.find("the comparison broke"), std::string::npos) << log;
  // The slot is usable again.
  EXPECT_TRUE(JobStart::begin(*f.state, JobKind::analysis).has_value());
}

// The next job of the table starts after the final event and before after_event; a
// start that is refused sends the table's event with the refusal's text.
TEST(JobRunner, TheNextJobStartsAfterTheFinalEventAndItsRefusalIsSent) {
  struct Case {
    JobKind kind;
    Event event;
    bool start_next;
    JobKind blocked;  // filled (or poisoned) so that the next start is refused
    bool poison;
    // The events in order, each with its text; a payload that is not a string is noted as "".
    std::vector<std::pair<std::string, std::string>> sent;
  };
  // In the first two rows the next kind cannot start, so its refusal follows the final event. The
  // last row blocks the analysis as well, yet expects no "analysis-error", which shows that the
  // start was not even tried.
  const Case cases[] = {
      {JobKind::scan, Event::scan_done, true, JobKind::analysis, false,
       {{"scan-done", ""}, {"analysis-error", "The photos are already being compared."}}},
      {JobKind::analysis, Event::analysis_done, true, JobKind::thumbs, true,
       {{"analysis-done", ""}, {"thumb-error", "poisoned lock: another task failed inside"}}},
      // A scan that did not complete starts nothing next.
      {JobKind::scan, Event::scan_done, false, JobKind::analysis, false, {{"scan-done", ""}}},
  };
  for (const auto& c : cases) {
    RunnerFixture f;
    *f.state->slot(c.blocked).lock() = std::make_shared<JobRun>();
    if (c.poison) {
      // The guard must be created inside the try block: the lock is poisoned because the guard is
      // destroyed while the exception unwinds. The next start of that kind then meets the poisoned
      // lock and is refused with its text.
      try {
        auto g = f.state->slot(c.blocked).lock();
        throw std::runtime_error("a job failed while holding its slot");
      } catch (const std::runtime_error&) {
      }
    }
    std::vector<std::string> steps;
    auto run = std::make_shared<JobRun>();
    *f.state->slot(c.kind).lock() = run;  // as its start filled it
    run_job(f.watched, c.kind, run, [&](const std::atomic<bool>&, JobEmitter&) {
      return JobEnd{.event = c.event,
                    .payload = payload_of(c.event),
                    .before_event = [&] { steps.push_back("before: " + std::to_string(f.watched.events().size())); },
                    .after_event = [&] { steps.push_back("after: " + std::to_string(f.watched.events().size())); },
                    .start_next = c.start_next};
    });
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& [name, payload] : f.watched.events()) {
      sent.emplace_back(name, payload.is_string() ? payload.get<std::string>() : "");
    }
    EXPECT_EQ(sent, c.sent) << contract::event(c.event).name << " " << c.start_next;
    EXPECT_EQ(steps, (std::vector<std::string>{"before: 0", "after: " + std::to_string(c.sent.size())}));
    // Only the finished job's own slot is looked at; the blocked one stays filled on purpose.
    EXPECT_FALSE(is_running(*f.state, c.kind));
  }
}

// An end the table does not declare for the kind is a fault of the body: the job ends as
// a panicking body does, its slot empty and no event sent.
TEST(JobRunner, AnEndTheKindDoesNotDeclareEndsTheJobAsAPanic) {
  struct Case {
    JobKind kind;
    JobEnd end;
    bool declared;
  };
  // The rows come in contrasts: an end without an event is refused for the analysis and accepted
  // for the thumbnails, and the same thumb_error is refused or accepted by start_next alone.
  const Case cases[] = {
      {JobKind::analysis, JobEnd{.event = Event::scan_done}, false},
      {JobKind::analysis, JobEnd{}, false},  // the analysis always ends with an event
      {JobKind::thumbs, JobEnd{}, true},     // the thumbnails may end without one
      {JobKind::thumbs, JobEnd{.event = Event::thumb_error, .payload = "no files", .start_next = true},
       false},  // no next job
      {JobKind::thumbs, JobEnd{.event = Event::thumb_error, .payload = "no files"}, true},
  };
  for (const auto& c : cases) {
    RunnerFixture f;
    test::TempDir logs;
    diagnostics::testing::reset_sink();
    diagnostics::set_sink(logs.path(), std::nullopt);
    auto run = std::make_shared<JobRun>();
    *f.state->slot(c.kind).lock() = run;
    // The body does nothing but return the row's end, so a panic in the log can only come from the
    // check of that end.
    run_job(f.watched, c.kind, run, [&](const std::atomic<bool>&, JobEmitter&) { return c.end; });
    diagnostics::testing::reset_sink();
    EXPECT_FALSE(is_running(*f.state, c.kind));
    std::string log = test::read_file(logs / "lumbra.log");
    std::string ending(c.end.event ? contract::event(*c.end.event).name : "none");
    // PANIC must be in the log exactly when the end is undeclared, so this line tests both
    // directions.
    EXPECT_EQ(log.find("PANIC") == std::string::npos, c.declared) << ending << "\n" << log;
    // One event is expected only for a declared end that names one. The empty end of the
    // thumbnails is declared but sends nothing, so it gives 0 events and no panic.
    EXPECT_EQ(f.watched.events().size(), c.declared && c.end.event ? 1u : 0u) << ending;
  }
}

TEST(JobRunner, AThreadThatCannotStartEmptiesTheSlotAndAnswersTheError) {
  RunnerFixture f;
  auto start = JobStart::begin(*f.state, JobKind::analysis);
  ASSERT_TRUE(start);
  bool ran = false;
  // Takes the place of the function that starts the thread: it gets the thread's name and its
  // work, drops both and answers an error, as a system out of threads would.
  auto refuse = [](std::string, std::function<void()>) -> Status {
    return fail(Error::other("Resource temporarily unavailable"));
  };
  auto launched = launch_job(
      f.watched, *f.state, std::move(*start), std::make_shared<JobRun>(),
      [&](const std::atomic<bool>&, JobEmitter&) {
        ran = true;
        return JobEnd{Event::analysis_done, payload_of(Event::analysis_done)};
      },
      refuse);
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error().text, "Resource temporarily unavailable");
  EXPECT_FALSE(ran);
  // The start was moved into launch_job, so the test holds no lock here, and a run left behind in
  // the slot would block later starts.
  EXPECT_FALSE(is_running(*f.state, JobKind::analysis));
  EXPECT_TRUE(f.watched.events().empty());
}

TEST(JobRunner, ALaunchedJobRunsOnItsNamedThreadWithTheSlotsStopFlag) {
  RunnerFixture f;
  auto start = JobStart::begin(*f.state, JobKind::analysis);
  ASSERT_TRUE(start);
  // The gate holds the job inside its body until the test has seen the filled slot and raised the
  // stop; without it the job could end first. A shared future is used because the body keeps its
  // own copy, which a plain future does not allow.
  std::promise<void> go;
  auto gate = go.get_future().share();
  std::promise<std::string> name;
  auto launched = launch_job(f.watched, *f.state, std::move(*start), std::make_shared<JobRun>(),
                             [&, gate](const std::atomic<bool>& stop, JobEmitter&) {
                               // Set before the wait, so the test's get() returns only once the
                               // body is running on its thread.
                               name.set_value(::lu::diag::thread_name());
                               gate.wait();
                               // The flag is read after the gate opens, and the test raises it
                               // before opening the gate, so the end is certain to be the
                               // cancelled one.
                               Event end = stop ? Event::analysis_cancelled : Event::analysis_done;
                               return JobEnd{end, payload_of(end)};
                             });
  ASSERT_TRUE(launched) << launched.error().text;
  EXPECT_EQ(name.get_future().get(), "analysis");
  EXPECT_TRUE(is_running(*f.state, JobKind::analysis));
  EXPECT_TRUE(raise_stop(f.state->slot(JobKind::analysis)));
  go.set_value();
  // The final event comes from the job's thread, so it is polled for, up to 3000 waits of 1 ms. If
  // it never comes, the size check below fails and the test does not hang.
  for (int i = 0; i < 3000 && f.watched.events().empty(); ++i) std::this_thread::sleep_for(1ms);
  auto events = f.watched.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "analysis-cancelled");
  EXPECT_EQ(f.watched.running(), std::vector<bool>{false});
}

TEST(JobRunner, ProgressPassesOncePerIntervalWithinAPhaseAndAtOnceOnAChange) {
  auto now = std::chrono::steady_clock::time_point{} + 10s;
  // The throttle reads the test's own clock by reference, so moving `now` moves time and no step
  // has to sleep.
  ProgressThrottle throttle([&] { return now; });
  struct Step {
    std::chrono::milliseconds advance;
    const char* phase;
    bool closing;
    bool passes;
  };
  // Times add up from the first report: passes at 0, 250, 251 and 252 ms, none at 100 and 253. The
  // clock then goes back to 248, which is 4 ms before the last pass and so not due. At 548 ms, 296
  // ms have gone by since that pass and the report goes out.
  const Step steps[] = {
      {0ms, "hash", false, true},     // the first report
      {100ms, "hash", false, false},  // 100 ms after it
      {150ms, "hash", false, true},   // 250 ms after the first: the interval is reached
      {1ms, "group", false, true},    // a change of phase
      {1ms, "group", true, true},     // a closing report
      {1ms, "group", false, false},
      {-5ms, "group", false, false},  // a clock that went back
      {300ms, "group", false, true},
  };
  int i = 0;
  for (const auto& s : steps) {
    now += s.advance;
    EXPECT_EQ(throttle.pass(s.phase, s.closing), s.passes) << "step " << i;
    ++i;
  }
}

TEST(JobRunner, TheEmitterSendsOnlyWhatTheThrottleLetsThrough) {
  test::FakeHost host;
  // The clock starts at its very epoch, so the first report must pass for being the first, not for
  // the time elapsed.
  auto now = std::chrono::steady_clock::time_point{};
  JobEmitter out(host, [&] { return now; });
  for (int done = 0; done < 10; ++done) {
    // Reports come 100 ms apart. After 0, those at 100 and 200 ms are held back and the one at 300
    // ms passes, which gives 0, 3, 6 and 9. Number 9 is due by the interval and is also the
    // closing report.
    out.progress(Event::thumb_progress, "render", Json{{"done", done}, {"total", 9}}, done == 9);
    now += 100ms;
  }
  std::vector<int> sent;
  for (const auto& [name, payload] : host.events()) sent.push_back(payload["done"].get<int>());
  EXPECT_EQ(sent, (std::vector<int>{0, 3, 6, 9}));
}

TEST(JobRunner, TheTickerTicksUntilStoppedAndJoinsOnTheWayOut) {
  // The counter and the promise are declared before the inner scope because the ticker's thread
  // uses both until the ticker is destroyed.
  std::atomic<int> ticks{0};
  std::promise<std::string> name;
  {
    JobTicker ticker("scan-progress", [&](const std::atomic<bool>& done) {
      name.set_value(::lu::diag::thread_name());
      // Returns only when the ticker raises `done`, so the thread lives as long as the ticker
      // does.
      tick_until(done, [&] { ++ticks; });
    });
    EXPECT_EQ(name.get_future().get(), "scan-progress");
    while (ticks.load() < 2) std::this_thread::sleep_for(1ms);
  }
  int after_stop = ticks.load();
  // Long enough for a thread that was still running to tick again and change the count.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ticks.load(), after_stop);  // the thread ended with the ticker's scope
}

}  // namespace
}  // namespace lu::app::commands
