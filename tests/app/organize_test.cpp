// The organize commands through the dispatcher: the plan's JSON, the layout setting and
// rename refusals with their codes.
#include "src/commands/organize.hpp"

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/store/settings.hpp"

namespace lu::app {
namespace {

void add_kept(sqlite::Connection& c, std::int64_t job, const char* rel, const char* date, std::optional<std::string> folder) {
  c.prepare("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext, best_date, folder_name) "
            "VALUES (?1, (SELECT min(id) FROM sources), ?2, 1, 0, 'photo', 'jpg', ?3, ?4)")
      ->bind_all(job, rel, date, folder)
      .run()
      .value();
  c.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1, ?2, 'kept')")
      ->bind_all(job, c.last_insert_rowid())
      .run()
      .value();
}

TEST(OrganizeCommands, PlanLayoutAndRenames) {
  test::AppFixture f;
  const std::int64_t job = f.state->job_id;
  {
    auto conn = lock_db(*f.state);
    auto& c = **conn;
    c.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/p/Disk')")->bind(1, job).run().value();
    add_kept(c, job, "a/1.jpg", "2019-07-04 10:00:00", "Lisbon");
    add_kept(c, job, "b/1.jpg", "2019-07-04 12:00:00", "Trip");
    add_kept(c, job, "2.jpg", "2019-08-01 10:00:00", std::nullopt);
  }
  auto plan = f("organize_plan");
  ASSERT_TRUE(plan.ok()) << plan.error();
  const Json want = Json::parse(R"({"layout":"events","files":3,"events":[
      {"key":"n:2019:lisbon","name":"Lisbon","folder":"2019/2019-07-04 Lisbon","start":"2019-07-04 10:00:00",
       "end":"2019-07-04 10:00:00","files":1,"assets":1,"samples":[1],"source":"folder","place":null,"renamed":false},
      {"key":"n:2019:trip","name":"Trip","folder":"2019/2019-07-04 Trip","start":"2019-07-04 12:00:00",
       "end":"2019-07-04 12:00:00","files":1,"assets":1,"samples":[2],"source":"folder","place":null,"renamed":false}],
      "months":[{"folder":"2019/2019-08","files":1}],"collections":[],"undated":[],"albums":[]})");
  EXPECT_EQ(plan.value, want);
  // The second call answers the stored plan, the same JSON.
  EXPECT_EQ(f("organize_plan").value, want);

  // Only "month" exactly switches the answer's layout; the parser refuses other words.
  for (const char* word : {"Month", "months"}) EXPECT_EQ(f("organize_set_layout", {{"layout", word}}).code, "invalid_args");
  ASSERT_TRUE(f("organize_set_layout", {{"layout", "month"}}).ok());
  EXPECT_EQ(f("organize_plan").value["layout"], "month");
  {
    auto conn = lock_db(*f.state);
    ASSERT_TRUE(settings::set(**conn, job, "layout", "Month"));
  }
  EXPECT_EQ(f("organize_plan").value["layout"], "events");

  auto renamed = f("organize_rename_event", {{"key", "n:2019:trip"}, {"name", "Beach"}});
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(renamed.value["layout"], "events");
  EXPECT_EQ(renamed.value["events"][1]["folder"], "2019/2019-07-04 Beach");
  EXPECT_EQ(renamed.value["events"][1]["renamed"], true);

  auto taken = f("organize_rename_event", {{"key", "n:2019:trip"}, {"name", "LISBON"}});
  EXPECT_EQ(taken.code, "name_taken");
  EXPECT_EQ(taken.error(), "name_taken: another event already uses 2019/2019-07-04 LISBON");
  EXPECT_FALSE(f("organize_rename_event", {{"key", "n:2019:trip"}}).ok());
  {
    auto conn = lock_db(*f.state);
    (**conn).prepare("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) "
                     "VALUES (?1, '/lib', 'running', 'copy', 0, 0)")
        ->bind(1, job)
        .run()
        .value();
    (**conn).prepare("UPDATE jobs SET build_started=1 WHERE id=?1")->bind(1, job).run().value();
  }
  auto late = f("organize_rename_event", {{"key", "n:2019:trip"}, {"name", ""}});
  EXPECT_EQ(late.code, "apply_started");
  EXPECT_EQ(late.error(), "apply_started: events can only be renamed before the copy starts");
}

