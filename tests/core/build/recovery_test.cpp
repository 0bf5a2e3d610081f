// The recovery folder on real files: builds whose set-aside and merged files must land
// under _Recovery/<source label>/<rel_path> with the ledger saying so, the names chosen
// when a path is taken (numbered, NFC and NFD alike, a name without an extension, an
// identical copy kept without copying), the plans that must be refused, and the phase's
// order of settling.
#include "core/build/recovery.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "core/build/apply_job.hpp"
#include "core/build/apply_start.hpp"
#include "core/build/recovery_run.hpp"
#include "core/source/read_light.hpp"
#include "core/store/hashio.hpp"
#include "core/store/library_report.hpp"
#include "support/build_job.hpp"
#include "support/fault_fs.hpp"

namespace lu::recovery {
namespace {
namespace fs = std::filesystem;

// Hashes the file on disk, not the string a test wrote, so a recorded key describes the bytes a
// build will read from there.
std::string blake3_of(const fs::path& p) { return hashio::hash_file_uncached(p, false).value().blake3; }

// A job on real files, driven in a fixed order: photo() writes the sources and their rows,
// set_aside() freezes the plan, start() runs the build, then dest_of() and ledger_of() read what
// was recorded. Tests of the planner or the phase alone skip start() and hand `conn` and `library`
// over themselves.
struct RecoveryJob : test::BuildDb {
  // The folder does not exist yet when this member is initialised, and weakly_canonical accepts
  // that; the constructor creates it afterwards.
  fs::path library = fs::weakly_canonical(dir / "out/Library");
  // Shared with every run of this fixture: start() passes it to the job, and the phase tests put
  // it in their BuildContext, where setting it to true asks for a pause.
  std::atomic<bool> stop{false};
  std::vector<apply::ApplyProgress> sent;

