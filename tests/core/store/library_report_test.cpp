/*
 * Checks that the ledger report notices when a job's files and their recorded outcomes disagree.
 * The fixture stores files in a job database and keeps their ids, tests give those files outcomes
 * by index, and the report then counts what the tables hold. Faults that the fixture's calls don't
 * produce are written with raw SQL on the same connection. The last test adds a second connection
 * that writes in the middle of a report, to show that the counts belong to one moment.
 */
#include "core/store/library_report.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/store/db.hpp"
#include "support/jobdb.hpp"

namespace lu::library {
namespace {

// A job with `n` stored files f0..f(n-1); ids in order.
struct Ledger {
  // The hash letter runs from 'a' to 'f' and then wraps, so f0 and f6 would share a hash. Ids are
  // read back by rel_path, which ties ids[i] to file i whatever order the store assigned them in.
  explicit Ledger(int n) {
    const auto src = t.add_source("/p");
    std::vector<scan::FileRecord> records(n);
    for (int i = 0; i < n; ++i) {
      records[i].source_id = src;
      records[i].rel_path = "f" + std::to_string(i);
      records[i].blake3 = std::string(64, 'a' + i % 6);
    }
    EXPECT_TRUE(db::store_scanned_files(t.conn, t.job, records));
    for (int i = 0; i < n; ++i) ids.push_back(t.scalar(("SELECT id FROM files WHERE rel_path='f" + std::to_string(i) + "'").c_str()));
  }
  // `target` is an index like `i`, not a database id; both are translated through `ids`. A failed
  // ASSERT leaves just this helper, so the calling test carries on.
  void outcome(int i, LedgerOutcome o, std::optional<int> target = std::nullopt) {
    std::optional<std::int64_t> target_id;
    if (target) target_id = ids[*target];
    ASSERT_TRUE(db::set_ledger_outcome(t.conn, t.job, ids[i], o, "", target_id, std::nullopt));
  }
  // An ASSERT can't be used in a function that returns a value, so a failed report is recorded by
  // EXPECT and an empty one is handed back.
  LedgerReport report() {
    auto r = ledger_report(t.conn, t.job);
    EXPECT_TRUE(r) << r.error().text;
    return r ? *r : LedgerReport{};
  }

