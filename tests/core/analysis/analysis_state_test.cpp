// The analysis's state of a job: its own table's rows, kept apart per job, and the state
// that a database from before the table kept as a setting, moved there when it opens.
#include "core/analysis/analysis_state.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "core/store/db_schema.hpp"
#include "core/store/settings.hpp"
#include "core/store/settings_rows.hpp"
#include "support/jobdb.hpp"
#include "support/tempdir.hpp"

namespace lu::analysis {
namespace {

using States = std::vector<std::pair<std::int64_t, JobState>>;

TEST(AnalysisState, EachJobKeepsItsOwnStateUntilCleared) {
  test::JobDb t;
  const std::int64_t other = db::create_job(t.conn).value();
  EXPECT_EQ(job_state(t.conn, t.job).value(), std::nullopt);
  ASSERT_TRUE(set_job_state(t.conn, t.job, JobState::running));
  ASSERT_TRUE(set_job_state(t.conn, other, JobState::running));
  ASSERT_TRUE(set_job_state(t.conn, t.job, JobState::cancelled));  // replaces
  EXPECT_EQ(job_state(t.conn, t.job).value(), JobState::cancelled);
  EXPECT_EQ(job_states(t.conn).value(), (States{{t.job, JobState::cancelled}, {other, JobState::running}}));
  ASSERT_TRUE(clear_job_state(t.conn, t.job));
  EXPECT_EQ(job_state(t.conn, t.job).value(), std::nullopt);
  EXPECT_EQ(job_state(t.conn, other).value(), JobState::running);
  ASSERT_TRUE(clear_job_state(t.conn, t.job));  // clearing nothing is no error
}

// A database of the last version that kept the state as the job's setting: the two words
// the program wrote move to the table, per job; any other text meant no state and goes;
// every other setting stays.
TEST(AnalysisState, AnOlderDatabaseKeepsTheStateItHeldAsASetting) {
  test::TempDir dir;
  const auto path = dir / "lumbra.db";
  {
    auto raw = db::Connection::open(path.native(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
    ASSERT_TRUE(db::run_base_batch(raw));
    ASSERT_TRUE(db::migrate(raw, 21));
    ASSERT_TRUE(raw.exec(
        "INSERT INTO jobs(id, name, created_at) VALUES (1, 'library', 0), (2, 'library', 0), (3, 'library', 0);"
        "INSERT INTO settings VALUES (1, 'analysis_state', 'running'), (2, 'analysis_state', 'cancelled'),"
        " (3, 'analysis_state', 'Running'), (1, 'library', '/lib'), (0, 'onboarded', '1');"));
  }
  auto conn = db::open_job_db(guard::writable_root(dir.path()).value(), path).value();
  EXPECT_EQ(job_states(conn).value(), (States{{1, JobState::running}, {2, JobState::cancelled}}));
  std::vector<std::string> left;
  auto rows = settings::all_rows(conn).value();
  for (const auto& row : rows) left.push_back(std::to_string(row.job_id) + "." + row.key);
  EXPECT_EQ(left, (std::vector<std::string>{"0.onboarded", "1.library"}));
}

}  // namespace
}  // namespace lu::analysis
