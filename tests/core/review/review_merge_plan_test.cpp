// The merge plan of a keeper as the review shows it: rows filed by their field, the
// locations of their files, and when there is no plan at all.
#include "core/review/review_merge_plan.hpp"

#include <gtest/gtest.h>

#include "support/review_job.hpp"

namespace lu::review {
namespace {

using test::ReviewJob;

// Writes merge_plan rows by hand and checks how merge_plan turns them into one object for a
// keeper. This helper stores the value exactly as given, so a test can write broken JSON as well
// as sound text. The insertion order matters, because the later of two rows wins for a
// single-valued field and albums keep the order they were written in. The files and groups come
// from ReviewJob.
void plan_row(ReviewJob& t, std::int64_t keeper, const char* field, const char* value, std::int64_t from,
              const char* source) {
  t.conn.prepare("INSERT INTO merge_plan(job_id, keeper_file_id, field, value, source_file_id, source) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
      ->bind_all(t.job, keeper, field, value, from, source)
      .run()
      .value();
}

// Rows of several fields are mixed on purpose, so each must be filed by its field name and not by
// its position.
TEST(ReviewMergePlan, RowsAreFiledByTheirFieldTheLaterSingleValueWinning) {
  ReviewJob t;
  plan_row(t, 1, "date", "\"2001-01-01 00:00:00\"", 3, "exif");
  plan_row(t, 1, "album", "\"Trip\"", 9, "takeout_json");
  plan_row(t, 1, "date", "\"2002-02-02 00:00:00\"", 4, "filename");
  plan_row(t, 1, "title", "{not json", 4, "xmp");
  // The plan has no place for this field, and the row must not make the call fail.
  plan_row(t, 1, "weather", "\"sunny\"", 4, "xmp");
  // Longitude comes first here, against alphabetical order, so a parser that sorts keys would be
  // noticed below.
  plan_row(t, 1, "gps", "{\"lon\":2.5,\"lat\":1}", 5, "exif");
  plan_row(t, 1, "album", "\"Home\"", 3, "takeout_json");
  plan_row(t, 2, "caption", "\"other keeper\"", 3, "xmp");
  auto plan = merge_plan(t.conn, t.job, 1);
  ASSERT_TRUE(plan) << plan.error().text;
  // The result has two layers: the outer one says whether the database could be read, the inner
  // one whether there is a plan.
  ASSERT_TRUE(*plan);
  const MergePlan& p = **plan;
  EXPECT_EQ(p.keeper_file_id, 1);
  EXPECT_EQ(p.keeper_path, "/photos/d/1.jpg");
  ASSERT_TRUE(p.date);
  EXPECT_EQ(p.date->value, "2002-02-02 00:00:00");
  EXPECT_EQ(p.date->source_file_id, 4);
  EXPECT_EQ(p.date->source_path, "/photos/d/4.jpg");
  EXPECT_EQ(p.date->source, "filename");
  ASSERT_TRUE(p.title);
  // The title is present with a null value, so one unreadable text does not cost the row or the
  // rest of the plan.
  EXPECT_TRUE(p.title->value.is_null()) << "stored text that is no JSON";
  ASSERT_TRUE(p.gps);
  EXPECT_EQ(p.gps->value.dump(), R"({"lon":2.5,"lat":1})") << "keys in stored order";
  EXPECT_EQ(p.caption, std::nullopt) << "another keeper's row";
  ASSERT_EQ(p.albums.size(), 2u);
  EXPECT_EQ(p.albums[0].value, "Trip");
  // File 9 lies in an archive, and its path is shown as the archive, an exclamation mark and the
  // entry.
  EXPECT_EQ(p.albums[0].source_path, "/photos/t.zip!inner/a.jpg");
  EXPECT_EQ(p.albums[1].value, "Home");
  EXPECT_TRUE(p.keywords.empty());
}

TEST(ReviewMergePlan, NoRowsIsNoPlanUnlessTheFileKeepsProvenCopies) {
  ReviewJob t;
  // The true marks the group as automatic, which is what lets file 2 have a plan without a single
  // row.
  t.group(20, "duplicate", 2, {2, 3}, true);
  t.group(21, "burst", 4, {4, 5});
  EXPECT_EQ(merge_plan(t.conn, t.job, 1).value(), std::nullopt);
  EXPECT_EQ(merge_plan(t.conn, t.job, 4).value(), std::nullopt) << "a keeper of a reviewed group";
  auto kept = merge_plan(t.conn, t.job, 2).value();
  ASSERT_TRUE(kept);
  // The plan of a file without rows still names the keeper and its path, and its fields are empty.
  EXPECT_EQ(kept->keeper_path, "/photos/d/2.jpg");
  EXPECT_EQ(kept->date, std::nullopt);
  EXPECT_TRUE(kept->albums.empty());
  // Rows exist for keeper 77 but no such file does. That is an error and not an absent plan, since
  // the keeper's path cannot be given.
  plan_row(t, 77, "date", "\"2001\"", 3, "exif");
  auto gone = merge_plan(t.conn, t.job, 77);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "no file 77");
}

}  // namespace
}  // namespace lu::review
