// The two run histories the gate reads: verify runs and backup runs, their tables made
// by the job database's schema, the rows stored and read back in the record's own form.
#include "core/cloud/gate_records.hpp"

#include <gtest/gtest.h>

#include "core/proof/backup_records.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/library.hpp"
#include "support/jobdb.hpp"

namespace lu::gate {
namespace {

TEST(GateRecords, VerifyRunIsStoredWithItsCountsAndNonUtf8LibraryReadable) {
  test::JobDb db;
  verify::VerifyOutcome outcome;
  outcome.manifest = "manifest-blake3.txt + manifest-sha256.txt";
  outcome.listed = 10;
  outcome.ok = 7;
  outcome.bytes = 7000;
  outcome.missing = {"a.jpg"};
  outcome.mismatched = {{"b.jpg", "blake3"}, {"c.jpg", "size"}};
  auto run = record_verify_run(db.conn, db.job, std::string("/lib/\xff"), outcome);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_GT(run->id, 0);
  // The path is kept as valid UTF-8 text, so the byte FF comes back as U+FFFD.
  EXPECT_EQ(run->library, "/lib/\xEF\xBF\xBD");
  EXPECT_GT(run->at, 1'700'000'000);
  // Packs five counts into one number so that a single query checks them: 10 * 1,000,000 + 7 *
  // 10,000 + 1 * 100 + 2 * 10 + 0 = 10,070,120. The test counts must stay small enough not to run
  // into each other's digits.
  EXPECT_EQ(db.scalar("SELECT listed*1000000 + ok*10000 + missing*100 + mismatched*10 + unreadable FROM verify_runs"),
            10'070'120);
  // A second run adds a row; the first stays.
  ASSERT_TRUE(record_verify_run(db.conn, db.job, "/lib", outcome));
  EXPECT_EQ(db.scalar("SELECT count(*) FROM verify_runs WHERE job_id=1"), 2);
  EXPECT_EQ(db.scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('backup_runs','backup_runs_job','verify_runs_job')"), 3);
}

TEST(BackupRecords, ResultFollowsTheCountsAndRowsReadBackNewestFirst) {
  test::JobDb db;
  struct Case {
    std::uint64_t files, ok_files, conflicts;
    bool cancelled;
    const char* result;
  } cases[] = {
      {5, 5, 0, false, "ok"},     {5, 5, 1, false, "failed"}, {5, 4, 0, false, "failed"},
      {0, 0, 0, false, "failed"}, {5, 5, 0, true, "cancelled"},
  };
  // "ok" needs at least one file, ok_files equal to files and no conflicts; a cancelled run is
  // "cancelled" even with 5 of 5. store_record writes the result and the new id back into the
  // record, which is why both are checked on r.
  for (const Case& c : cases) {
    backup::BackupRecord r;
    r.kind = backup::BackupKind::create;
    r.path = "/backup";
    r.library = "/lib";
    r.files = c.files;
    r.ok_files = c.ok_files;
    r.conflicts = c.conflicts;
    r.detail = {"one \"quoted\" problem"};
    ASSERT_TRUE(backup::store_record(db.conn, db.job, r, c.cancelled));
    ASSERT_TRUE(r.result);
    EXPECT_EQ(to_word(*r.result), c.result) << c.files << " " << c.ok_files << " " << c.conflicts;
    EXPECT_GT(r.id, 0);
  }
  // Row 1 was stored first and so comes last in the list. Its unreadable detail must turn into an
  // empty list rather than make the whole read fail.
  db.exec("UPDATE backup_runs SET detail='not json' WHERE id=1");
  auto list = backup::list_records(db.conn, db.job);
  ASSERT_TRUE(list) << list.error().text;
  ASSERT_EQ(list->size(), 5u);
  EXPECT_EQ(list->front().result, backup::BackupResult::cancelled);
  EXPECT_EQ(list->front().detail, std::vector<std::string>{"one \"quoted\" problem"});
  EXPECT_TRUE(list->back().detail.empty());
  const std::string json = app::page_json(list->back()).dump();
  // The comparison stops before started_at and resumes at result, since times differ between runs.
  // Key order matters, as the text is compared directly.
  EXPECT_EQ(json.substr(0, json.find(",\"started_at\"")), R"({"id":1,"kind":"create","path":"/backup","library":"/lib")");
  EXPECT_NE(json.find(R"("result":"ok","same_volume":false,"manifest_fingerprint":"","detail":[]})"), std::string::npos) << json;
  // A word outside its set is an error, never a result the gate could take for "ok".
  for (const char* sql : {"UPDATE backup_runs SET result='OK' WHERE id=1", "UPDATE backup_runs SET kind='copy' WHERE id=1"}) {
    // A new database for each statement puts the stored row at id 1 and keeps one damaged word
    // from hiding the other.
    test::JobDb other;
    backup::BackupRecord r;
    // One good file out of one is stored as "ok", so 'OK' differs from the valid word in case
    // alone.
    r.files = r.ok_files = 1;
    ASSERT_TRUE(backup::store_record(other.conn, other.job, r, false));
    other.exec(sql);
    auto read = backup::list_records(other.conn, other.job);
    ASSERT_FALSE(read) << sql;
    EXPECT_EQ(read.error().kind, ErrorKind::invalid_data) << sql;
  }
}

}  // namespace
}  // namespace lu::gate
