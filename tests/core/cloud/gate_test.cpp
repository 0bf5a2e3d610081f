// The safe-to-erase gate: the ledger item's sentences in their order of precedence, the
// library item judging the newer of the verify run and the receipt's check, the
// second-copy item judging the newest backup against the library's manifest now, and the
// verdict of one source and of all.
#include "core/cloud/gate.hpp"

#include <gtest/gtest.h>

#include "core/build/apply_receipt.hpp"
#include "core/proof/backup_records.hpp"
#include "core/store/hashio.hpp"
#include "support/build_job.hpp"

namespace lu::gate {
namespace {

// Holds one job's database plus real library and backup folders, and offers helpers that write the
// rows and files the gate reads. The table-driven tests construct a fresh GateDb per case, fill
// it, call the gate functions with its conn and job, and compare whole sentences. The ledger is
// tested first by message and then by comparing the whole-job counts with the per-source counts.
// The last test drives all three items together through one database whose state builds up step by
// step.
struct GateDb : test::BuildDb {
  std::filesystem::path library = dir / "Library";
  std::filesystem::path backup_dir = dir / "Backup";

  // Both folders must really exist: the manifest is written into one, and a reachable backup is
  // told from an unplugged one by whether its folder is there.
  GateDb() {
    std::filesystem::create_directories(library);
    std::filesystem::create_directories(backup_dir);
  }
  // The build's run row: `state` as of `updated_at`.
  void run(const char* state, std::int64_t updated_at) {
    // phase stays 'done' and started_at stays 0 whatever the state, so a case can change the
    // judgement only through state and updated_at.
    conn.prepare("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (?1,?2,?3,'done',0,?4)")
        ->bind_all(job, library.string(), state, updated_at)
        .run()
        .value();
  }
  // ?3 fills both listed and ok, so ok equals listed even when files are missing. The other two
  // problem columns are 0, which makes `missing` the whole problem count: listed 9 and missing 2
  // reads as 2 problems in 9 files.
  void verify_run(std::int64_t at, std::int64_t listed, std::int64_t bytes, std::int64_t missing = 0) {
    conn.prepare("INSERT INTO verify_runs(job_id, library, at, manifest, listed, ok, bytes, missing, mismatched, unreadable)"
                 " VALUES (?1,'/lib',?2,'m',?3,?3,?4,?5,0,0)")
        ->bind_all(job, at, listed, bytes, missing)
        .run()
        .value();
  }
  // `problems` must not exceed `files`, because the ok count is an unsigned subtraction and would
  // wrap. The time comes first here but last in VerifyCheck, so (2000, 5, 0) becomes 5 files, 5
  // ok, 0 problems, at 2000.
  void receipt_check(std::int64_t at, std::uint64_t files, std::uint64_t problems) {
    apply::Receipt r;
    r.last_check = apply::VerifyCheck{files, files - problems, problems, at};
    apply::store_receipt(conn, job, r).value();
  }
  // Replaces the library's manifest and returns the BLAKE3 hash of its bytes, which a backup
  // record then carries as its fingerprint. Writing other text later makes records with the
  // earlier fingerprint stale.
  std::string manifest(std::string_view text) {
    test::write_file(library / "manifest-sha256.txt", text);
    return hashio::hash_file_uncached(library / "manifest-sha256.txt", false)->blake3;
  }
  // A backup record as the backup job stores it, then its fields as the case wants them.
  void backup(const char* kind, std::string path, std::string fingerprint, bool cancelled = false, bool ok = true) {
    backup::BackupRecord r;
    r.kind = from_word<backup::BackupKind>(kind).value();
    r.path = std::move(path);
    r.library = library.string();
    // These fixed values are what the expected sentences quote: 5 files and 1 << 20 bytes give
    // "all 5 files (1.0 MB)".
    r.files = r.ok_files = 5;
    r.bytes = 1 << 20;
    // Four different counts, so a message that swaps two of them fails its comparison. ok_files
    // stays 5 even here.
    if (!ok) r.missing = 1, r.mismatched = 2, r.conflicts = 3, r.unreadable = 4;
    r.manifest_fingerprint = std::move(fingerprint);
    backup::store_record(conn, job, r, cancelled).value();
  }
};

// Several cases meet more than one condition at once, so the expected sentence also fixes which
// condition wins. A failing item names one condition only, with that condition's own count.
TEST(GateLedger, SentencesFollowTheFirstMatchingCondition) {
  struct Case {
    const char* name;
    void (*rows)(GateDb&);
    bool pass;
    const char* reason;
  } cases[] = {
      {"no files", [](GateDb&) {}, false, "This source has no scanned files yet."},
      {"no outcome",
       [](GateDb& d) {
         // Files 1 to 3 get no outcome. Files 4 to 9 are kept but have no library copy, so the
         // not-in-library condition holds as well and must stay behind the missing outcomes.
         for (int i = 1; i <= 9; ++i) d.file(i, 1, i <= 3 ? std::nullopt : std::optional<std::string>("kept"));
         d.file(10, 1, "duplicate_of");  // also dangling, but the missing outcomes come first
       },
       false, "3 of 10 files have no outcome yet."},
      {"dangling",
       [](GateDb& d) {
         // File 1 has a library copy but is set aside, so file 2, its duplicate, has no kept
         // target; file 3 is merged into nothing. That makes 2, and the sentence about missing
         // library copies is not used.
         d.file(1, 1, "set_aside");
         d.copied(1, 1);
         d.file(2, 1, "duplicate_of", std::nullopt, std::nullopt, 1);
         d.file(3, 1, "merged_into");
       },
       false, "2 files point at a copy that is not kept."},
      {"not in library",
       [](GateDb& d) {
         // File 1 has no library copy, and file 2 counts too because the file it duplicates has
         // none. File 3 is copied, so the count is 2 of the 3 files.
         d.file(1, 1);
         d.file(2, 1, "duplicate_of", std::nullopt, std::nullopt, 1);
         d.file(3, 1);
         d.copied(3, 1);
       },
       false, "2 files are not in the new library yet."},
      {"package before placeholders",
       [](GateDb& d) {
         // All three files are skipped, but only 1 and 2 lie in a package. The package sentence
         // wins and counts those 2; the remaining placeholder is not mentioned until the packages
         // are dealt with.
         d.file(1, 1, "skipped");
         d.file(2, 1, "skipped");
         d.file(3, 1, "skipped");
         d.exec("UPDATE files SET is_package=1 WHERE id IN (1,2)");
       },
       false,
       "2 files inside a photo library package (like Photos Library.photoslibrary) were not opened, so they are not in "
       "the new library. Export them first."},
      {"placeholders",
       [](GateDb& d) { d.file(1, 1, "skipped"); },
       false, "1 cloud placeholders were not downloaded, so those photos are not in the new library. Download them first."},
      {"unreadable pass",
       [](GateDb& d) {
         // Ten files are copied, and files 11 and 12 can't be. Unreadable and non-media files
         // don't block the item; they are only reported, so 12 files pass with 2 not copied.
         for (int i = 1; i <= 10; ++i) d.file(i, 1), d.copied(i, 1);
         d.file(11, 1, "unreadable");
         d.file(12, 1, "skipped_non_media");
       },
       true, "All 12 files are accounted for; 2 unreadable or non-photo files were not copied."},
      {"all in",
       [](GateDb& d) {
         // The duplicate needs no copy of its own, since the file it points at is kept and copied.
         d.file(1, 1);
         d.copied(1, 1);
         d.file(2, 1, "duplicate_of", std::nullopt, std::nullopt, 1);
         d.file(3, 1, "merged_into", std::nullopt, std::nullopt, 1);
         d.copied(3, 1);
       },
       true, "All 3 files are accounted for."},
  };
  for (const Case& c : cases) {
    GateDb d;
    c.rows(d);
    // The two other items are made up here, so only the ledger item is really computed. The
    // library item passes and the second copy fails, which keeps the verdict unsafe in every case,
    // even when the ledger passes.
    const GateItem library{"library_verified", true, "lib ok", 5};
    const GateItem second{"second_copy", false, "no backup", std::nullopt};
    // The path ends in the byte 0xFF, which is never valid UTF-8. It must come back as the
    // replacement character, bytes EF BF BD, both in source_path and inside the explanation.
    const db::SourceRow source{d.source, db::SourceKind::folder, "/photos/\xff", false};
    auto g = gate_for_source(d.conn, d.job, source, library, second);
    ASSERT_TRUE(g) << c.name << ": " << g.error().text;
    // The counts of the whole job, taken in one read of each table, equal the statements'.
    auto one = ledger_counts(d.conn, d.job, d.source);
    auto all = ledger_counts(d.conn, d.job);
    ASSERT_TRUE(one && all);
    // With no files the whole-job map may hold no entry for the source, so a missing entry is read
    // as all zeros, just what the per-source count should give.
    const LedgerCounts census = all->contains(d.source) ? all->at(d.source) : LedgerCounts{};
    EXPECT_EQ(std::tuple(census.total, census.no_outcome, census.dangling, census.not_in_library, census.skipped,
                         census.package, census.unreadable),
              std::tuple(one->total, one->no_outcome, one->dangling, one->not_in_library, one->skipped, one->package,
                         one->unreadable))
        << c.name;
    ASSERT_EQ(g->items.size(), 3u);
    EXPECT_EQ(g->items[0].id, "ledger_complete");
    EXPECT_EQ(g->items[0].pass, c.pass) << c.name;
    EXPECT_EQ(g->items[0].reason, c.reason) << c.name;
    // The ledger is judged from the rows as they stand and so carries no time, while the library
    // item's time of 5 passes through unchanged.
    EXPECT_FALSE(g->items[0].at);
    EXPECT_EQ(g->items[1].at, 5);
    EXPECT_FALSE(g->safe);
    EXPECT_EQ(g->source_path, "/photos/\xEF\xBF\xBD");
    // The explanation joins the reasons of the failing items in item order and leaves out the
    // passing ones: "lib ok" never appears, and a passing ledger leaves only "no backup" after the
    // opening.
    EXPECT_EQ(g->explanation, std::string("Not safe to erase /photos/\xEF\xBF\xBD yet. ") +
                                  (c.pass ? "" : std::string(c.reason) + " ") + "no backup")
        << c.name;
  }
}

// The census walks the job's files in id order beside the sorted ledger and library ids;
// files of several sources with interleaved ids, package flags out of id order, copies
// pointing into other sources, at another job's file or at no file, and the rows of
// another job between them must not shift one count.
TEST(GateLedger, CensusOfEverySourceEqualsTheStatements) {
  GateDb d;
  const std::int64_t a = d.source, b = d.add_source("/b"), c = d.add_source("/c");
  d.exec("INSERT INTO jobs(id, name, created_at) VALUES (2, 'other', 0)");
  // Source 90 belongs to job 2. It must not show up in job 1's counts, which is why the map is
  // later expected to hold exactly three sources.
  d.exec("INSERT INTO sources(id, job_id, kind, path) VALUES (90, 2, 'folder', '/other')");
  const char* outcomes[] = {"kept", "set_aside", "duplicate_of", "merged_into", "skipped", "unreadable",
                            "skipped_non_media", "kept", "duplicate_of", "other"};
  const std::int64_t sources[] = {a, b, c};
  for (std::int64_t id = 1; id <= 90; ++id) {
    if (id % 11 == 0) {  // another job's file, kept and copied
      d.conn.prepare("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext)"
                     " VALUES (?1, 2, 90, ?2, 1, 0, 'photo', 'jpg')")
          ->bind_all(id, "o" + std::to_string(id))
          .run()
          .value();
      d.conn.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (2, ?1, 'kept')")->bind(1, id).run().value();
      d.copied(id, 1);
      continue;
    }
    // Since 7 % 3 is 1, this rotates b, c, a from id 1 on, so neighbouring ids never share a
    // source. Leaving out the multiples of 11, a gets 28 files and b and c get 27 each.
    const std::int64_t source = sources[(id * 7) % 3];
    // 3 and 10 share no factor, so ten ids in a row run through all ten outcomes. Id 1 takes
    // merged_into, id 2 skipped_non_media and id 3 the last entry, "other".
    const char* outcome = outcomes[(id * 3) % 10];
    const bool copy = std::string_view(outcome) == "duplicate_of" || std::string_view(outcome) == "merged_into";
    // Targets: a file of another source, another job's file, no file at all, or none.
    std::optional<std::int64_t> target;
    // The remainder by 4 picks the target. Id 24 in source a points at 19 in source b, because a
    // step of 5 always changes the source; id 1 points at 11, which is job 2's; id 6 points at
    // 1006, which doesn't exist; id 51 has no target.
    if (copy && id % 4 != 3) target = id % 4 == 0 ? id - 5 : id % 4 == 1 ? 11 : 1000 + id;
    d.file(id, 1, id % 13 == 5 ? std::nullopt : std::optional<std::string>(outcome), std::nullopt, std::nullopt,
           target, source);
    // An id with remainder 2 by 6 also has remainder 2 by 3, so the files left without a library
    // copy all belong to source c, and a and b have every file copied.
    if (id % 6 != 2) d.copied(id, 1);
  }
  d.exec("UPDATE files SET is_package=1 WHERE job_id=1 AND id % 5 = 1");

  auto all = ledger_counts(d.conn, d.job);
  ASSERT_TRUE(all) << all.error().text;
  EXPECT_EQ(all->size(), 3u);
  for (std::int64_t source : sources) {
    auto one = ledger_counts(d.conn, d.job, source);
    ASSERT_TRUE(one) << one.error().text;
    ASSERT_TRUE(all->contains(source));
    const LedgerCounts& census = all->at(source);
    // Keeps the comparison from passing on nothing: two sets of zeros would be equal as well.
    EXPECT_GT(one->total, 20);
    EXPECT_EQ(std::tuple(census.total, census.no_outcome, census.dangling, census.not_in_library, census.skipped,
                         census.package, census.unreadable),
              std::tuple(one->total, one->no_outcome, one->dangling, one->not_in_library, one->skipped, one->package,
                         one->unreadable))
        << "source " << source;
  }
}

// The census keeps the ledger and library ids as 64-bit words: ids on both sides of a
// word's edge, at and below zero, and far apart must land in their own bits, and library
// copies of two jobs, read job by job, must join into one ordered set.
TEST(GateLedger, CensusHoldsIdsAtWordEdgesAndFarApart) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> ids;
  };
  // Taking words of 64 bits counted from zero, 63 is the last bit of one word and 64 the first of
  // the next. Below zero, -1 and -64 share a word while -65 falls into the one before, so a
  // division that rounds toward zero would put them wrongly.
  const Case cases[] = {
      {"word edges", {62, 63, 64, 65, 127, 128, 191, 192, 255, 256}},
      {"zero and below", {-129, -128, -65, -64, -63, -1, 0, 1, 63, 64}},
      {"far apart", {5, 1 << 20, (std::int64_t{1} << 40) + 3, std::int64_t{1} << 62, (std::int64_t{1} << 62) + 64}},
  };
  const char* outcomes[] = {"kept", "duplicate_of", "set_aside", "merged_into", "kept", "skipped", "unreadable"};
  for (const Case& c : cases) {
    GateDb d;
    const std::int64_t a = d.source, b = d.add_source("/b");
    d.exec("INSERT INTO jobs(id, name, created_at) VALUES (2, 'other', 0)");
    const std::size_t n = c.ids.size();
    for (std::size_t k = 0; k < n; ++k) {
      const std::int64_t id = c.ids[k];
      const char* outcome = outcomes[k % std::size(outcomes)];
      const bool copy = std::string_view(outcome) == "duplicate_of" || std::string_view(outcome) == "merged_into";
      // Targets: the next id of the case, which may have no row yet, or an id of no file.
      std::optional<std::int64_t> target;
      // In the first case k = 1 makes 63 point at 64, across a word's edge, before 64 has a row. k
      // = 3 makes 65 point at 1000065, which no case uses as a file id.
      if (copy) target = k % 4 == 1 ? c.ids[(k + 1) % n] : id + 1'000'000;
      // Sources alternate by position, not by id: even positions go to b and odd ones to a. Every
      // fifth position has no outcome.
      d.file(id, 1, k % 5 == 4 ? std::nullopt : std::optional<std::string>(outcome), std::nullopt, std::nullopt,
             target, k % 2 ? a : b);
    }
    // Copies of every other file, alternately recorded under this job and another.
    for (std::size_t k = 0; k < n; k += 2) {
      // Positions 0, 4 and 8 are recorded under job 1, and 2 and 6 under job 2. For the word
      // edges, job 1 holds 62, 127 and 255 and job 2 holds 64 and 191, so reading one job after
      // the other doesn't give ascending ids.
      d.conn.prepare("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (?1,?2,?3,'k',1)")
          ->bind_all(c.ids[k], k % 4 == 0 ? 1 : 2, "lib/" + std::to_string(c.ids[k]))
          .run()
          .value();
    }
    d.exec("UPDATE files SET is_package=1 WHERE id IN (SELECT id FROM files ORDER BY id LIMIT 3)");

    auto all = ledger_counts(d.conn, d.job);
    ASSERT_TRUE(all) << all.error().text;
    for (std::int64_t source : {a, b}) {
      auto one = ledger_counts(d.conn, d.job, source);
      ASSERT_TRUE(one) << one.error().text;
      ASSERT_TRUE(all->contains(source)) << c.name;
      const LedgerCounts& census = all->at(source);
      EXPECT_EQ(std::tuple(census.total, census.no_outcome, census.dangling, census.not_in_library, census.skipped,
                           census.package, census.unreadable),
                std::tuple(one->total, one->no_outcome, one->dangling, one->not_in_library, one->skipped,
                           one->package, one->unreadable))
          << c.name << ", source " << source;
    }
  }
}

