// Job slots, the start protocol and its lock order, the shared connection's lock.
#include "src/commands/state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/app_fixture.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/diagnostics_log.hpp"
#include "src/commands/scan.hpp"

namespace lu::app {
namespace {

using test::AppFixture;

void poison(JobSlot& slot) {
  try {
    auto g = slot.lock();
    throw std::runtime_error("a job failed while holding its slot");
  } catch (const std::runtime_error&) {
  }
}

TEST(AppState, StartFillsTheSlotAndASecondStartIsRefused) {
  AppFixture f;
  auto first = JobStart::begin(*f.state, JobKind::analysis);
  ASSERT_TRUE(first.has_value());
  auto run = std::make_shared<JobRun>();
  first->fill(run);
  EXPECT_TRUE(is_running(*f.state, JobKind::analysis));
  auto second = JobStart::begin(*f.state, JobKind::analysis);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().text, "The photos are already being compared.");
  EXPECT_FALSE(second.error().quiet);
}

TEST(AppState, CancelRaisesTheFlagButTheSlotStaysFilledUntilTheJobEnds) {
  AppFixture f;
  EXPECT_FALSE(raise_stop(f.state->slot(JobKind::backup)));  // nothing runs
  auto run = std::make_shared<JobRun>();
  JobStart::begin(*f.state, JobKind::backup)->fill(run);
  EXPECT_TRUE(raise_stop(f.state->slot(JobKind::backup)));
  EXPECT_TRUE(raise_stop(f.state->slot(JobKind::backup)));  // still ending: true again
  EXPECT_TRUE(run->stop);
  // A start between the cancel and the job's end still meets the filled slot.
  EXPECT_EQ(JobStart::begin(*f.state, JobKind::backup).error().text, "backup_running");
  { SlotRelease release(f.state->slot(JobKind::backup)); }
  EXPECT_FALSE(is_running(*f.state, JobKind::backup));
  EXPECT_FALSE(raise_stop(f.state->slot(JobKind::backup)));
}

TEST(AppState, AJobEmptiesOnlyTheSlotItsOwnRunFilled) {
  AppFixture f;
  auto running = std::make_shared<JobRun>();
  auto other = std::make_shared<JobRun>();
  JobStart::begin(*f.state, JobKind::scan)->fill(running);
  // A job that would empty a slot filled by another run would let a second scan start
  // beside the one still writing: the release refuses and the slot stays filled.
  EXPECT_THROW(SlotRelease(f.state->slot(JobKind::scan), other.get()).release_now(), diag::Panic);
  EXPECT_TRUE(is_running(*f.state, JobKind::scan));
  SlotRelease(f.state->slot(JobKind::scan), running.get()).release_now();
  EXPECT_FALSE(is_running(*f.state, JobKind::scan));
  // An empty slot is no job's own either.
  EXPECT_THROW(SlotRelease(f.state->slot(JobKind::scan), running.get()).release_now(), diag::Panic);
}

TEST(AppState, ConflictsAreTestedInTheTablesOrderAfterTheOwnSlot) {
  AppFixture f;
  *f.state->slot(JobKind::analysis).lock() = std::make_shared<JobRun>();
  *f.state->slot(JobKind::apply).lock() = std::make_shared<JobRun>();
  auto refused = JobStart::begin(*f.state, JobKind::scan);
  EXPECT_EQ(refused.error().text, "The photos are still being compared. Wait for it to finish or cancel it.");
  // The own slot is tested before any other.
  *f.state->slot(JobKind::scan).lock() = std::make_shared<ScanSlotRun>();
  EXPECT_EQ(JobStart::begin(*f.state, JobKind::scan).error().text, "A scan is already running.");
  // A build already running answers quietly; an earlier slot in the lock order is tested
  // from the lock the start holds.
  auto apply = [&] { return JobStart::begin(*f.state, JobKind::apply); };
  EXPECT_TRUE(apply().error().quiet);
  EXPECT_EQ(apply().error().text, "");
  empty_slot(f.state->slot(JobKind::apply));
  EXPECT_EQ(apply().error().text, "Wait for the scan and the comparison to finish.");
  EXPECT_FALSE(apply().error().quiet);
}

TEST(AppState, PoisonedSlotRefusesItsStartButReadsAsNotRunningForOthers) {
  AppFixture f;
  JobStart::begin(*f.state, JobKind::analysis)->fill(std::make_shared<JobRun>());
  poison(f.state->slot(JobKind::analysis));
  auto own = JobStart::begin(*f.state, JobKind::analysis);
  EXPECT_EQ(own.error().text, "poisoned lock: another task failed inside");
  EXPECT_FALSE(is_running(*f.state, JobKind::analysis));
  EXPECT_FALSE(raise_stop(f.state->slot(JobKind::analysis)));
  auto scan = JobStart::begin(*f.state, JobKind::scan);  // the scan tests the analysis
  EXPECT_TRUE(scan.has_value());
  // Emptying a poisoned slot leaves it as it is; the mark is never cleared.
  empty_slot(f.state->slot(JobKind::analysis));
  EXPECT_TRUE(f.state->slot(JobKind::analysis).is_poisoned());
}

TEST(AppState, PoisonedStartAndErrorTextsAreWrittenAsErrorLines) {
  AppFixture f;
  diagnostics::testing::reset_sink();
  std::filesystem::create_directory(f.dir / "logs");
  ASSERT_TRUE(diagnostics::set_sink(f.dir / "logs", std::nullopt));
  poison(f.state->slot(JobKind::scan));
  EXPECT_EQ(JobStart::begin(*f.state, JobKind::scan).error().text, kPoisonedLock);
  EXPECT_EQ(commands::error_text(Error::other("disk I/O error")).text, "disk I/O error");
  std::string log = test::read_file(f.dir / "logs/lumbra.log");
  diagnostics::testing::reset_sink();
  EXPECT_NE(log.find(" ERROR poisoned lock: another task failed inside\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" ERROR disk I/O error\n"), std::string::npos) << log;
}

TEST(AppState, PoisonedDatabaseLockAnswersTheRestartText) {
  AppFixture f;
  ASSERT_TRUE(lock_db(*f.state).has_value());
  try {
    auto conn = lock_db(*f.state);
    throw std::runtime_error("a command failed while holding the database");
  } catch (const std::runtime_error&) {
  }
  auto again = lock_db(*f.state);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), "The database is unavailable after an error. Restart Lumbra.");
  // The lock itself was released: a second try answers the same text instead of waiting.
  EXPECT_FALSE(lock_db(*f.state).has_value());
}

TEST(AppState, SmallRecordsReadEmptyAndIgnoreWritesWhenPoisoned) {
  AppFixture f;
  write_record(f.state->last_scan_complete, std::optional<bool>(false));
  EXPECT_EQ(read_record(f.state->last_scan_complete), std::optional<bool>(false));
  try {
    auto g = f.state->last_scan_complete.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  write_record(f.state->last_scan_complete, std::optional<bool>(true));
  EXPECT_EQ(read_record(f.state->last_scan_complete), std::nullopt);
}

// A scan start (own slot first, probing the analysis) racing analysis starts (holding
// the scan slot before its own) must never deadlock, and never both run at once.
TEST(AppState, ScanAndAnalysisStartsRacingNeverDeadlockNorOverlap) {
  AppFixture f;
  std::atomic<int> overlaps{0};
  auto starter = [&](JobKind own, JobKind other) {
    for (int i = 0; i < 2000; ++i) {
      auto start = JobStart::begin(*f.state, own);
      if (!start) continue;
      start->fill(std::make_shared<JobRun>());
      if (is_running(*f.state, other)) ++overlaps;
      empty_slot(f.state->slot(own));
    }
  };
  std::thread scan(starter, JobKind::scan, JobKind::analysis);
  std::thread analysis(starter, JobKind::analysis, JobKind::scan);
  scan.join();
  analysis.join();
  EXPECT_EQ(overlaps.load(), 0);
}

// Every kind starting at once, each on its own thread: whatever the lock order asks of
// each start, none waits forever, and no start fills its slot while a kind it conflicts
// with runs.
TEST(AppState, StartsOfEveryKindRacingNeverDeadlockNorOverlapAConflict) {
  AppFixture f;
  std::atomic<int> overlaps{0};
  auto starter = [&](JobKind own) {
    std::vector<KindConflict> conflicts = conflicts_of(own);
    for (int i = 0; i < 2000; ++i) {
      auto start = JobStart::begin(*f.state, own);
      if (!start) continue;
      start->fill(std::make_shared<JobRun>());
      for (const auto& c : conflicts) {
        if (is_running(*f.state, c.other)) ++overlaps;
      }
      empty_slot(f.state->slot(own));
    }
  };
  std::vector<std::thread> threads;
  for (const JobKindInfo& info : job_table()) threads.emplace_back(starter, info.kind);
  for (auto& t : threads) t.join();
  EXPECT_EQ(overlaps.load(), 0);
}

TEST(AppState, SpawnJobRunsTheBodyOnANamedThreadAndSurvivesAFailure) {
  std::promise<std::string> name;
  ASSERT_TRUE(spawn_job("scan", [&] { name.set_value(::lu::diag::thread_name()); }).has_value());
  EXPECT_EQ(name.get_future().get(), "scan");
  std::promise<void> after;
  ASSERT_TRUE(spawn_job("analysis", [&] {
    struct Done {
      std::promise<void>* p;
      ~Done() { p->set_value(); }
    } done{&after};
    throw std::runtime_error("job failed");
  }).has_value());
  after.get_future().get();  // the failure ended only that thread
}

}  // namespace
}  // namespace lu::app