// The plan files by the effective dates; a row left by an earlier rebuild (the scan has
// read the photo's date again since, and raised the revision) is brought up to date by
// the refresh after that write, and by a rename before it checks the name.
TEST(OrganizeCommands, PlanAndRenameRefreshTheEffectiveDatesFirst) {
  test::AppFixture f;
  const std::int64_t job = f.state->job_id;
  std::int64_t id = 0;
  auto stale = [&] {
    auto conn = lock_db(*f.state);
    (**conn).prepare("INSERT OR REPLACE INTO date_effective(file_id, job_id, date, precision, fixes) "
                     "VALUES (?1, ?2, '2018-03-03 10:00:00', 'second', '')")
        ->bind_all(id, job)
        .run()
        .value();
    ASSERT_TRUE(db::bump_job_revision(**conn, job));
  };
  {
    auto conn = lock_db(*f.state);
    auto& c = **conn;
    c.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/p/Disk')")->bind(1, job).run().value();
    add_kept(c, job, "t/1.jpg", "2019-07-04 10:00:00", "Trip");
    id = *c.prepare("SELECT id FROM files WHERE rel_path='t/1.jpg'")->query_int().value();
    c.prepare("UPDATE files SET blake3=?2 WHERE id=?1")->bind_all(id, std::string(64, 'a')).run().value();
  }
  stale();
  {
    auto conn = lock_db(*f.state);
    ASSERT_TRUE(organize::refresh_derived(**conn, job));  // the scan job's, after its writes
  }
  auto plan = f("organize_plan");
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan.value["events"][0]["folder"], "2019/2019-07-04 Trip");
  EXPECT_EQ(plan.value["events"][0]["start"], "2019-07-04 10:00:00");

  stale();
  auto renamed = f("organize_rename_event", {{"key", "n:2019:trip"}, {"name", "Beach"}});
  ASSERT_TRUE(renamed.ok()) << renamed.error();
  EXPECT_EQ(renamed.value["events"][0]["folder"], "2019/2019-07-04 Beach");
}

// A read writes nothing: the plan, the dates summary and a review page leave the file as
// they found it (another connection sees no commit, this one counts no change), and they
// answer what the last decision made, refreshed by the decision itself, not by the read.
TEST(OrganizeCommands, ReadsWriteNothingAndAnswerTheLastDecision) {
  test::AppFixture f;
  const std::int64_t job = f.state->job_id;
  {
    auto conn = lock_db(*f.state);
    auto& c = **conn;
    c.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/p/Disk')")->bind(1, job).run().value();
    add_kept(c, job, "t/1.jpg", "2019-07-04 10:00:00", "Trip");
    c.prepare("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext) "
              "VALUES (?1, (SELECT min(id) FROM sources), 'Box/u.jpg', 1, 0, 'photo', 'jpg')")
        ->bind(1, job)
        .run()
        .value();
    const std::int64_t undated = c.last_insert_rowid();
    c.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1, ?2, 'kept')")->bind_all(job, undated).run().value();
    c.prepare("UPDATE files SET blake3=printf('%064d', id) WHERE job_id=?1")->bind(1, job).run().value();
    c.prepare("INSERT INTO date_suggestions(job_id, file_id, year, source, created_at) VALUES (?1, ?2, 1990, 'game_guess', 0)")
        ->bind_all(job, undated)
        .run()
        .value();
  }
  auto other = db::open_job_db(f.state->data_roots, f.state->db_path).value();
  auto commits = [&] { return other.prepare("PRAGMA data_version")->query_int().value().value_or(-1); };
  auto changes = [&] { return (*lock_db(*f.state))->total_changes(); };
  auto reads = [&] {
    const auto seen = commits();
    const auto made = changes();
    Json plan = f("organize_plan").value;
    Json summary = f("dates_summary").value;
    EXPECT_TRUE(f("review_groups", Json{{"class", "burst"}, {"offset", 0}, {"limit", 5}}).ok());
    EXPECT_EQ(commits(), seen) << "a read committed";
    EXPECT_EQ(changes(), made) << "a read changed a row";
    return std::pair{plan, summary};
  };

  // The scan's writes (made here by hand) are refreshed like the scan job's.
  ASSERT_TRUE(organize::refresh_derived(other, job));
  auto [before, undated_before] = reads();
  EXPECT_EQ(before["undated"].size(), 1u);
  EXPECT_EQ(undated_before["undated"], 1);

  ASSERT_TRUE(f("date_suggestion_decide", {{"id", "g:1"}, {"accept", true}, {"month", 7}}).ok());
  auto [after, undated_after] = reads();
  EXPECT_EQ(after["undated"], Json::array());
  EXPECT_EQ(after["months"], Json::parse(R"([{"folder":"1990/1990-07","files":1}])"));
  EXPECT_EQ(undated_after["undated"], 0);
}

}  // namespace
}  // namespace lu::app