// Most sources are one unbroken run of ids and are counted from their extent; the
// others are read row by row. Each layout must give the counts of the statements: runs
// side by side, packages at a run's ends and inside it, a run broken by another
// source's file, by another job's file or by a missing id, a file with a package flag
// other than 0 and 1, and a source of one file. The census also runs inside the
// caller's transaction and leaves the cache size as it found it.
TEST(GateLedger, CensusOfRunsAndBrokenRunsEqualsTheStatements) {
  struct Layout {
    const char* name;
    // Per file id from 1: the source (by its place 0..2), or -1 for another job's file
    // and -2 for no file at all.
    std::vector<int> sources;
    std::vector<std::int64_t> packages;  // ids flagged as packages
    std::optional<std::int64_t> odd_flag;  // an id whose flag is 2
  };
  // A run is broken when its extent holds more ids than the source has files. In the second layout
  // source 0 reaches from id 1 to 5 but owns only four of them, since file 3 is source 1's; the
  // missing-id layout has the same gap with no row in it.
  const Layout layouts[] = {
      {"runs side by side", {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 2, 2}, {1, 4, 6, 12}, {}},
      {"broken by another source", {0, 0, 1, 0, 0, 1, 1, 1, 2}, {2, 4}, {}},
      {"broken by another job", {0, 0, -1, 0, 0, 1, 1, -1, 1, 2}, {5}, {}},
      {"broken by a missing id", {0, 0, 0, -2, 0, 1, 1, 1, 2, 2}, {3}, {}},
      {"an odd package flag at a run's end", {0, 0, 0, 0, 1, 1, 1, 1, 2}, {2}, 4},
      {"a source of one file", {0, 0, 0, 0, 0, 1, 2, 2}, {6}, {}},
  };
  const char* outcomes[] = {"kept", "set_aside", "duplicate_of", "merged_into", "skipped", "unreadable", "kept"};
  for (const Layout& l : layouts) {
    GateDb d;
    const std::int64_t ids[] = {d.source, d.add_source("/b"), d.add_source("/c")};
    d.exec("INSERT INTO jobs(id, name, created_at) VALUES (2, 'other', 0)");
    d.exec("INSERT INTO sources(id, job_id, kind, path) VALUES (90, 2, 'folder', '/other')");
    for (std::size_t k = 0; k < l.sources.size(); ++k) {
      const std::int64_t id = static_cast<std::int64_t>(k) + 1;
      // The id is left unused, so the gap stays in the numbering. Later files keep the id of their
      // place in the list.
      if (l.sources[k] == -2) continue;
      if (l.sources[k] == -1) {
        d.conn.prepare("INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext)"
                       " VALUES (?1, 2, 90, ?2, 1, 0, 'photo', 'jpg')")
            ->bind_all(id, "o" + std::to_string(id))
            .run()
            .value();
        continue;
      }
      const char* outcome = outcomes[k % std::size(outcomes)];
      const bool copy = std::string_view(outcome) == "duplicate_of" || std::string_view(outcome) == "merged_into";
      // A copy at an odd position points at file 1 and one at an even position at 500, which no
      // layout creates. File 1 is kept unless it is flagged as a package, as in the first layout,
      // where it ends up skipped and is no longer a valid target.
      d.file(id, 1, k % 5 == 3 ? std::nullopt : std::optional<std::string>(outcome), std::nullopt, std::nullopt,
             copy ? std::optional<std::int64_t>(k % 2 ? 1 : 500) : std::nullopt, ids[l.sources[k]]);
      if (k % 4 != 1) d.copied(id, 1);
    }
    for (std::int64_t id : l.packages) {
      d.conn.prepare("UPDATE files SET is_package=1 WHERE id=?1")->bind(1, id).run().value();
    }
    // Must come before the ledger update below, which picks up every flag other than 0 and so
    // includes this file.
    if (l.odd_flag) d.conn.prepare("UPDATE files SET is_package=2 WHERE id=?1")->bind(1, *l.odd_flag).run().value();
    // Gives each flagged file the skipped outcome, replacing the one its position assigned, so the
    // packages at a run's ends and inside it are also skipped files.
    d.exec("UPDATE ledger SET outcome='skipped' WHERE file_id IN (SELECT id FROM files WHERE is_package<>0)");
    // A negative cache_size is in KiB in SQLite, so this is 16 MiB. It differs from SQLite's usual
    // default, so a census that reset the cache to the default instead of restoring it would be
    // noticed.
    d.exec("PRAGMA cache_size = -16384");

    for (bool in_transaction : {false, true}) {
      std::optional<db::Transaction> tx;
      // SQLite refuses a BEGIN inside an open transaction, so the second round fails if the census
      // insists on starting its own. The optional ends the transaction at the close of each round.
      if (in_transaction) tx.emplace(db::begin_transaction(d.conn).value());
      auto all = ledger_counts(d.conn, d.job);
      ASSERT_TRUE(all) << l.name << ": " << all.error().text;
      EXPECT_EQ(d.scalar("PRAGMA cache_size"), -16384) << l.name;
      for (std::int64_t source : ids) {
        auto one = ledger_counts(d.conn, d.job, source);
        ASSERT_TRUE(one) << one.error().text;
        const LedgerCounts census = all->contains(source) ? all->at(source) : LedgerCounts{};
        EXPECT_EQ(std::tuple(census.total, census.no_outcome, census.dangling, census.not_in_library,
                             census.skipped, census.package, census.unreadable),
                  std::tuple(one->total, one->no_outcome, one->dangling, one->not_in_library, one->skipped,
                             one->package, one->unreadable))
            << l.name << ", source " << source << (in_transaction ? ", in a transaction" : "");
      }
    }
  }
}

