// The run row, the library folder of a job, and the work lists a resumed build takes
// from the tables; and the start that writes the run with its set-aside rows together.
#include "core/build/apply_run.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/build_job.hpp"
#include "core/build/apply_build.hpp"
#include "core/build/apply_progress.hpp"
#include "core/build/apply_start.hpp"
#include "core/repair/repair_rebuild.hpp"
#include "core/review/review_set_aside.hpp"
#include "core/store/db.hpp"
#include "core/store/srcio.hpp"

namespace lu::apply {
namespace {

TEST(ApplyRun, RowLibraryPathAndUpdates) {
  test::BuildDb db;
  EXPECT_EQ(read_run(db.conn, db.job).value(), std::nullopt);
  EXPECT_EQ(library_path(db.conn, db.job).value(), std::nullopt);
  EXPECT_TRUE(update_run(db.conn, db.job, apply::RunState::running, apply::Phase::copy, 1, std::nullopt)) << "no row: nothing to change";
  db.set("library", "/chosen");
  EXPECT_EQ(library_path(db.conn, db.job).value(), "/chosen");
  create_run(db.conn, db.job, "/lib").value();
  db.set("library", "/changed");
  EXPECT_EQ(library_path(db.conn, db.job).value(), "/lib") << "the run's folder wins";
  auto run = read_run(db.conn, db.job).value();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->state, apply::RunState::running);
  EXPECT_EQ(run->phase, apply::Phase::copy);
  EXPECT_EQ(run->elapsed_secs, 0);
  update_run(db.conn, db.job, apply::RunState::failed, apply::Phase::verify, 7.25, std::string("why")).value();
  run = read_run(db.conn, db.job).value();
  EXPECT_EQ(run->state, apply::RunState::failed);
  EXPECT_EQ(run->phase, apply::Phase::verify);
  EXPECT_DOUBLE_EQ(run->elapsed_secs, 7.25);
  EXPECT_EQ(run->error, "why");
  EXPECT_FALSE(run->receipt);
}

// A stored word outside its set is an error, never read as some state: a build that
// reads "Done" or an empty phase word as a state it knows could call itself finished.
TEST(ApplyRun, AWordOutsideItsSetIsAnError) {
  const struct {
    const char* state;
    const char* phase;
    bool reads;
  } cases[] = {
      {"done", "done", true},
      {"running", "", true},  // before the first phase
      {"Done", "done", false},
      {"finished", "done", false},
      {"running", "sidecars", false},
      {"paused ", "copy", false},
  };
  for (const auto& c : cases) {
    test::BuildDb db;
    create_run(db.conn, db.job, "/lib").value();
    db.conn.prepare("UPDATE apply_runs SET state=?1, phase=?2")->bind_all(c.state, c.phase).run().value();
    auto run = read_run(db.conn, db.job);
    EXPECT_EQ(run.has_value(), c.reads) << c.state << "/" << c.phase;
    if (!run) {
      EXPECT_EQ(run.error().kind, ErrorKind::invalid_data) << c.state << "/" << c.phase;
    }
    EXPECT_EQ(stored_status(db.conn, db.job).has_value(), c.reads) << c.state << "/" << c.phase;
  }
}

TEST(ApplyRun, WorkLists) {
  test::BuildDb db;
  // Files 1 and 2 form a Live Photo: 1 is the primary, dated by its effective date.
  db.asset(10, 1);
  db.file(1, 100, "kept", 10, "2020-01-01 00:00:00");
  db.file(2, 50, "kept", 10, "2021-06-06 00:00:00");
  db.effective(1, "2019-05-05 10:00:00");
  db.file(3, 30, "kept", std::nullopt, "2018-02-02 00:00:00");  // own best date
  db.file(4, 40, "duplicate_of", std::nullopt, std::nullopt, 3);
  db.file(5, 60, "merged_into", std::nullopt, std::nullopt, 3);
  db.file(6, 70, "kept");  // set aside by the review below
  db.file(7, 80, "kept");
  db.file(8, 90, "kept");  // already copied
  db.copied(8, 90);
  db.group(1, 7, {6, 7});
  db.decide(1, 7);
  db.exec("UPDATE files SET decode_ok=0 WHERE id=7");
  create_run(db.conn, db.job, "/lib").value();

  auto tasks = pending_copies(db.conn, db.job).value();
  std::vector<std::int64_t> ids;
  for (auto& t : tasks) ids.push_back(t.file_id);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 7})) << "kept, not copied, not set aside; by path";
  EXPECT_EQ(tasks[0].date, "2019-05-05 10:00:00");
  EXPECT_EQ(tasks[1].date, "2019-05-05 10:00:00") << "filed under its primary's date";
  EXPECT_EQ(tasks[2].date, "2018-02-02 00:00:00");
  EXPECT_TRUE(tasks[0].decodable) << "unrecorded counts as decodable";
  EXPECT_FALSE(tasks[3].decodable);
  EXPECT_EQ(tasks[0].blake3, test::BuildDb::key(1));

  auto aside = pending_set_aside(db.conn, db.job).value();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].file_id, 6);
  EXPECT_EQ(aside[0].bytes, 70u);
  auto merged = pending_merged(db.conn, db.job).value();
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].file_id, 5);
  EXPECT_TRUE(merged[0].merged);

  // Placed in the recovery folder: the asset leaves the list.
  db.ledger(6, "set_aside");
  db.copied(6, 70);
  EXPECT_TRUE(pending_set_aside(db.conn, db.job).value().empty());

  auto unverified = unverified_copies(db.conn, db.job).value();
  ASSERT_EQ(unverified.size(), 2u);
  EXPECT_EQ(unverified[0].file_id, 6);
  EXPECT_EQ(unverified[1].size, 90u);
  EXPECT_EQ(work_done_bytes(db.conn, db.job).value(), 160u);
  db.exec("INSERT INTO library_verified(file_id, job_id, ok) VALUES (8, 1, 1)");
  EXPECT_EQ(work_done_bytes(db.conn, db.job).value(), 250u);
  EXPECT_EQ(verified_count(db.conn, db.job).value(), 1u);
}

