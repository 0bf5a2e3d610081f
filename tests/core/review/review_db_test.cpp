// The review's reads of groups and merge plans, and the removal of a decision.
#include "core/review/review_db.hpp"

#include <gtest/gtest.h>

#include "core/review/review.hpp"
#include "support/jobdb.hpp"

namespace lu::review {
namespace {

// Checks the small database functions that the review is built on, straight against rows written
// with SQL. The fixture's constructor adds one source and files 1 to 4, and a test then adds
// groups that name those files as members. Most checks pair a row that should be found or changed
// with a near miss, such as the same kind of row under another job or another keeper. Decisions
// are written through store_decision, so their removal is tested on rows in the form the review
// itself stores.
struct ReviewDb : test::JobDb {
  std::int64_t source = 0;
  ReviewDb() {
    source = add_source("/photos");
    auto file = conn.prepare(
                        "INSERT INTO files(id, job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext) "
                        "VALUES (?1, ?2, ?3, ?4, ?5, 1, 0, 'photo', 'jpg')")
                    .value();
    // One prepared statement is bound again for each file. File 4 alone gets a zip entry, so a
    // test can tell a file inside an archive from a plain one.
    for (int id = 1; id <= 4; ++id) {
      file.bind_all(id, job, source, "d/" + std::to_string(id) + ".jpg", id == 4 ? "in/z.jpg" : "").run().value();
    }
  }
  void group(std::int64_t id, std::int64_t job_id, const char* cls, std::int64_t keeper, bool is_auto,
             std::vector<std::int64_t> members) {
    conn.prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes) VALUES (?1, ?2, ?3, ?4, ?5, 0, 0)")
        ->bind_all(id, job_id, cls, keeper, is_auto ? 1 : 0)
        .run()
        .value();
    for (auto m : members) {
      conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1, ?2, ?3, ?4)")
          ->bind_all(id, job_id, m, m == keeper ? 1 : 0)
          .run()
          .value();
    }
  }
};

// A group of another job reads as absent, the same as an id that was never written, and neither is
// an error.
TEST(ReviewDb, GroupsAreReadWithinTheirJob) {
  ReviewDb t;
  auto other = db::create_job(t.conn).value();
  t.group(10, t.job, "burst", 1, false, {1, 2, 3});
  t.group(11, other, "lookalike", 1, false, {1});
  EXPECT_EQ(group_class_word(t.conn, t.job, 10).value(), "burst");
  EXPECT_EQ(group_class_word(t.conn, t.job, 11).value(), std::nullopt);  // another job's group
  EXPECT_EQ(group_class_word(t.conn, t.job, 12).value(), std::nullopt);
  // The member lookup takes no job, so the caller has to know already that the group belongs to
  // the job at hand.
  EXPECT_EQ(group_member_ids(t.conn, 10).value(), (std::set<std::int64_t>{1, 2, 3}));
  EXPECT_TRUE(group_member_ids(t.conn, 12)->empty());
}

TEST(ReviewDb, DeletingADecisionTouchesOnlyThatGroupOfThatJob) {
  ReviewDb t;
  t.group(10, t.job, "burst", 1, false, {1, 2});
  t.group(20, t.job, "burst", 3, false, {3, 4});
  ASSERT_TRUE(store_decision(t.conn, t.job, Decision{10, 1, {2}}));
  ASSERT_TRUE(store_decision(t.conn, t.job, Decision{20, 3, {}}));
  ASSERT_TRUE(delete_decision(t.conn, t.job, 10));
  ASSERT_TRUE(delete_decision(t.conn, t.job, 10));  // nothing left to delete is fine
  // Group 20 has a decision, but under t.job. Naming the next job succeeds and removes nothing, as
  // the count of 1 below shows.
  ASSERT_TRUE(delete_decision(t.conn, t.job + 1, 20));
  EXPECT_EQ(t.scalar("SELECT count(*) FROM review_decisions WHERE group_id=10"), 0);
  EXPECT_EQ(t.scalar("SELECT count(*) FROM review_decisions WHERE group_id=20"), 1);
}

// The plan's rows come back with their file's location joined on, and a keeper without rows gives
// an empty list.
TEST(ReviewDb, MergePlanRowsComeInWrittenOrderWithTheirFilesLocation) {
  ReviewDb t;
  EXPECT_TRUE(merge_plan_rows(t.conn, t.job, 1)->empty());
  auto st = t.conn.prepare("INSERT INTO merge_plan(job_id, keeper_file_id, field, value, source_file_id, source) "
                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
                .value();
  // Values are JSON text, so a date is stored with its quotes and must come back with them.
  ASSERT_TRUE(st.bind_all(t.job, 1, "date", "\"2001\"", 4, "exif").run());
  ASSERT_TRUE(st.bind_all(t.job, 1, "album", "{bad", 2, "takeout_json").run());
  // This row belongs to keeper 2 and must stay out of the result, which is why two rows are
  // expected from three written.
  ASSERT_TRUE(st.bind_all(t.job, 2, "date", "\"2002\"", 3, "xmp").run());
  auto rows = merge_plan_rows(t.conn, t.job, 1);
  ASSERT_TRUE(rows) << rows.error().text;
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].field, "date");
  EXPECT_EQ((*rows)[0].value, "\"2001\"");
  EXPECT_EQ((*rows)[0].source_file_id, 4);
  EXPECT_EQ((*rows)[0].source, "exif");
  // The location is that of file 4, which supplied the value, and not that of keeper 1. Its parts
  // stay separate: source folder, path within it and zip entry.
  EXPECT_EQ((*rows)[0].location.source_path, "/photos");
  EXPECT_EQ((*rows)[0].location.rel_path, "d/4.jpg");
  EXPECT_EQ((*rows)[0].location.zip_entry, "in/z.jpg");
  EXPECT_EQ((*rows)[1].value, "{bad");  // stored text, not checked here
}

TEST(ReviewDb, OnlyAnAutomaticGroupOfTheJobCountsForItsKeeper) {
  ReviewDb t;
  auto other = db::create_job(t.conn).value();
  t.group(10, t.job, "burst", 1, false, {1, 2});
  t.group(11, t.job, "duplicate", 3, true, {3, 4});
  t.group(12, other, "duplicate", 2, true, {2});
  // File 1 is a keeper, but its group is not automatic, so being a keeper is not enough.
  EXPECT_FALSE(keeps_auto_group(t.conn, t.job, 1).value());
  // Group 11 has the auto flag and belongs to this job, so its keeper counts.
  EXPECT_TRUE(keeps_auto_group(t.conn, t.job, 3).value());
  EXPECT_FALSE(keeps_auto_group(t.conn, t.job, 2).value());  // the other job's group
}

}  // namespace
}  // namespace lu::review
