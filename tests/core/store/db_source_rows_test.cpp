// Sources added by the source commands, their counts, the newest job, file locations
// and the list of every setting.
#include <gtest/gtest.h>

#include "core/store/db_file_location.hpp"
#include "core/store/db_jobs_newest.hpp"
#include "core/store/db_source_rows.hpp"
#include "core/store/settings.hpp"
#include "core/store/settings_rows.hpp"
#include "support/jobdb.hpp"

namespace lu::db {
namespace {

// A path is unique within a job, not across jobs, and the kind plays no part in telling two
// sources apart.
TEST(DbSourceRows, APathAddedTwiceKeepsItsFirstRowAndKind) {
  test::JobDb t;
  ASSERT_TRUE(insert_source(t.conn, t.job, SourceKind::disk, "/photos/\xFFname"));
  // The repeat must succeed rather than report a conflict, yet it leaves the stored row alone: the
  // kind stays disk even though folder was passed the second time.
  ASSERT_TRUE(insert_source(t.conn, t.job, SourceKind::folder, "/photos/\xFFname"));
  auto rows = list_sources(t.conn, t.job).value();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, SourceKind::disk);
  EXPECT_EQ(rows[0].path, "/photos/\xFFname");  // the bytes as they are
  // Another job may add the same path.
  auto other = create_job(t.conn).value();
  ASSERT_TRUE(insert_source(t.conn, other, SourceKind::folder, "/photos/\xFFname"));
  EXPECT_EQ(list_sources(t.conn, other)->size(), 1u);
}

TEST(DbSourceRows, CountsComeFromTheSourceRowAndTheJobsFiles) {
  test::JobDb t;
  auto id = t.add_source("/p");
  // No WHERE is needed while this is the only source. Two different stored numbers, 3 and 2, make
  // a mix-up of the two columns show.
  t.exec("UPDATE sources SET read_only=1, placeholder_count=3, package_count=2");
  auto other = create_job(t.conn).value();
  auto file = t.conn.prepare(
                       "INSERT INTO files(job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext) "
                       "VALUES (?1, ?2, ?3, '', 1, 0, 'photo', 'jpg')")
                  .value();
  // All three files share one source id, so only the job id separates them: t.job owns two, and a
  // count that filtered by source alone would give 3.
  for (auto [job, rel] : std::vector<std::pair<std::int64_t, const char*>>{{t.job, "a.jpg"}, {t.job, "b.jpg"}, {other, "c.jpg"}}) {
    ASSERT_TRUE(file.bind_all(job, id, rel).run());
  }
  auto counts = source_counts(t.conn, t.job, id);
  ASSERT_TRUE(counts) << counts.error().text;
  EXPECT_TRUE(counts->read_only);
  EXPECT_EQ(counts->placeholders, 3u);
  EXPECT_EQ(counts->packages, 2u);
  EXPECT_EQ(counts->files, 2u);  // the other job's file is not counted
  // An id that matches no source is a success with read_only false and zero counts, not an error.
  auto none = source_counts(t.conn, t.job, 999).value();
  EXPECT_FALSE(none.read_only);
  EXPECT_EQ(none.files + none.placeholders + none.packages, 0u);
}

// An empty jobs table is not a failure: the result still holds a value, and that value is an empty
// optional.
TEST(DbSourceRows, NewestJobIsTheHighestIdAndNoneWithoutJobs) {
  test::JobDb t;
  EXPECT_EQ(newest_job_id(t.conn).value(), t.job);
  auto second = create_job(t.conn).value();
  EXPECT_EQ(newest_job_id(t.conn).value(), second);
  t.exec("DELETE FROM jobs");
  EXPECT_EQ(newest_job_id(t.conn).value(), std::nullopt);
}

TEST(DbSourceRows, FileLocationJoinsTheSourcePath) {
  test::JobDb t;
  auto src = t.add_source("/photos/t.zip", "takeout_zip");
  t.exec("PRAGMA foreign_keys=OFF");
  auto file = t.conn.prepare(
                       "INSERT INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext) "
                       "VALUES (?1, ?2, ?3, ?4, ?5, 1, 0, 'photo', 'jpg')")
                  .value();
  // A file inside an archive has an empty rel_path and its name in zip_entry. The id 5 is set by
  // hand so that the lookup of 6 below is sure to miss.
  ASSERT_TRUE(file.bind_all(5, t.job, src, "", "Takeout/a.jpg").run());
  auto at = file_location(t.conn, 5);
  // Two layers are checked: the outer result says the query worked, the inner optional says the
  // file exists. Both must hold before the fields are read.
  ASSERT_TRUE(at && *at);
  EXPECT_EQ((*at)->source_path, "/photos/t.zip");
  EXPECT_EQ((*at)->rel_path, "");
  EXPECT_EQ((*at)->zip_entry, "Takeout/a.jpg");
  EXPECT_EQ(file_location(t.conn, 6).value(), std::nullopt);
}

TEST(SettingsRows, EverySettingInJobThenKeyOrder) {
  test::JobDb t;
  // The settings are written in a different order from the one expected back. The app-wide row has
  // job id 0 and so comes first, then layout sorts before library within the job.
  ASSERT_TRUE(settings::set(t.conn, t.job, "layout", "year"));
  ASSERT_TRUE(settings::set(t.conn, settings::kAppWide, "onboarded", "1"));
  ASSERT_TRUE(settings::set(t.conn, t.job, "library", "/lib"));
  auto rows = settings::all_rows(t.conn);
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0].job_id, 0);
  EXPECT_EQ((*rows)[0].key, "onboarded");
  EXPECT_EQ((*rows)[1].key, "layout");
  EXPECT_EQ((*rows)[2].key, "library");
  EXPECT_EQ((*rows)[2].value, "/lib");
}

}  // namespace
}  // namespace lu::db