TEST(ApplyRun, SharesHardDiskOnlyForASpinningSourceOnTheLibrarysVolume) {
  test::BuildDb db;
  std::uint64_t volume = srcio::volume_key(db.dir.path());
  EXPECT_FALSE(shares_hard_disk(db.conn, db.job, volume).value());
  db::set_disk_facts(db.conn, db.source, db::DiskMedium::ssd, db::DiskOrigin::os, std::nullopt).value();
  EXPECT_FALSE(shares_hard_disk(db.conn, db.job, volume).value());
  std::filesystem::create_directories(db.dir / "more");
  auto other = db.add_source((db.dir / "more").string());
  db::set_seek_ms(db.conn, other, 3.0).value();
  EXPECT_TRUE(shares_hard_disk(db.conn, db.job, volume).value());
  EXPECT_FALSE(shares_hard_disk(db.conn, db.job, volume + 1).value());
}

// A start fails as a whole: no run row without its set-aside rows, or the reverse.
TEST(ApplyStart, RunAndSetAsideRowsAreWrittenTogether) {
  test::BuildDb db;
  db.file(1, 10);
  db.file(2, 10);
  db.group(1, 1, {1, 2});
  db.decide(1, 1);
  db.exec("CREATE TRIGGER refuse BEFORE INSERT ON apply_set_aside BEGIN SELECT RAISE(ABORT, 'no room'); END");
  auto failed = create_run(db.conn, db.job, "/lib");
  ASSERT_FALSE(failed);
  EXPECT_EQ(db.count("SELECT count(*) FROM apply_runs"), 0);
  EXPECT_FALSE(db::build_started(db.conn, db.job).value()) << "the job's fact goes with the run row";
  db.exec("DROP TRIGGER refuse");
  create_run(db.conn, db.job, "/lib").value();
  EXPECT_EQ(db.count("SELECT count(*) FROM apply_runs"), 1);
  EXPECT_TRUE(db::build_started(db.conn, db.job).value());
  EXPECT_EQ(db.count("SELECT primary_file_id FROM apply_set_aside WHERE file_id=2"), 2);
  EXPECT_FALSE(create_run(db.conn, db.job, "/lib")) << "one run per job";
  EXPECT_TRUE(db::build_started(db.conn, db.job).value()) << "a refused second start leaves it set";
}

// The run row freezes the dates rebuilt just before it: a date decision another
// connection stored in between (its own rebuild not run yet, and then too late) holds
// the start back until the dates are rebuilt with it.
TEST(ApplyStart, TheRunFreezesOnlyDatesRebuiltAfterTheLastDecision) {
  test::BuildDb db;
  db.file(1, 10);  // undated: the game's guess dates it once accepted
  db.exec("INSERT INTO date_suggestions(id, job_id, file_id, year, source, created_at) VALUES (1, 1, 1, 1990, 'game_guess', 0)");
  auto current = [&] { return repair::effective_dates_current(db.conn, db.job); };
  ASSERT_TRUE(repair::rebuild_effective_dates(db.conn, db.job));
  auto other = db.reopen();
  ASSERT_TRUE(other.exec("UPDATE date_suggestions SET status='accepted' WHERE id=1"));
  ASSERT_TRUE(db::bump_job_revision(other, db.job));  // as the decision's transaction does

  EXPECT_FALSE(create_run_if(db.conn, db.job, "/lib", current).value());
  EXPECT_EQ(db.count("SELECT count(*) FROM apply_runs"), 0);
  EXPECT_FALSE(db::build_started(db.conn, db.job).value());
  ASSERT_TRUE(repair::rebuild_effective_dates(db.conn, db.job));
  EXPECT_TRUE(create_run_if(db.conn, db.job, "/lib", current).value());
  EXPECT_EQ(db.count("SELECT count(*) FROM apply_runs"), 1);
  EXPECT_TRUE(db::build_started(db.conn, db.job).value());
  EXPECT_EQ(db.count("SELECT count(*) FROM date_effective WHERE file_id=1 AND fixes='suggestion'"), 1);
}