// The newer of the two checks is judged, and the run wins a tie: at 2000 in both, the answer
// speaks of the run's 7 files, not the receipt's 5. Only a run brings a size, so the receipt's
// sentence has none. A build changed later than the check, 1001 against 1000, makes the check
// stale, while equal times still pass. Zero listed files fail even with zero problems.
TEST(GateLibrary, JudgesTheNewerCheckAgainstTheBuildsLastChange) {
  struct Case {
    const char* name;
    const char* state;  // null: no build
    std::int64_t updated_at;
    std::optional<std::array<std::int64_t, 4>> run;  // at, listed, bytes, missing
    std::optional<std::array<std::int64_t, 3>> check;  // at, files, problems
    bool pass;
    const char* reason;
    // A check that fails or is stale still reports its time. Time 0 is a real time and not the
    // lack of one, which the epoch case shows.
    std::optional<std::int64_t> at;
  } cases[] = {
      {"no build", nullptr, 0, {}, {}, false, "Your new library hasn't been built yet.", {}},
      {"paused", "paused", 0, {}, {}, false, "The new library isn't finished yet.", {}},
      {"never verified", "done", 0, {}, {}, false, "Run verify to read every file of the new library back from the disk.", {}},
      {"receipt newer", "done", 0, {{1000, 7, 7000, 0}}, {{2000, 5, 0}}, true,
       "All 5 files read back from the disk and matched on 1970-01-01 00:33 UTC.", 2000},
      {"tie goes to the run", "done", 0, {{2000, 7, 1 << 20, 0}}, {{2000, 5, 0}}, true,
       "All 7 files (1.0 MB) read back from the disk and matched on 1970-01-01 00:33 UTC.", 2000},
      {"changed after", "done", 1001, {{1000, 7, 7000, 0}}, {}, false,
       "The library changed after the last verify. Run verify again.", 1000},
      {"nothing listed", "done", 0, {{60, 0, 0, 0}}, {}, false,
       "The last verify (1970-01-01 00:01 UTC) found 0 problems in 0 files.", 60},
      {"epoch", "done", 0, {{0, 1500, 3'221'225'472, 0}}, {}, true,
       "All 1500 files (3.0 GB) read back from the disk and matched on 1970-01-01 00:00 UTC.", 0},
      {"problems", "done", 0, {{1'800'000'000, 9, 10, 2}}, {}, false,
       "The last verify (2027-01-15 08:00 UTC) found 2 problems in 9 files.", 1'800'000'000},
  };
  for (const Case& c : cases) {
    GateDb d;
    std::optional<ApplyState> state;
    if (c.state) {
      d.run(c.state, c.updated_at);
      // Built only to say whether a state should be found; the item below is judged on the state
      // read back from the database.
      state = ApplyState{from_word<apply::RunState>(c.state).value(), c.updated_at};
    }
    if (c.run) d.verify_run((*c.run)[0], (*c.run)[1], (*c.run)[2], (*c.run)[3]);
    if (c.check) d.receipt_check((*c.check)[0], (*c.check)[1], (*c.check)[2]);
    auto read = apply_state(d.conn, d.job);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(read->has_value(), state.has_value()) << c.name;
    auto item = library_verified_item(d.conn, d.job, *read);
    ASSERT_TRUE(item) << c.name << ": " << item.error().text;
    EXPECT_EQ(item->pass, c.pass) << c.name;
    EXPECT_EQ(item->reason, c.reason) << c.name;
    EXPECT_EQ(item->at, c.at) << c.name;
  }
}

// The cases also fix an order of reasons. "other manifest" is on the same disk and unreachable
// too, yet reports the changed library, so staleness is judged before either. A build that isn't
// done hides the backup altogether, as "running" shows.
TEST(GateSecondCopy, JudgesTheNewestBackupAgainstTheLibraryNow) {
  // `same` and `other` say whether the newest record's fingerprint matches the manifest on disk.
  // With `no_manifest` the record holds the right fingerprint but the file is gone, which must
  // count as a changed library.
  enum Fp { same, other, no_manifest };
  struct Case {
    const char* name;
    const char* state;
    const char* kind;  // null: no backup
    Fp fp;
    bool cancelled, ok, same_volume, reachable;
    // 4'000'000'000 falls in the year 2096, after the backup's finish. The manifest still matches
    // in that case, so the time alone makes the backup stale.
    std::int64_t updated_at;
    bool pass;
    std::string reason;  // "{B}" stands for the backup folder
  } cases[] = {
      {"no build", nullptr, nullptr, same, false, true, false, true, 0, false, "Back up the new library once it is finished."},
      {"running", "running", "create", same, false, true, false, true, 0, false, "Back up the new library once it is finished."},
      {"no backup", "done", nullptr, same, false, true, false, true, 0, false,
       "No backup yet. Back up the new library to another disk or a NAS."},
      {"good", "done", "create", same, false, true, false, true, 0, true,
       "Backup at {B} holds all 5 files (1.0 MB), checked on {T}."},
      {"other manifest", "done", "create", other, false, true, true, false, 0, false,
       "The library changed after the last backup. Refresh the backup."},
      {"manifest gone", "done", "verify", no_manifest, false, true, false, true, 0, false,
       "The library changed after the last backup. Refresh the backup."},
      {"built after", "done", "create", same, false, true, false, true, 4'000'000'000, false,
       "The library changed after the last backup. Refresh the backup."},
      {"same disk", "done", "create", same, false, true, true, true, 0, false,
       "The backup is on the same disk as the library. Use another disk or a NAS."},
      {"unplugged", "done", "create", same, false, true, false, false, 0, false,
       "The backup folder {B} isn't reachable right now. Connect the disk or NAS."},
      {"stopped", "done", "create", same, true, true, false, true, 0, false,
       "The last backup was stopped before it finished. Run it again."},
      {"failed check", "done", "verify", same, false, false, false, true, 0, false,
       "The last check of the backup at {B} found 1 missing and 2 changed files (3 in the way, 4 unreadable)."},
      {"failed backup", "done", "create", same, false, false, false, true, 0, false,
       "The last backup at {B} found 1 missing and 2 changed files (3 in the way, 4 unreadable)."},
  };
  for (const Case& c : cases) {
    GateDb d;
    std::optional<ApplyState> state;
    if (c.state) {
      d.run(c.state, c.updated_at);
      state = ApplyState{from_word<apply::RunState>(c.state).value(), c.updated_at};
    }
    // The fingerprint has to be taken before the file may be removed, because both backup records
    // below need it.
    const std::string fp = d.manifest("abc  a.jpg\n");
    if (c.fp == no_manifest) std::filesystem::remove(d.library / "manifest-sha256.txt");
    // "gone" is never created, which is how a case plays an unplugged disk.
    const std::string folder = (c.reachable ? d.backup_dir : d.dir / "gone").string();
    if (c.kind) {
      // An older good record that the newest one hides.
      d.backup("create", d.backup_dir.string(), fp);
      d.backup(c.kind, folder, c.fp == other ? std::string(64, '0') : fp, c.cancelled, c.ok);
      // Set straight in the table after both records are stored, since the backup helper has no
      // argument for it. With no WHERE clause it marks the older record too.
      if (c.same_volume) d.exec("UPDATE backup_runs SET same_volume=1");
    }
    auto item = second_copy_item(d.conn, d.job, state);
    ASSERT_TRUE(item) << c.name << ": " << item.error().text;
    std::string reason = c.reason;
    if (auto p = reason.find("{B}"); p != std::string::npos) reason.replace(p, 3, folder);
    if (auto p = reason.find("{T}"); p != std::string::npos) {
      // The cases don't choose when a backup finishes, so the expected time is read from the
      // newest row and formatted by the function the gate's times are checked with below.
      reason.replace(p, 3, format_time(d.scalar("SELECT max(finished_at) FROM backup_runs")));
    }
    EXPECT_EQ(item->pass, c.pass) << c.name;
    EXPECT_EQ(item->reason, reason) << c.name;
    // A time is given whenever a finished build has a backup, even if the backup fails. The
    // running build has a backup but no time, because the backup isn't looked at.
    EXPECT_EQ(item->at.has_value(), c.kind != nullptr && c.state && std::string(c.state) == "done") << c.name;
  }
}

// Sizes count in steps of 1024 and start at MB. The unit is chosen before rounding: one byte short
// of a GB prints as 1024.0 MB, not 1.0 GB. Times round down to the minute also before 1970, so -60
// is 23:59 of the day before, and a time too large for the calendar gives an empty string.
TEST(GateFormat, SizesAndTimes) {
  EXPECT_EQ(format_size(0), "0.0 MB");
  EXPECT_EQ(format_size(1'048'576), "1.0 MB");
  EXPECT_EQ(format_size(1'073'741'823), "1024.0 MB");
  EXPECT_EQ(format_size(1'073'741'824), "1.0 GB");
  EXPECT_EQ(format_size(3'221'225'472), "3.0 GB");
  EXPECT_EQ(format_time(0), "1970-01-01 00:00 UTC");
  EXPECT_EQ(format_time(1'797'533'100), "2026-12-17 18:45 UTC");
  EXPECT_EQ(format_time(-60), "1969-12-31 23:59 UTC");
  EXPECT_EQ(format_time(std::numeric_limits<std::int64_t>::max()), "");
}

// The stages share one database and depend on their order: no sources, then a missing copy, then
// everything good, then a failed verify.
TEST(GateStatus, VerdictAndFirstFailingReasonOverAllSources) {
  GateDb d;
  // No sources: nothing is safe; the run tables are there all the same (the schema makes them).
  d.exec("DELETE FROM sources");
  auto empty = gate_status(d.conn, d.job);
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_FALSE(empty->safe);
  EXPECT_TRUE(empty->sources.empty());
  EXPECT_EQ(empty->explanation, "No sources yet.");
  EXPECT_EQ(d.scalar("SELECT count(*) FROM sqlite_master WHERE name IN ('verify_runs','backup_runs')"), 2);

  // Two sources: the first in order, the second with a ledger problem; the library
  // unverified. The second source's ledger reason comes before any library reason.
  const std::int64_t a = d.add_source("/a"), b = d.add_source("/b");
  d.file(1, 1, "kept", std::nullopt, std::nullopt, std::nullopt, a);
  d.copied(1, 1);
  // File 2 gets no library copy yet, so source b fails on its ledger while a's ledger passes.
  d.file(2, 1, "kept", std::nullopt, std::nullopt, std::nullopt, b);
  d.run("done", 10);
  auto status = gate_status(d.conn, d.job);
  ASSERT_TRUE(status) << status.error().text;
  ASSERT_EQ(status->sources.size(), 2u);
  EXPECT_FALSE(status->safe);
  EXPECT_EQ(status->explanation, "1 files are not in the new library yet.");
  // Source a's own explanation lists both of its failing items. The overall one gives a single
  // reason, and takes it from source b although a comes first.
  EXPECT_EQ(status->sources[0].explanation,
            "Not safe to erase /a yet. Run verify to read every file of the new library back from the disk. No backup "
            "yet. Back up the new library to another disk or a NAS.");

  // Everything in order: both sources safe.
  d.copied(2, 1);
  verify::VerifyOutcome outcome;
  outcome.listed = outcome.ok = 2;
  outcome.bytes = 2;
  ASSERT_TRUE(record_verify_run(d.conn, d.job, d.library, outcome));
  // The manifest is written while the arguments are evaluated, so it is on disk with the recorded
  // fingerprint by the time the gate compares them.
  d.backup("create", d.backup_dir.string(), d.manifest("x  f1.jpg\n"));
  status = gate_status(d.conn, d.job);
  ASSERT_TRUE(status) << status.error().text;
  EXPECT_TRUE(status->safe) << status->explanation;
  EXPECT_EQ(status->explanation,
            "Safe to erase your sources: every file is accounted for, the new library read back cleanly, and a checked "
            "backup is on another disk.");
  // The text for one source adds a closing sentence that the overall verdict doesn't have.
  EXPECT_EQ(status->sources[1].explanation,
            "Safe to erase /b: every file is accounted for, the new library read back cleanly, and a checked backup is "
            "on another disk. Lumbra never erases anything itself.");

  // A recorded run with problems is the one judged next.
  outcome.missing = {"a.jpg", "b.jpg"};
  outcome.unreadable = {{"c.jpg", "no such file"}};
  ASSERT_TRUE(record_verify_run(d.conn, d.job, d.library, outcome));
  // Packs the three counts into one number: 2 missing, 0 mismatched and 1 unreadable give 200 + 0
  // + 1 = 201. The gate then adds them up to 3 problems.
  EXPECT_EQ(d.scalar("SELECT missing*100 + mismatched*10 + unreadable FROM verify_runs ORDER BY id DESC LIMIT 1"), 201);
  status = gate_status(d.conn, d.job);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->safe);
  // Only the end is compared, because the sentence also holds the time of the run, which changes
  // from one test run to the next.
  EXPECT_TRUE(status->explanation.ends_with("found 3 problems in 2 files.")) << status->explanation;

  auto one = source_gate(d.conn, d.job, b);
  ASSERT_TRUE(one && *one);
  EXPECT_EQ((*one)->source_id, b);
  EXPECT_EQ((*one)->explanation, status->sources[1].explanation) << "one source's gate is its part of the whole";
  // An unknown source is not an error: the call succeeds and holds an empty optional, so callers
  // must check both layers, as the assertion on `one` does.
  auto none = source_gate(d.conn, d.job, 999);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

}  // namespace
}  // namespace lu::gate