  RecoveryJob() {
    fs::create_directories(library);
    set("library", library.string());
  }
  // A file of a source with these bytes; `light` records only a light key.
  void photo(std::int64_t id, const std::string& rel, const std::string& bytes, const std::string& outcome = "kept",
             std::optional<std::int64_t> target = std::nullopt, std::optional<std::int64_t> asset_id = std::nullopt,
             std::int64_t in_source = 0, bool light = false) {
    // 0 means the fixture's own source; a test with several sources passes the id that add_source
    // gave it.
    const std::int64_t src = in_source ? in_source : source;
    // The folder is read back from the sources row, so the file lands exactly where the build will
    // look for it.
    fs::path folder = fs::path(conn.prepare("SELECT path FROM sources WHERE id=?1")->bind(1, src).query_text()->value());
    test::write_file(folder / rel, bytes);
    std::string digest = blake3_of(folder / rel);
    std::optional<std::string> b3, lk;
    // Exactly one of the two keys is set and the other is stored as NULL. A light file therefore
    // has no BLAKE3 on record, and the build cannot compare it with an existing copy without
    // hashing.
    if (light) {
      auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
      lk = read::light_key(bytes.size(), std::span(data, bytes.size()), std::nullopt);
    } else {
      b3 = digest;
    }
    // Each row says 'photo' and 'jpg' whatever the name is, a.dng and README included. An expected
    // name such as "README (2)" thus shows that numbering follows the path, not the ext column.
    conn.prepare(
            "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, asset_id, blake3, light_key)"
            " VALUES (?1,?2,?3,?4,?5,0,'photo','jpg',?6,?7,?8)")
        ->bind_all(id, job, src, rel, bytes.size(), asset_id, b3, lk)
        .run()
        .value();
    ledger(id, outcome, target);
  }
  // Freezes the set-aside assets as the first start would: file -> primary.
  void set_aside(std::vector<std::pair<std::int64_t, std::int64_t>> rows) {
    // The run must exist before start() for these rows to count as already frozen. Tests with
    // nothing to set aside skip this method and leave the run to start().
    apply::create_run(conn, job, library.string()).value();
    for (auto [file, primary] : rows) {
      // A file that is its own primary is given as {2, 2}; {3, 2} makes file 3 a member of the
      // asset whose primary is file 2.
      conn.prepare("INSERT INTO apply_set_aside(file_id, job_id, primary_file_id) VALUES (?1,?2,?3)")
          ->bind_all(file, job, primary)
          .run()
          .value();
    }
  }
  // The job receives the database's path, not `conn`, so all the setup rows must be committed by
  // now.
  apply::JobOutcome start() {
    apply::JobInputs in{roots, db_path(), job};
    return apply::run_job(
        in, [] { return std::chrono::steady_clock::now(); },
        [this](const apply::ApplyProgress& p, bool) { sent.push_back(p); }, stop);
  }
  // Answers "" when the file has no library row, which is how the tests say that it got no copy.
  std::string dest_of(std::int64_t id) {
    return conn.prepare("SELECT dest_path FROM library_files WHERE file_id=?1")->bind(1, id).query_text()->value_or("");
  }
  struct Ledger {
    std::string outcome, reason, target_path;
    std::optional<std::int64_t> target;
  };
  // NULL texts become "" while a NULL target stays empty. If the file has no ledger row, the
  // callback does not run and the outcome is "", which equals none of the expected outcomes.
  Ledger ledger_of(std::int64_t id) {
    Ledger out;
    conn.prepare("SELECT outcome, coalesce(reason,''), coalesce(target_path,''), target_file_id FROM ledger WHERE file_id=?1")
        ->bind(1, id)
        .each_row([&](sqlite::Statement& r) {
          out = {r.text(0).value_or(""), r.text(1).value_or(""), r.text(2).value_or(""), r.int64(3)};
        })
        .value();
    return out;
  }
};

// Builds end to end: what each kind of file gets, and where.
TEST(RecoveryFolder, EachFileLandsWhereItsKindSaysWithItsLedgerRow) {
  struct Case {
    const char* name;
    std::function<void(RecoveryJob&)> setup;
    std::int64_t file;
    const char* dest;     // "" when the file gets no copy
    const char* outcome;  // its ledger outcome afterwards
  };
  const Case cases[] = {
      {"a set-aside photo goes under its source's label",
       [](RecoveryJob& j) {
         j.photo(1, "keep.jpg", "keeper");
         j.photo(2, "trip/IMG_0001.JPG", "other take");
         j.set_aside({{2, 2}});
       },
       2, "_Recovery/photos/trip/IMG_0001.JPG", "set_aside"},
      {"a merged original is copied and keeps merged_into",
       [](RecoveryJob& j) {
         j.photo(1, "keep.jpg", "keeper");
         j.photo(2, "orig.jpg", "merged original", "merged_into", 1);
       },
       2, "_Recovery/photos/orig.jpg", "merged_into"},
      {"a member that duplicates a kept file gets no copy",
       [](RecoveryJob& j) {
         j.photo(1, "keep.jpg", "keeper");
         j.asset(7, 2);
         j.photo(2, "raw/a.jpg", "aside primary", "kept", std::nullopt, 7);
         // File 3 has the bytes of file 1 and is also frozen as set aside. The duplicate wins: its
         // content is already in the library through file 1, so it keeps duplicate_of and gets no
         // path.
         j.photo(3, "raw/a.dng", "keeper", "duplicate_of", 1, 7);
         j.set_aside({{2, 2}, {3, 2}});
       },
       3, "", "duplicate_of"},
      {"another file already at the path: the copy is numbered",
       [](RecoveryJob& j) {
         j.photo(1, "keep.jpg", "keeper");
         j.photo(2, "a.jpg", "set aside");
         // The file is put there before the start and has no library row, so only the disk shows
         // that the name is taken. Its bytes differ, so the number goes in before the extension:
         // "a (2).jpg".
         test::write_file(j.library / "_Recovery/photos/a.jpg", "something else");
         j.set_aside({{2, 2}});
       },
       2, "_Recovery/photos/a (2).jpg", "set_aside"},
      {"a name without an extension is numbered at its end",
       [](RecoveryJob& j) {
         j.photo(1, "keep.jpg", "keeper");
         j.photo(2, "README", "set aside");
         test::write_file(j.library / "_Recovery/photos/README", "not this file");
         j.set_aside({{2, 2}});
       },
       2, "_Recovery/photos/README (2)", "set_aside"},
      {"an identical copy already there is kept, not copied again",
       [](RecoveryJob& j) {
         j.photo(1, "keep.jpg", "keeper");
         j.photo(2, "a.jpg", "set aside");
         // Same path and same bytes as the source: the build must adopt this file. A result of "a
         // (2).jpg" would mean it had copied needlessly.
         test::write_file(j.library / "_Recovery/photos/a.jpg", "set aside");
         j.set_aside({{2, 2}});
       },
       2, "_Recovery/photos/a.jpg", "set_aside"},
      {"a light-keyed copy already there is hashed once and kept",
       [](RecoveryJob& j) {
         j.photo(1, "keep.jpg", "keeper");
         // The last argument leaves the BLAKE3 empty, so the copy on disk can be recognised only
         // by computing a full hash during the build.
         j.photo(2, "a.jpg", "set aside", "kept", std::nullopt, std::nullopt, 0, true);
         test::write_file(j.library / "_Recovery/photos/a.jpg", "set aside");
         j.set_aside({{2, 2}});
       },
       2, "_Recovery/photos/a.jpg", "set_aside"},
      {"a set-aside member whose copy is recorded but whose ledger still says kept",
       [](RecoveryJob& j) {
         j.photo(1, "keep.jpg", "keeper");
         j.photo(2, "a.jpg", "set aside");
         test::write_file(j.library / "_Recovery/photos/a.jpg", "set aside");
         // Recreates a stop between the two writes of one file: the library row is there, the
         // ledger row is not updated. The size 9 is the length of "set aside". The next start must
         // settle the ledger without making another copy.
         j.conn.prepare("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (2,?1,?2,?3,9)")
             ->bind_all(j.job, "_Recovery/photos/a.jpg", blake3_of(j.library / "_Recovery/photos/a.jpg"))
             .run()
             .value();
         j.set_aside({{2, 2}});
       },
       2, "_Recovery/photos/a.jpg", "set_aside"},
  };
  // Each case builds its own fixture, so no file, row or label of one case can take a name in the
  // next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryJob j;
    c.setup(j);
    auto out = j.start();
    ASSERT_EQ(out.end, apply::JobOutcome::End::done) << out.message;
    EXPECT_EQ(j.dest_of(c.file), c.dest);
    auto row = j.ledger_of(c.file);
    EXPECT_EQ(row.outcome, c.outcome);
    if (row.outcome == "set_aside") {
      EXPECT_EQ(row.reason, "set aside: kept in the recovery folder");
      EXPECT_EQ(row.target_path, c.dest);
    }
    // Tests the first character: "" is the case without a copy, where there are no bytes to
    // compare.
    if (*c.dest) {
      const std::string source_rel =
          j.conn.prepare("SELECT rel_path FROM files WHERE id=?1")->bind(1, c.file).query_text()->value();
      EXPECT_EQ(test::read_file(j.library / c.dest), test::read_file(j.dir / "photos" / source_rel));
      // Equal counts mean that each library row was verified, the kept file's as well as the
      // recovery copy's.
      EXPECT_EQ(j.count("SELECT count(*) FROM library_verified WHERE ok=1"), j.count("SELECT count(*) FROM library_files"))
          << "the verify phase proves the recovery copies too";
    }
    EXPECT_TRUE(library::ledger_report(j.conn, j.job).value().complete());
  }
}

TEST(RecoveryFolder, TwoSourcesWithTheSameFolderNameGetTwoLabels) {
  RecoveryJob j;  // its own source is ".../photos": labels are told apart without case
  fs::create_directories(j.dir / "a/Pictures");
  fs::create_directories(j.dir / "b/Pictures");
  std::int64_t first = j.add_source((j.dir / "a/Pictures").string());
  std::int64_t second = j.add_source((j.dir / "b/Pictures").string());
  j.photo(1, "keep.jpg", "keeper");
  // Both files are called x.jpg, so the label alone keeps them apart. The source added first gets
  // the plain "Pictures", the second "Pictures (2)".
  j.photo(2, "x.jpg", "from the first", "kept", std::nullopt, std::nullopt, first);
  j.photo(3, "x.jpg", "from the second", "kept", std::nullopt, std::nullopt, second);
  j.set_aside({{2, 2}, {3, 3}});
  auto out = j.start();
  ASSERT_EQ(out.end, apply::JobOutcome::End::done) << out.message;
  EXPECT_EQ(j.dest_of(2), "_Recovery/Pictures/x.jpg");
  EXPECT_EQ(j.dest_of(3), "_Recovery/Pictures (2)/x.jpg");
  EXPECT_EQ(test::read_file(j.library / "_Recovery/Pictures (2)/x.jpg"), "from the second");
}

TEST(RecoveryFolder, NamesThatDifferOnlyInNormalisationDoNotShareAPath) {
  RecoveryJob j;
  j.photo(1, "keep.jpg", "keeper");
  // The same visible name in two encodings: é as the one code point C3 A9, or as e followed by the
  // combining accent CC 81. The NFC name is 9 bytes, so dropping the 4 of ".jpg" below leaves
  // "café" to be numbered.
  const std::string nfc = "caf\xC3\xA9.jpg", nfd = "cafe\xCC\x81.jpg";
  j.photo(2, nfc, "composed");
  j.photo(3, nfd, "decomposed");
  j.set_aside({{2, 2}, {3, 3}});
  auto out = j.start();
  ASSERT_EQ(out.end, apply::JobOutcome::End::done) << out.message;
  EXPECT_EQ(j.dest_of(2), "_Recovery/photos/" + nfc);
  EXPECT_EQ(j.dest_of(3), "_Recovery/photos/" + nfc.substr(0, nfc.size() - 4) + " (2).jpg")
      << "the mirror names in NFC, so the second takes the next number";
}

TEST(RecoveryFolder, AMergedFileThatIsAlsoSetAsideIsCopiedOnce) {
  RecoveryJob j;
  j.photo(1, "keep.jpg", "keeper");
  j.asset(7, 3);
  // File 2 qualifies twice, as merged into file 1 and as a member of the set-aside asset 7. It
  // must give one copy, and its ledger ends as set_aside, where a file that is only merged keeps
  // merged_into. With file 3 that makes two recovery rows.
  j.photo(2, "a.jpg", "both", "merged_into", 1, 7);
  j.photo(3, "b.jpg", "its primary", "kept", std::nullopt, 7);
  j.set_aside({{2, 3}, {3, 3}});
  auto out = j.start();
  ASSERT_EQ(out.end, apply::JobOutcome::End::done) << out.message;
  EXPECT_EQ(j.count("SELECT count(*) FROM library_files WHERE dest_path LIKE '_Recovery/%'"), 2);
  EXPECT_EQ(j.dest_of(2), "_Recovery/photos/a.jpg");
  EXPECT_FALSE(fs::exists(j.library / "_Recovery/photos/a (2).jpg")) << "no second copy";
  EXPECT_EQ(j.ledger_of(2).outcome, "set_aside");
}

// Runs a shell command in `dir`; answers its exit status and output.
std::pair<int, std::string> run_in(const fs::path& dir, const std::string& cmd) {
  // The quotes keep a path with spaces whole. In a pipe, 2>&1 applies to the last command, so the
  // checker's own errors end up in the output.
  std::string full = "cd '" + dir.string() + "' && " + cmd + " 2>&1";
  FILE* p = ::popen(full.c_str(), "r");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  // pclose gives the raw wait status: 0 is success, but an exit code of 1 arrives as 256. For a
  // pipe it is the status of the last command, here the checker.
  int status = ::pclose(p);
  return {status, out};
}

// The proof of a library the build made for real, its recovery folder included, holds
// for the standard tools: every listed file, the escaped "%" name once unescaped.
TEST(RecoveryFolder, TheStandardToolsCheckABuiltLibraryWithItsRecoveryFolder) {
  RecoveryJob j;
  j.photo(1, "keep.jpg", std::string(300'000, 'k'));
  j.photo(2, "100%.jpg", "set aside");
  j.photo(3, "orig.jpg", "merged original", "merged_into", 1);
  j.set_aside({{2, 2}});
  auto out = j.start();
  ASSERT_EQ(out.end, apply::JobOutcome::End::done) << out.message;
  const std::string b3 = test::read_file(j.library / "manifest-blake3.txt");
  // A "%" in a name is written as "%25" in the manifest. The leading spaces and the newline pin
  // the whole path, so a longer name cannot match by accident.
  EXPECT_NE(b3.find("  _Recovery/photos/100%25.jpg\n"), std::string::npos) << b3;
  EXPECT_NE(b3.find("  _Recovery/photos/orig.jpg\n"), std::string::npos) << b3;
  for (const char* check : {"sed 's/%25/%/g' manifest-blake3.txt | b3sum --check",
                            "sed 's/%25/%/g' manifest-sha256.txt | sha256sum --check"}) {
    auto [status, said] = run_in(j.library, check);
    EXPECT_EQ(status, 0) << check << ": " << said;
    // One line for each of the three files: keep.jpg, 100%.jpg and orig.jpg. As errors share this
    // output, a warning would also break the count.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 3) << said;
  }
}

// Plans that must be refused, with nothing of the asset planned.
TEST(RecoveryPlanner, RefusesToSetAsideWhatStandsForOtherFiles) {
  struct Case {
    const char* name;
    std::function<void(RecoveryJob&)> setup;
    const char* error;
  };
  const Case cases[] = {
      {"the kept copy of a duplicate",
       [](RecoveryJob& j) {
         j.photo(1, "keep.jpg", "keeper");
         j.photo(2, "dup.jpg", "keeper", "duplicate_of", 1);
       },
       "file 1 is the kept copy of 1 other file(s); it is never set aside"},
      {"a file already in the library as a kept file",
       [](RecoveryJob& j) {
         j.photo(1, "keep.jpg", "keeper");
         // The path lies outside _Recovery, which tells this row from that of a recovery copy
         // recorded earlier; the latter is accepted and settled.
         j.conn.prepare("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (1,?1,'2024/keep.jpg','x',6)")
             ->bind(1, j.job)
             .run()
             .value();
       },
       "file 1 is in the library as a kept file (2024/keep.jpg)"},
      {"a file the job does not have", [](RecoveryJob&) {}, "no file 1 in job "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryJob j;
    c.setup(j);
    auto planner = Planner::make(j.conn, j.job, j.library).value();
    auto roots = guard::library_writable_roots(j.library).value();
    auto plan = planner.plan_set_aside(roots, 1);
    ASSERT_FALSE(plan);
    std::string want = c.error;
    // The job's id is known only once the fixture exists, so that case gives the start of the
    // message and the id is added here.
    if (want.ends_with("in job ")) want += std::to_string(j.job);
    EXPECT_EQ(plan.error().text, want);
    EXPECT_FALSE(fs::exists(j.library / "_Recovery/photos")) << "nothing is planned, no folder made";
  }
}

TEST(RecoveryPlanner, ADestinationTakenAfterPlanningMovesToTheNextNumber) {
  RecoveryJob j;
  j.photo(1, "a.jpg", "set aside");
  auto roots = guard::library_writable_roots(j.library).value();
  auto planner = Planner::make(j.conn, j.job, j.library).value();
  auto plan = planner.plan_set_aside(roots, 1).value();
  ASSERT_EQ(plan.size(), 1u);
  const CopyStep& step = std::get<CopyStep>(plan[0]);
  EXPECT_EQ(step.dest_rel, "_Recovery/photos/a.jpg");
  // The name was free when the step was planned and is taken before the copy is placed, the gap
  // that a plan alone cannot close.
  test::write_file(step.dest_abs, "someone else's");
  library::OpenZip slot;
  PlaceResult placed = place_copy(roots, step, slot, nullptr);
  EXPECT_EQ(placed.kind, PlaceResult::Kind::exists);
  // place_copy only reports that the name is taken. record() then picks the next number and makes
  // the copy itself, so the outcome is `copied` and both tables hold the new path, not the planned
  // one.
  auto outcome = planner.record(roots, step, placed).value();
  EXPECT_EQ(outcome.kind, OutcomeKind::copied);
  EXPECT_EQ(outcome.path, "_Recovery/photos/a (2).jpg");
  EXPECT_EQ(test::read_file(j.library / "_Recovery/photos/a (2).jpg"), "set aside");
  EXPECT_EQ(test::read_file(j.library / "_Recovery/photos/a.jpg"), "someone else's") << "never replaced";
  EXPECT_EQ(j.dest_of(1), "_Recovery/photos/a (2).jpg");
  EXPECT_EQ(j.ledger_of(1).target_path, "_Recovery/photos/a (2).jpg");
  EXPECT_FALSE(planner.settle(plan[0])) << "a copy step is recorded, not settled";
}

// The phase on its own: planning errors after good items, an empty list, a pause.
TEST(RecoveryPhase, WhatWasPlannedBeforeAnErrorIsStillRecorded) {
  RecoveryJob j;
  j.photo(1, "keep.jpg", "keeper");
  j.photo(2, "a.jpg", "first");
  j.photo(3, "b.jpg", "second");
  j.photo(4, "dup.jpg", "keeper", "duplicate_of", 1);
  j.set_aside({{2, 2}, {3, 3}});
  auto roots = guard::library_writable_roots(j.library).value();
  apply::ApplyTracker tracker([] { return std::chrono::steady_clock::now(); }, [](const apply::ApplyProgress&, bool) {},
                              0, 0, 0);
  apply::BuildContext ctx{.conn = j.conn, .job_id = j.job, .roots = roots, .library = j.library, .tracker = tracker,
                          .stop = j.stop};
  // The second value is the file's size: "first" is 5 bytes, "second" 6. File 1 is refused because
  // file 4 duplicates it, so planning stops at the third item and the totals count just the two
  // before it.
  ctx.recovery = {{2, 5, false}, {3, 6, false}, {1, 6, false}, {4, 6, true}};
  auto st = run_phase(ctx);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text, "file 1 is the kept copy of 1 other file(s); it is never set aside");
  EXPECT_EQ(j.dest_of(2), "_Recovery/photos/a.jpg");
  EXPECT_EQ(j.dest_of(3), "_Recovery/photos/b.jpg");
  EXPECT_EQ(j.ledger_of(3).outcome, "set_aside");
  EXPECT_EQ(tracker.progress().phase, apply::Phase::recovery);
  EXPECT_EQ(tracker.progress().total_files, 2u);
  EXPECT_EQ(tracker.progress().done_files, 2u);

  // The same tracker is used again, so this also shows that the totals of the previous run do not
  // linger.
  ctx.recovery.clear();
  ASSERT_TRUE(run_phase(ctx));
  EXPECT_EQ(tracker.progress().total_files, 0u) << "an empty list shows 0 of 0";

  // A pause comes back as an error too, so a caller must ask is_pause before treating a failed
  // status as a fault.
  j.stop = true;
  ctx.recovery = {{3, 6, false}};
  auto paused = run_phase(ctx);
  ASSERT_FALSE(paused);
  EXPECT_TRUE(apply::is_pause(paused.error()));
}

// A source the disk cannot read: given up as unreadable only for a set-aside file the scan
// knew by its light key alone; a file with a full BLAKE3 is a fault the phase reports.
TEST(RecoveryPhase, AnUnreadableSourceIsGivenUpOnlyWhenTheScanKnewItByItsLightKey) {
  struct Case {
    const char* name;
    bool light;
    bool phase_fails;
  };
  for (const Case& c : {Case{"light-keyed", true, false}, Case{"fully hashed", false, true}}) {
    SCOPED_TRACE(c.name);
    RecoveryJob j;
    j.photo(2, "a.jpg", "damaged region", "kept", std::nullopt, std::nullopt, 0, c.light);
    j.set_aside({{2, 2}});
    auto roots = guard::library_writable_roots(j.library).value();
    apply::ApplyTracker tracker([] { return std::chrono::steady_clock::now(); },
                                [](const apply::ApplyProgress&, bool) {}, 0, 0, 0);
    apply::BuildContext ctx{.conn = j.conn, .job_id = j.job, .roots = roots, .library = j.library,
                            .tracker = tracker, .stop = j.stop};
    ctx.recovery = {{2, 14, false}};
    Status st;
    {
      // From the first read on, every read fails with EIO until `disk` leaves its scope. photo()
      // had to hash the source before this, and the checks below run once reads work again.
      test::FaultFs disk({.op = test::FsOp::read, .nth = 1, .err = EIO, .and_after = true});
      st = run_phase(ctx);
      // Without this, a run that never reached the fault could pass for one that handled it.
      EXPECT_TRUE(disk.fired());
    }
    EXPECT_EQ(!st, c.phase_fails) << (st ? "" : st.error().text);
    auto row = j.ledger_of(2);
    if (c.phase_fails) {
      EXPECT_TRUE(st.error().text.find("/photos/a.jpg: ") != std::string::npos) << st.error().text;
      // The outcome stays kept and no library row is written, so a later start can take the file
      // up again; the light-keyed file is closed as unreadable instead.
      EXPECT_EQ(row.outcome, "kept") << "left to retry";
    } else {
      EXPECT_EQ(row.outcome, "unreadable");
      EXPECT_TRUE(row.reason.starts_with("read failed while copying to the recovery folder: ")) << row.reason;
      EXPECT_TRUE(row.target_path.empty());
    }
    EXPECT_EQ(j.dest_of(2), "");
  }
}

}  // namespace
}  // namespace lu::recovery