// While the review saves decisions on its own connection, the start freezes exactly the
// decisions that were answered as saved; every later save is refused.
TEST(ApplyStart, NoDecisionAnsweredSavedIsIgnoredByAStartRacingIt) {
  for (int round = 0; round < 5; ++round) {
    test::BuildDb db;
    constexpr int kGroups = 200;
    for (int g = 1; g <= kGroups; ++g) {
      db.file(2 * g - 1, 10);
      db.file(2 * g, 10);
      db.group(g, 2 * g - 1, {2 * g - 1, 2 * g});
    }
    std::atomic<bool> go{false};
    std::atomic<int> saved{0};
    std::thread review([&] {
      auto conn = db.reopen();
      while (!go.load()) std::this_thread::yield();
      for (int g = 1; g <= kGroups; ++g) {
        auto r = review::save_decision(conn, db.job, review::Decision{g, 2 * g - 1, {}});
        if (!r) continue;  // busy: not answered as saved
        if (*r) break;     // refused once the build has started
        saved.store(g);
      }
    });
    go.store(true);
    std::this_thread::yield();
    ASSERT_TRUE(create_run(db.conn, db.job, "/lib"));
    review.join();
    auto now = review::set_aside_files(db.conn, db.job).value();
    EXPECT_EQ(db.count("SELECT count(*) FROM apply_set_aside"), static_cast<std::int64_t>(now.size()))
        << "round " << round << ": every decision answered as saved is frozen, no other";
    EXPECT_EQ(static_cast<std::int64_t>(now.size()), db.count("SELECT count(*) FROM review_decisions"));
  }
}

}  // namespace
}  // namespace lu::apply

namespace lu::apply {
namespace {

// The layout is read at every start: "month" files every kept file by its date; any
// other value (or none) takes the organize plan's place and the date for the rest. The
// plan is brought up to date first: a job whose plan was never built gets one, a plan
// stored before a rename follows it.
TEST(ApplyDestRule, LayoutChoosesBetweenThePlanAndTheDate) {
  test::BuildDb db;
  db.file(1, 10, "kept", std::nullopt, "2019-05-01 10:00:00");
  db.exec("UPDATE files SET folder_name='Paris' WHERE id=1");
  CopyTask planned{.file_id = 1, .rel_path = "f1.jpg", .date = "2019-05-01 10:00:00"};
  CopyTask unplanned{.file_id = 2, .rel_path = "a/B.JPG", .date = "2019-06-01 10:00:00"};
  struct Case {
    std::optional<std::string> layout;
    std::string planned;
  } cases[] = {
      {std::nullopt, "2019/2019-05-01 Paris/f1.jpg"},
      {"events", "2019/2019-05-01 Paris/f1.jpg"},
      {"Month", "2019/2019-05-01 Paris/f1.jpg"},
      {"month", "2019/2019-05/f1.jpg"},
  };
  for (const Case& c : cases) {
    if (c.layout) db.set("layout", *c.layout);
    auto rule = load_dest_rule(db.conn, db.job).value();
    EXPECT_EQ(rule.dest(planned, "photos"), c.planned) << c.layout.value_or("none");
    EXPECT_EQ(rule.dest(unplanned, "photos"), "2019/2019-06/B.JPG") << c.layout.value_or("none");
  }
  EXPECT_EQ(db.count("SELECT count(*) FROM organize_runs"), 1);

  db.set("layout", "events");
  db.exec("INSERT INTO organize_renames(job_id, key, name) VALUES (1, 'n:2019:paris', 'Louvre')");
  ASSERT_TRUE(db::bump_job_revision(db.conn, db.job));  // as the rename does
  auto rule = load_dest_rule(db.conn, db.job).value();
  EXPECT_EQ(rule.dest(planned, "photos"), "2019/2019-05-01 Louvre/f1.jpg");
}

}  // namespace
}  // namespace lu::apply
