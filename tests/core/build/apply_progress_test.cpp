// The build's progress on an injected clock: the rate limit within a state and phase,
// the estimate held back in the first two seconds, elapsed time carried over starts,
// and the stored status of a build that no thread runs.
#include "core/build/apply_progress.hpp"

#include <gtest/gtest.h>

#include "support/build_job.hpp"
#include "core/build/apply_start.hpp"
#include "core/build/apply_run.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/library.hpp"

namespace lu::apply {
namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Drives an ApplyTracker without real time or a real listener: the test moves now by hand and the
// sink keeps what arrives. Each call of the sink overwrites live, while sent grows only when the
// tracker passes send as true, so the two together show which reports were held back.
struct Recorder {
  Clock::time_point now = Clock::time_point{} + 1000s;
  std::vector<ApplyProgress> sent;
  std::optional<ApplyProgress> live;
  // Both callbacks capture this, so the Recorder has to outlive the tracker and stay where it is.
  // total is the work still ahead of this start and comes on top of base: 400 and 1000 report a
  // total of 1400.
  ApplyTracker make(double stored = 0, std::uint64_t base = 0, std::uint64_t total = 1000) {
    return ApplyTracker([this] { return now; },
                        [this](const ApplyProgress& p, bool send) {
                          live = p;
                          if (send) sent.push_back(p);
                        },
                        stored, base, total);
  }
};

TEST(ApplyProgress, RateLimitWithinAStateAndPhase) {
  Recorder r;
  auto t = r.make();
  t.begin_phase(apply::Phase::copy, 3, 30);  // the first report goes out at once
  ASSERT_EQ(r.sent.size(), 1u);
  r.now += 100ms;
  t.progress().done_files = 1;
  t.emit();
  EXPECT_EQ(r.sent.size(), 1u) << "100 ms after the last report: held back";
  EXPECT_EQ(r.live->done_files, 1u) << "the live copy is always the newest";
  r.now += 10ms;
  t.begin_phase(apply::Phase::recovery, 1, 1);
  EXPECT_EQ(r.sent.size(), 2u) << "a new phase goes out at once";
  r.now += 10ms;
  t.progress().state = apply::RunState::paused;
  t.emit();
  EXPECT_EQ(r.sent.size(), 3u) << "a new state goes out at once";
  // The interval runs from the last report sent, here the one for the new state. The report held
  // at 249 ms must not restart it, or the one a millisecond later would be held too.
  r.now += 249ms;
  t.emit();
  EXPECT_EQ(r.sent.size(), 3u);
  r.now += 1ms;
  t.emit();
  EXPECT_EQ(r.sent.size(), 4u) << "250 ms after the last report";
}

// The estimate is the work left divided by the rate so far: 100 of 1000 done in 2 s is 50 per
// second, so the remaining 900 take 18 s. With nothing done there is no rate, hence no estimate
// even after 5 s.
TEST(ApplyProgress, EstimateOnlyAfterTwoSecondsWithWorkDone) {
  struct Case {
    std::chrono::milliseconds after;
    std::uint64_t done;
    std::optional<double> eta;
  } cases[] = {
      {1999ms, 900, std::nullopt},
      {5s, 0, std::nullopt},
      {2s, 100, 18.0},
      {10s, 100, 90.0},
      {10s, 1500, 0.0},  // more done than counted: nothing left
  };
  for (const Case& c : cases) {
    // A new Recorder for each case makes its report the first one, which no earlier report can
    // hold back.
    Recorder r;
    auto t = r.make(0, 0, 1000);
    r.now += c.after;
    t.add_work(c.done);
    t.emit();
    ASSERT_EQ(r.sent.size(), 1u);
    EXPECT_EQ(r.sent[0].eta_secs, c.eta) << c.after.count() << " ms, " << c.done << " done";
  }
}

TEST(ApplyProgress, ElapsedAndWorkCountOverEveryStart) {
  Recorder r;
  auto t = r.make(50.0, 400, 1000);
  t.begin_phase(apply::Phase::copy, 0, 0);
  EXPECT_DOUBLE_EQ(r.sent.back().elapsed_secs, 50.0);
  EXPECT_EQ(r.sent.back().work_done, 400u);
  EXPECT_EQ(r.sent.back().work_total, 1400u);
  r.now += 3s;
  // 400 carried over plus 2000 would be 2400 of 1400.
  t.add_work(2000);  // more than counted: capped at the total
  t.emit();
  EXPECT_DOUBLE_EQ(r.live->elapsed_secs, 53.0);
  EXPECT_EQ(r.live->work_done, 1400u);
  // The clock now reads 7 s before the start; only the 50 stored seconds remain, with nothing
  // subtracted from them.
  r.now -= 10s;  // a clock that reads earlier than the start counts 0
  EXPECT_DOUBLE_EQ(t.elapsed_total(), 50.0);
  t.progress().state = apply::RunState::done;
  // State and work are settled before begin_phase, because that call sends the report that the
  // next lines read.
  t.finish_work();
  t.begin_phase(apply::Phase::done, 0, 0);
  EXPECT_EQ(r.sent.back().work_done, r.sent.back().work_total);
  EXPECT_EQ(r.sent.back().total_files, 0u);
}

TEST(ApplyProgress, JsonKeepsItsKeyOrderAndWritesNoEstimateAsNull) {
  ApplyProgress p;
  p.phase = apply::Phase::copy;
  p.error = "x";
  auto j = app::page_json(p);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"state", "phase", "done_files", "total_files", "done_bytes", "total_bytes",
                                            "eta_secs", "work_done", "work_total", "verified_files", "elapsed_secs",
                                            "error"}));
  EXPECT_TRUE(j["eta_secs"].is_null());
  // JSON has no infinity, so the value itself must already be null.
  p.eta_secs = std::numeric_limits<double>::infinity();
  EXPECT_TRUE(app::page_json(p)["eta_secs"].is_null());
}

