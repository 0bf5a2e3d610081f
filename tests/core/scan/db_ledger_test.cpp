/*
 * Checks the pass that gives scanned files their ledger outcome. Each test adds sources, stores
 * hand-made file records with store_scanned_files, runs record_scan_ledger and reads the rows back
 * by path; the pass works on stored rows, so storing has to come first. Files sharing a content
 * key form a group whose first file by path is kept, while the others become duplicates pointing
 * at it. The remaining tests cover repeated runs, files with an outcome of their own, files
 * nothing accounts for, and the labels of zip members.
 */
#include "core/scan/db_ledger.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/diag_panic.hpp"
#include "support/jobdb.hpp"
#include "support/media_fixtures.hpp"

namespace lu::db {
namespace {

// GoogleTest builds a new fixture for each test, so every test starts with its own JobDb and no
// rows from another.
class ScanLedger : public ::testing::Test {
 protected:
  // Size and kind are the same for all records, so only the path and the two keys decide grouping
  // and order. Leave `blake3` empty and pass `light` to test grouping by the light key.
  scan::FileRecord rec(std::int64_t source, std::string rel, std::string entry, std::optional<std::string> blake3,
                       std::optional<std::string> light = std::nullopt) {
    scan::FileRecord r;
    r.source_id = source;
    r.rel_path = std::move(rel);
    r.zip_entry = std::move(entry);
    r.size = 10;
    r.kind = "photo";
    r.blake3 = std::move(blake3);
    r.light_key = std::move(light);
    return r;
  }
  // Returns -1 when no row matches. The source is not part of the lookup, so a test must not use
  // the same path and entry in two sources.
  std::int64_t id_of(const std::string& rel, const std::string& entry = "") {
    auto st = db.conn.prepare("SELECT id FROM files WHERE rel_path=?1 AND zip_entry=?2");
    st->bind_all(rel, entry);
    return st->query_int()->value_or(-1);
  }
  // (outcome, reason, target id or -1, target path or "")
  std::tuple<std::string, std::string, std::int64_t, std::string> ledger(std::int64_t file) {
    auto st = db.conn.prepare("SELECT outcome, reason, target_file_id, target_path FROM ledger WHERE file_id=?1");
    st->bind(1, file);
    // A missing row reads as "none", which lets a test assert that a file has no outcome. A failed
    // step gives the same result.
    if (!st->step().value_or(false)) return {"none", "", -1, ""};
    return {st->text(0).value_or(""), st->text(1).value_or(""), st->int64(2).value_or(-1), st->text(3).value_or("")};
  }
  // SQLite counts every row written since the connection opened, including updates that store the
  // same values. An unchanged count therefore proves that nothing was rewritten, which comparing
  // the rows could not.
  std::int64_t total_changes() { return sqlite3_total_changes64(db.conn.handle()); }