  test::JobDb t;
  std::vector<std::int64_t> ids;
};

TEST(LedgerReport, EmptyJobIsComplete) {
  Ledger l(0);
  auto r = l.report();
  EXPECT_TRUE(r.complete());
  EXPECT_TRUE(r.by_outcome.empty());
  EXPECT_EQ(r.text(),
            "LedgerReport { files: 0, with_outcome: 0, missing: 0, duplicated: 0, orphaned: 0, dangling_targets: 0,"
            " by_outcome: {}, metadata_enriched: 0, enriched_inconsistent: 0, copies_without_hash: 0 }");
}

TEST(LedgerReport, TextFormListsOutcomesInByteOrder) {
  Ledger l(4);
  l.outcome(0, LedgerOutcome::kept);
  l.outcome(1, LedgerOutcome::kept);
  // File 3 gets no outcome yet, which gives files 4, with_outcome 3 and missing 1. "duplicate_of"
  // sorts before "kept" although it was recorded later and has the smaller count.
  l.outcome(2, LedgerOutcome::duplicate_of, 0);
  auto r = l.report();
  EXPECT_FALSE(r.complete());
  EXPECT_EQ(r.text(),
            "LedgerReport { files: 4, with_outcome: 3, missing: 1, duplicated: 0, orphaned: 0, dangling_targets: 0,"
            " by_outcome: {\"duplicate_of\": 1, \"kept\": 2}, metadata_enriched: 0, enriched_inconsistent: 0,"
            " copies_without_hash: 0 }");
  l.outcome(3, LedgerOutcome::skipped_non_media);
  EXPECT_TRUE(l.report().complete());
}

TEST(LedgerReport, FaultsThatMakeItIncomplete) {
  struct Case {
    const char* name;
    void (*setup)(Ledger&);
    const char* field;
    // Points at the same counter that `field` names, so one row can check both the number and its
    // place in the text.
    std::uint64_t LedgerReport::*member;
  };
  const Case cases[] = {
      {"duplicate of a duplicate",
       [](Ledger& l) {
         l.outcome(0, LedgerOutcome::kept);
         l.outcome(1, LedgerOutcome::duplicate_of, 0);
         // File 1 points at a kept file and is fine. File 2 points at file 1, which is itself a
         // duplicate, so the count is 1 and not 2.
         l.outcome(2, LedgerOutcome::duplicate_of, 1);
       },
       "dangling_targets", &LedgerReport::dangling_targets},
      {"merged without a target",
       [](Ledger& l) {
         l.outcome(0, LedgerOutcome::kept);
         l.outcome(1, LedgerOutcome::kept);
         l.outcome(2, LedgerOutcome::merged_into);
       },
       "dangling_targets", &LedgerReport::dangling_targets},
      {"target set aside",
       [](Ledger& l) {
         // The target exists and has an outcome, but a file that was set aside can't stand in for
         // the one merged into it.
         l.outcome(0, LedgerOutcome::set_aside);
         l.outcome(1, LedgerOutcome::kept);
         l.outcome(2, LedgerOutcome::merged_into, 0);
       },
       "dangling_targets", &LedgerReport::dangling_targets},
      {"metadata written for nothing",
       [](Ledger& l) {
         l.outcome(0, LedgerOutcome::kept);
         l.outcome(1, LedgerOutcome::kept);
         l.outcome(2, LedgerOutcome::kept);
         // The ids are written out as 1 and 1, which relies on a new database numbering its first
         // file and job from 1. No library copy exists for this file.
         l.t.exec("INSERT INTO metadata_enriched(file_id, job_id, method, fields, identity, source_blake3,"
                  " library_blake3, at) VALUES (1, 1, 'none', '[]', 'scan_data_identical', 'a', 'b', 0)");
       },
       "enriched_inconsistent", &LedgerReport::enriched_inconsistent},
      {"copy of an unhashed file",
       [](Ledger& l) {
         for (int i = 0; i < 3; ++i) l.outcome(i, LedgerOutcome::kept);
         // The hash is removed after the outcomes are in, so the ledger stays whole and the copy
         // recorded next is the one thing at fault.
         l.t.exec("UPDATE files SET blake3=NULL, light_key='tx' WHERE id=1");
         ASSERT_TRUE(db::insert_library_file(l.t.conn, 1, l.t.job, "L/f0", std::string(64, 'a'), 1));
       },
       "copies_without_hash", &LedgerReport::copies_without_hash},
      {"orphaned row",
       [](Ledger& l) {
         for (int i = 0; i < 3; ++i) l.outcome(i, LedgerOutcome::kept);
         // File 999 does not exist; with foreign keys enforced, SQLite would refuse the ledger row
         // below.
         l.t.exec("PRAGMA foreign_keys = OFF");
         l.t.exec("INSERT INTO ledger(job_id, file_id, outcome) VALUES (1, 999, 'kept')");
       },
       "orphaned", &LedgerReport::orphaned},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new database for each case keeps faults from adding up and lets the hard-coded ids hold.
    Ledger l(3);
    c.setup(l);
    auto r = l.report();
    EXPECT_EQ(r.*c.member, 1u);
    // Shows that the report is incomplete because of the fault itself and not because an outcome
    // is missing. For the orphaned row it also shows that with_outcome stays at 3 and leaves file
    // 999 out.
    EXPECT_EQ(r.files, r.with_outcome);
    EXPECT_FALSE(r.complete());
    EXPECT_NE(r.text().find(std::string(c.field) + ": 1"), std::string::npos) << r.text();
  }
}

TEST(LedgerReport, EnrichedRowsFitOnlyAKeptCopyWithTheRecordedHash) {
  Ledger l(1);
  l.outcome(0, LedgerOutcome::kept);
  // The copy's hash is 64 times 'c', the same text as library_blake3 in the row below. The row's
  // source_blake3 is a lone 'a', unlike the file's stored hash, and that does not make it
  // inconsistent.
  ASSERT_TRUE(db::insert_library_file(l.t.conn, l.ids[0], l.t.job, "L/f0", std::string(64, 'c'), 1));
  l.t.exec("INSERT INTO metadata_enriched(file_id, job_id, method, fields, identity, source_blake3, library_blake3, at)"
           " VALUES (1, 1, 'exif', '[\"date\"]', 'media_bytes_unchanged', 'a', 'cccccccccccccccccccccccccccccccc"
           "cccccccccccccccccccccccccccccccc', 0)");
  auto r = l.report();
  EXPECT_EQ(r.metadata_enriched, 1u);
  EXPECT_EQ(r.enriched_inconsistent, 0u);
  EXPECT_TRUE(r.complete());
  // Once the copy's hash differs from the recorded one, the same enriched row turns inconsistent.
  l.t.exec("UPDATE library_files SET blake3='other'");
  EXPECT_EQ(l.report().enriched_inconsistent, 1u);
}

TEST(LedgerReport, UnknownWordsAreCountedAsStoredAndOtherJobsLeftOut) {
  Ledger l(2);
  l.outcome(0, LedgerOutcome::kept);
  l.outcome(1, LedgerOutcome::kept);
  // Outcome words are not folded or checked against the known ones: 'Kept' gets its own entry
  // beside 'kept', and the file still counts as having an outcome.
  l.t.exec("UPDATE ledger SET outcome='Kept' WHERE file_id=2");
  std::vector<scan::FileRecord> other(1);
  other[0].source_id = 1;
  other[0].rel_path = "x";
  // This file has no outcome, so if the report let it in, files would be 3 and the job incomplete.
  ASSERT_TRUE(db::store_scanned_files(l.t.conn, l.t.job + 1, other));
  auto r = l.report();
  EXPECT_EQ(r.files, 2u);
  EXPECT_EQ(r.by_outcome, (std::map<std::string, std::uint64_t>{{"Kept", 1}, {"kept", 1}}));
  EXPECT_TRUE(r.complete());
}

// All counts come from one snapshot: a file stored by another connection while the
// report runs shows up in none of them, or in all of them.
TEST(LedgerReport, CountsAgreeWhileAnotherConnectionWrites) {
  Ledger l(2);
  l.outcome(0, LedgerOutcome::kept);
  l.outcome(1, LedgerOutcome::kept);
  auto writer = l.t.reopen();
  struct Hook {
    db::Connection* writer;
    int calls = 0;
    bool done = false;
  } hook{&writer};
  // Runs inside the report's first query, before the others start.
  sqlite3_progress_handler(
      l.t.conn.handle(), 1,
      [](void* p) {
        auto* h = static_cast<Hook*>(p);
        // The handler is set to an interval of 1, so it fires very often. Testing for exactly 10
        // makes the insert happen once.
        if (++h->calls == 10) {  // well inside the first count, after its read began
          h->done = true;
          // The write goes through the second connection, since a progress handler must not change
          // the connection it was called from. The new file has no ledger row, so a report that
          // saw it would have to count it as missing.
          EXPECT_TRUE(h->writer->exec("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext)"
                                      " VALUES (1, 1, 'late', 1, 0, 'photo', 'jpg')"));
        }
        // A value other than zero would make SQLite interrupt the running query.
        return 0;
      },
      &hook);
  auto r = ledger_report(l.t.conn, l.t.job);
  // The handler holds a pointer to the local `hook` and would otherwise keep firing during the
  // reports below.
  sqlite3_progress_handler(l.t.conn.handle(), 0, nullptr, nullptr);
  ASSERT_TRUE(r) << r.error().text;
  // Without this check the test could pass with no write having happened during the report.
  ASSERT_TRUE(hook.done);
  EXPECT_EQ(r->files, r->with_outcome + r->missing);
  EXPECT_EQ(r->files, 2u);
  EXPECT_EQ(r->missing, 0u);
  EXPECT_TRUE(r->complete()) << r->text();
  EXPECT_EQ(l.report().missing, 1u);  // the next report sees it
  // The report must end the transaction it opened for its snapshot, or the connection would stay
  // stuck in it.
  EXPECT_FALSE(l.t.conn.in_transaction());

  // Inside a caller's transaction the report joins it.
  auto tx = db::begin_transaction(l.t.conn);
  ASSERT_TRUE(tx);
  auto inside = ledger_report(l.t.conn, l.t.job);
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->files, 3u);
  // A transaction that was already open belongs to the caller, so the report must leave it open.
  EXPECT_TRUE(l.t.conn.in_transaction());
}

}  // namespace
}  // namespace lu::library