TEST(ApplyProgress, StoredStatus) {
  test::BuildDb db;
  EXPECT_EQ(stored_status(db.conn, db.job).value(), std::nullopt) << "no run";
  db.file(1, 100);
  db.file(2, 200);
  db.file(3, 300);
  db.copied(1, 100, true);
  db.copied(2, 200);  // copied, not read back
  create_run(db.conn, db.job, "/lib").value();
  update_run(db.conn, db.job, apply::RunState::running, apply::Phase::recovery, 12.5, std::nullopt).value();
  auto s = stored_status(db.conn, db.job).value();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->state, apply::RunState::paused) << "no thread runs it";
  EXPECT_EQ(s->phase, apply::Phase::recovery);
  EXPECT_DOUBLE_EQ(s->elapsed_secs, 12.5);
  // Work counts bytes twice, once copied and once read back: files 1 and 2 are copied, file 1 is
  // also read back, giving 400.
  EXPECT_EQ(s->work_done, 100u + 200u + 100u);
  // Still open are file 3, to be copied and read back (600), and the reading back of file 2 (200),
  // so the total is 1200.
  EXPECT_EQ(s->work_total, s->work_done + 2 * 300u + 200u);
  EXPECT_EQ(s->verified_files, 1u);
  EXPECT_FALSE(s->eta_secs);

  update_run(db.conn, db.job, apply::RunState::failed, apply::Phase::copy, 13, std::string("boom")).value();
  s = stored_status(db.conn, db.job).value();
  EXPECT_EQ(s->state, apply::RunState::failed);
  EXPECT_EQ(s->error, "boom");
  // The rows still show file 3 uncopied; the done state alone makes the work equal its total.
  update_run(db.conn, db.job, apply::RunState::done, apply::Phase::done, 14, std::nullopt).value();
  s = stored_status(db.conn, db.job).value();
  EXPECT_EQ(s->work_done, s->work_total);
}

}  // namespace
}  // namespace lu::apply