  test::JobDb db;
};

TEST_F(ScanLedger, FirstByPathIsKeptOthersPointAtIt) {
  // Added before /a on purpose: the order of insertion and the order by path disagree, so a pass
  // that sorted by source id would keep the wrong file.
  auto b = db.add_source("/b");
  auto a = db.add_source("/a");
  std::string k1(64, '1'), k2(64, '2');
  // The order within k1 is source path, then rel_path, then entry: /a/t.zip, its member m/y.jpg,
  // then /b/x.jpg. The record stored first thus comes last. The two .mov files have no blake3 and
  // can only be matched by their light key.
  std::vector<scan::FileRecord> rs{
      rec(b, "x.jpg", "", k1),             // same key, later source path
      rec(a, "t.zip", "m/y.jpg", k1),      // a member sorts after the plain file of the same rel_path
      rec(a, "t.zip", "", k1),             // the first of k1
      rec(a, "z.jpg", "", k2),             // alone in k2
      rec(a, "l1.mov", "", std::nullopt, "t" + std::string(64, 'c')),
      rec(b, "l2.mov", "", std::nullopt, "t" + std::string(64, 'c')),
  };
  ASSERT_TRUE(store_scanned_files(db.conn, db.job, rs));
  ASSERT_TRUE(record_scan_ledger(db.conn, db.job));

  auto first = id_of("t.zip");
  EXPECT_EQ(ledger(first), std::make_tuple(std::string("kept"), std::string(kFirstOfGroup), -1, std::string()));
  // The target path is the source path joined with the kept file's rel_path, here /a and t.zip.
  // Even a zip's own member points at the zip when their keys match.
  EXPECT_EQ(ledger(id_of("t.zip", "m/y.jpg")),
            std::make_tuple(std::string("duplicate_of"), std::string(kByteIdentical), first, std::string("/a/t.zip")));
  EXPECT_EQ(ledger(id_of("x.jpg")),
            std::make_tuple(std::string("duplicate_of"), std::string(kByteIdentical), first, std::string("/a/t.zip")));
  // A file alone with its key is kept as well, so it still gets a ledger row.
  EXPECT_EQ(std::get<0>(ledger(id_of("z.jpg"))), "kept");
  EXPECT_EQ(std::get<0>(ledger(id_of("l1.mov"))), "kept");
  EXPECT_EQ(ledger(id_of("l2.mov")), std::make_tuple(std::string("duplicate_of"), std::string(kByteIdentical),
                                                     id_of("l1.mov"), std::string("/a/l1.mov")));

  // Nothing changed: the second pass writes no row.
  auto before = total_changes();
  ASSERT_TRUE(record_scan_ledger(db.conn, db.job));
  EXPECT_EQ(total_changes(), before);
}

TEST_F(ScanLedger, AStoredFileNoRowAccountsForStopsThePassBeforeItWrites) {
  auto a = db.add_source("/a");
  // x.jpg is a valid file that would be kept on its own. It is there to show whether the failing
  // pass leaves anything behind.
  std::vector<scan::FileRecord> rs{rec(a, "x.jpg", "", std::string(64, '1')),
                                   rec(a, "none.jpg", "", std::nullopt)};  // no content key, no outcome
  ASSERT_TRUE(store_scanned_files(db.conn, db.job, rs));
  // A file the ledger leaves out would be missing from the build without a word.
  EXPECT_THROW((void)record_scan_ledger(db.conn, db.job), diag::Panic);
  EXPECT_EQ(std::get<0>(ledger(id_of("x.jpg"))), "none") << "the pass is rolled back whole";
}

// A file stored with its own outcome keeps it and takes no part in choosing the kept file, even if
// its key matches.
TEST_F(ScanLedger, OtherOutcomesKeepTheirRowsAndLeaveTheGroup) {
  auto s = db.add_source("/p");
  std::string k(64, 'e');
  // Shares the key and sorts first by path, so it would be the kept file if its outcome did not
  // take it out of the group.
  auto bad = rec(s, "a.jpg", "", k);
  bad.ledger = std::pair{LedgerOutcome::unreadable, "read failed: gone"};
  ASSERT_TRUE(store_scanned_files(db.conn, db.job, std::vector<scan::FileRecord>{bad, rec(s, "b.jpg", "", k), rec(s, "c.jpg", "", k)}));
  ASSERT_TRUE(record_scan_ledger(db.conn, db.job));
  EXPECT_EQ(ledger(id_of("a.jpg")), std::make_tuple(std::string("unreadable"), std::string("read failed: gone"), -1, std::string()));
  EXPECT_EQ(std::get<0>(ledger(id_of("b.jpg"))), "kept");
  // The duplicate must point at b.jpg, as a target of a.jpg would name a file that could not be
  // read.
  EXPECT_EQ(std::get<2>(ledger(id_of("c.jpg"))), id_of("b.jpg"));

  // A stale duplicate row pointing elsewhere is corrected; a stale kept row with a target too.
  ASSERT_TRUE(set_ledger_outcome(db.conn, db.job, id_of("c.jpg"), LedgerOutcome::duplicate_of, kByteIdentical,
                                 id_of("a.jpg"), std::string("/p/a.jpg")));
  // The outcome and reason are already right here; only the target is wrong. The pass must
  // therefore compare the target too, or this row would pass as up to date.
  ASSERT_TRUE(set_ledger_outcome(db.conn, db.job, id_of("b.jpg"), LedgerOutcome::kept, kFirstOfGroup, id_of("a.jpg"),
                                 std::nullopt));
  ASSERT_TRUE(record_scan_ledger(db.conn, db.job));
  // The target is back to null, read here as -1.
  EXPECT_EQ(ledger(id_of("b.jpg")), std::make_tuple(std::string("kept"), std::string(kFirstOfGroup), -1, std::string()));
  EXPECT_EQ(ledger(id_of("c.jpg")), std::make_tuple(std::string("duplicate_of"), std::string(kByteIdentical),
                                                    id_of("b.jpg"), std::string("/p/b.jpg")));
}

// For a source that is itself a zip, the label is the source path, an exclamation mark and the
// entry. Joining rel_path as for a folder would name the zip twice.
TEST_F(ScanLedger, MembersOfAZipSourceAreLabelledWithTheZipsPath) {
  auto zip = db.dir / "takeout-1.zip";
  test::make_zip(zip, {{"Takeout/a.jpg", "x"}});
  auto z = db.add_source(zip.native(), "takeout_zip");
  std::string k(64, 'f');
  // The records are made by hand, so b.jpg needs no entry in the real archive. Both share one
  // rel_path and key, which leaves the entry name to decide that a.jpg is kept.
  ASSERT_TRUE(store_scanned_files(db.conn, db.job,
                                  std::vector<scan::FileRecord>{rec(z, "takeout-1.zip", "Takeout/a.jpg", k),
                                                                rec(z, "takeout-1.zip", "Takeout/b.jpg", k)}));
  ASSERT_TRUE(record_scan_ledger(db.conn, db.job));
  EXPECT_EQ(std::get<3>(ledger(id_of("takeout-1.zip", "Takeout/b.jpg"))), zip.native() + "!Takeout/a.jpg");
}

}  // namespace
}  // namespace lu::db
