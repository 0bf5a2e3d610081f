// The build summary before and after the build records its set-aside files, and the
// space plan: the manifest estimate, the margin, the folder states and a shared disk.
#include "core/build/apply_space.hpp"

#include <gtest/gtest.h>

#include "support/build_job.hpp"
#include "core/build/apply_start.hpp"
#include "core/build/apply_summary.hpp"
#include "core/copy/library_copy.hpp"

namespace lu::apply {
namespace {
namespace fs = std::filesystem;

// Files 2, 3 and 4 are known first from the decision and later from the ledger. The two must not
// be added up: both summaries give 3, not 6.
TEST(ApplySummary, SetAsideCountsTheSameBeforeAndWhileTheBuildRuns) {
  test::BuildDb db;
  for (int id = 1; id <= 5; ++id) db.file(id, 100);
  db.file(6, 10, "duplicate_of", std::nullopt, std::nullopt, 1);
  db.file(7, 20, "merged_into", std::nullopt, std::nullopt, 1);
  db.file(8, 5, std::nullopt);  // no ledger row yet
  db.group(1, 1, {1, 2, 3, 4});
  db.decide(1, 1);  // sets 2, 3 and 4 aside
  db.group(2, 5, {5, 6});  // no decision: unresolved

  auto before = summary(db.conn, db.job).value();
  // File 8 counts here although it has no ledger row: 2 kept, 3 set aside and 2 proven copies make
  // 7, and it is the eighth.
  EXPECT_EQ(before.files_in, 8u);
  // Files 1 and 5 at 100 bytes each; file 5 stays kept while its group is undecided.
  EXPECT_EQ(before.kept, 2u);
  EXPECT_EQ(before.kept_bytes, 200u);
  EXPECT_EQ(before.set_aside, 3u);
  EXPECT_EQ(before.set_aside_bytes, 300u);
  // Files 6 and 7, 10 + 20 bytes. The merged figures below are a part of these (file 7 alone), so
  // adding both pairs would count it twice.
  EXPECT_EQ(before.proven_copies, 2u);
  EXPECT_EQ(before.proven_bytes, 30u);
  EXPECT_EQ(before.merged_copies, 1u);
  EXPECT_EQ(before.merged_bytes, 20u);
  EXPECT_EQ(before.unresolved_groups, 1u);
  EXPECT_FALSE(before.library);

  create_run(db.conn, db.job, "/lib").value();
  for (int id : {2, 3, 4}) db.ledger(id, "set_aside");  // the recovery phase moved them
  auto during = summary(db.conn, db.job).value();
  EXPECT_EQ(during.kept, 2u);
  EXPECT_EQ(during.set_aside, 3u);
  EXPECT_EQ(during.set_aside_bytes, 300u);
  EXPECT_EQ(during.library, "/lib");
}

struct Sized : test::BuildDb {
  // 1000 files in: 800 kept, 150 set aside, 50 merged.
  Sized() {
    auto tx = db::begin_transaction(conn).value();
    for (int id = 1; id <= 1000; ++id) {
      // Ids 1 to 800 are kept, 801 to 950 set aside, and 951 to 1000 merged into file 1, which is
      // itself kept.
      const char* outcome = id <= 800 ? "kept" : id <= 950 ? "set_aside" : "merged_into";
      file(id, 1000, std::string(outcome), std::nullopt, std::nullopt,
           id > 950 ? std::optional<std::int64_t>(1) : std::nullopt);
    }
    tx.commit().value();
  }
};

TEST(ApplySpace, NumbersWithoutAFolder) {
  Sized db;
  auto p = plan_space(db.conn, db.job, std::nullopt).value();
  EXPECT_EQ(p.manifest_bytes, 552'096u);
  EXPECT_EQ(p.output_bytes, 800'000u);
  // Set-aside files and merged originals both count as recovery: (150 + 50) x 1000 bytes.
  EXPECT_EQ(p.recovery_bytes, 200'000u);
  // The peak is the plain sum, 1,552,096 bytes, with no margin in it.
  EXPECT_EQ(p.peak_bytes, 800'000u + 200'000u + 552'096u);
  EXPECT_FALSE(p.library);
  EXPECT_FALSE(p.library_ok);
  // Without a folder the disk figures stay empty, which callers must tell apart from 0 or false.
  EXPECT_FALSE(p.free_bytes);
  EXPECT_FALSE(p.enough);
  EXPECT_FALSE(p.shared_disk);
  EXPECT_EQ(p.files_kept, 800u);
  EXPECT_EQ(p.files_set_aside, 150u);
  EXPECT_EQ(p.files_proven, 50u);
}

TEST(ApplySpace, FolderStates) {
  Sized db;
  fs::create_directories(db.dir / "disk");
  // The plan answers with links resolved, so the expected path starts from the canonical temp
  // folder. New/Library does not exist yet, which is no reason to refuse.
  std::string missing = fs::canonical(db.dir.path()).string() + "/disk/New/Library";
  auto p = plan_space(db.conn, db.job, missing).value();
  EXPECT_TRUE(p.library_ok);
  EXPECT_EQ(p.library, missing);
  ASSERT_TRUE(p.free_bytes) << "planned on the deepest existing folder";
  EXPECT_GT(*p.free_bytes, 0u);
  ASSERT_TRUE(p.shared_disk) << "the source lies on the same volume";
  EXPECT_EQ(p.shared_disk->source, "photos");
  EXPECT_FALSE(p.shared_disk->hard_disk);

  auto refused = plan_space(db.conn, db.job, "relative/Library").value();
  // A refused folder still gives a successful plan, with the reason in library_error, so value()
  // holds here.
  EXPECT_FALSE(refused.library_ok);
  EXPECT_EQ(refused.library_error, "not_absolute");
  EXPECT_FALSE(refused.free_bytes);

  // Copies already in the library lower what is still to write, never below 0.
  db.exec("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (1, 1, 'x', 'k', 99999999)");
  // The recorded 99,999,999 bytes exceed the whole peak of 1,552,096, so the result stops at 0.
  EXPECT_EQ(plan_space(db.conn, db.job, std::nullopt).value().peak_bytes, 0u);
}

TEST(ApplySpace, MarginAndSharedDiskEstimate) {
  // A hundredth of 100 GB is 1 GB. The same share of 10 GB would be 100 MB, so the minimum applies
  // there, as it does for 0.
  EXPECT_EQ(space_margin(100'000'000'000), 1'000'000'000u);
  EXPECT_EQ(space_margin(10'000'000'000), kMinMargin);
  EXPECT_EQ(space_margin(0), kMinMargin);

  test::BuildDb db;
  auto second = db.add_source((db.dir / "more").string());
  fs::create_directories(db.dir / "more");
  // 30 GB left in the first source, 50 GB in the second, which is on a hard disk.
  db.file(1, 30'000'000'000);
  db.file(2, 50'000'000'000, "kept", std::nullopt, std::nullopt, std::nullopt, second);
  db::set_disk_facts(db.conn, second, db::DiskMedium::hdd, db::DiskOrigin::os, std::nullopt).value();
  auto shared = shared_disk(db.conn, db.job, db.dir.path()).value();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->source, "more");
  EXPECT_TRUE(shared->hard_disk);
  EXPECT_EQ(shared->extra_secs, 960u);

  // Nothing left to copy still names the shared disk.
  db.copied(1, 1);
  db.copied(2, 1);
  shared = shared_disk(db.conn, db.job, db.dir.path()).value();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->extra_secs, 0u);
}

TEST(ApplySpace, StagingLeftoversCountTheStagedCopies) {
  test::TempDir dir;
  EXPECT_EQ(staging_leftovers(dir / "none"), 0u);
  fs::path staging = dir / ".lumbra-staging.lu-scratch";
  fs::create_directories(staging / "ab.lu-scratch");
  test::write_file(staging / "ab.lu-scratch/k1.lu-scratch", std::string(10, 'x'));
  test::write_file(staging / "ab.lu-scratch/k2.lu-scratch", std::string(5, 'x'));
  test::write_file(staging / "complete-1.lu-scratch", std::string(100, 'x'));  // not a copy
  // The argument is the library folder, not the staging folder inside it. The copies sit one level
  // down in staging, so 10 + 5 bytes count and the 100 at its top do not.
  EXPECT_EQ(staging_leftovers(dir.path()), 15u);
}

}  // namespace
}  // namespace lu::apply
