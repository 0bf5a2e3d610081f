// The person's date decisions and the dates summary: every refusal text, what a decision
// stores and rebuilds, dates_rev rising by one per decision, the undated folders, and a
// decision racing the start of the library build on another connection.
#include "core/repair/repair_decide.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/repair/dates_rows.hpp"
#include "core/repair/repair_rebuild.hpp"
#include "core/organize/organize_plan.hpp"
#include "core/source/dates.hpp"
#include "core/source/sources.hpp"
#include "core/store/settings.hpp"

namespace lu::repair {
namespace {

using test::DateRow;

// Members initialise in the order they are declared: the source and the job text both read db, so
// db must stay first.
struct Fixture {
  test::JobDb db;
  std::int64_t source = db.add_source("/photos");
  std::string job = std::to_string(db.job);

  // A write by hand raises the job's revision as its writer would.
  void exec(const std::string& sql) {
    // A failed ASSERT here leaves only this helper, not the calling test, which runs on with the
    // failure recorded.
    ASSERT_TRUE(db.conn.exec(sql.c_str())) << sql;
    ASSERT_TRUE(db::bump_job_revision(db.conn, db.job));
  }
  std::int64_t scalar(const std::string& sql) { return db.scalar(sql.c_str()); }
  std::int64_t rev() {
    auto v = settings::get(db.conn, db.job, "dates_rev").value();
    // A job without the setting counts as revision 0, so the tests can count decisions from zero.
    return v ? std::stoll(*v) : 0;
  }
  // An undated kept photo at `rel` of the source: the organize plan mirrors it under
  // nodate() + "/" + rel.
  // Added as a scan adds it: the revision raised, the dates and the plan refreshed.
  std::int64_t undated(const std::string& rel) {
    DateRow r;
    r.rel = rel;
    const std::int64_t id = test::add_date_row(db, source, r);
    EXPECT_TRUE(db::bump_job_revision(db.conn, db.job));
    EXPECT_TRUE(organize::refresh_derived(db.conn, db.job));
    return id;
  }
  // The undated folder of the source in the organize plan ("_NoDate/<its label>").
  std::string nodate() { return "_NoDate/" + sources::source_labels(db.conn, db.job).value().at(source); }
  // What the command does after every decision: the plan follows the dates.
  void refresh() { ASSERT_TRUE(organize::refresh_derived(db.conn, db.job)); }
  // Puts the job in the state a running library build leaves: a row in apply_runs and the
  // build_started flag on the job. Decisions made afterwards must be refused.
  void start_build() {
    exec("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (" + job +
         ", '/lib', 'running', 'copy', 0, 0)");
    exec("UPDATE jobs SET build_started=1 WHERE id=" + job);
  }
};

// The refusal text of a decision, or "" when it was taken.
std::string refusal(const Result<Refusal>& r) {
  // A failed call and a refusal are different outcomes: the outer Result carries a database error,
  // the inner optional the text for the person. An error also returns "", but the test has already
  // failed by then.
  EXPECT_TRUE(r) << (r ? "" : r.error().text);
  return r && *r ? **r : "";
}

// Walks one proposed offset through accept, the same accept again, reject, and a key that does not
// exist. Each taken decision raises dates_rev, even one that repeats the stored answer.
TEST(DateDecisions, ClockOffsetsAreAcceptedOrRejectedAndRebuilt) {
  Fixture f;
  f.exec("INSERT INTO clock_offsets VALUES (" + f.job + ", 'canon|eos r5', 'Canon', 'EOS R5', NULL, 3600, 6, 6, 'proposed', 0)");
  EXPECT_EQ(refusal(clock_offset_decide(f.db.conn, f.db.job, "canon|eos r5", true)), "");
  EXPECT_EQ(f.rev(), 1);
  // The row was inserted with updated_at 0, so a value above zero shows that the decision stamped
  // it.
  EXPECT_EQ(f.scalar("SELECT count(*) FROM clock_offsets WHERE status='accepted' AND updated_at>0"), 1);
  EXPECT_EQ(refusal(clock_offset_decide(f.db.conn, f.db.job, "canon|eos r5", true)), "") << "the same answer twice";
  EXPECT_EQ(f.rev(), 2);
  EXPECT_EQ(refusal(clock_offset_decide(f.db.conn, f.db.job, "canon|eos r5", false)), "");
  EXPECT_EQ(f.rev(), 3);
  // Rejecting changes the status and keeps the measured 3600 seconds, so the offset can still be
  // listed or accepted later.
  EXPECT_EQ(f.scalar("SELECT count(*) FROM clock_offsets WHERE status='rejected' AND offset_seconds=3600"), 1);
  // The body key is matched exactly as stored, in lower case, and the refusal repeats the key as
  // it was given.
  EXPECT_EQ(refusal(clock_offset_decide(f.db.conn, f.db.job, "CANON|EOS R5", true)), "no clock offset for CANON|EOS R5");
  EXPECT_EQ(f.rev(), 3) << "a refused decision changes nothing";
}

TEST(DateDecisions, SuggestionsResolveTheirDateAndRefuseBadOnes) {
  Fixture f;
  DateRow r;
  const auto file = test::add_date_row(f.db, f.source, r);
  f.exec("INSERT INTO date_suggestions(id, job_id, file_id, year, source, created_at, month) VALUES (12, " + f.job + ", " +
         std::to_string(file) + ", 2001, 'game_guess', 0, 5)");
  // This suggestion has a year out of range and no month. It shows that stored values are checked
  // as well as those passed in.
  f.exec("INSERT INTO date_suggestions(id, job_id, file_id, year, source, created_at) VALUES (13, " + f.job + ", " +
         std::to_string(file) + ", 1700, 'other', 0)");
  // Computed from the current year, so the row for a year in the future stays out of range
  // whenever the test runs.
  const std::string next = std::to_string(dates::current_year() + 1);
  // The rows run in order against one database and build on each other: the last three fields
  // describe suggestion 12 after the row, whichever id the row names. A refused row therefore
  // repeats the state of the row before it.
  struct Case {
    // An id is g or f, a colon and a whole number. A sign is read as part of the number, so g:+12
    // finds 12 and g:-5 is well formed but finds nothing, while a space, a second colon or a
    // capital G makes the id bad.
    const char* id;
    bool accept;
    // A given year replaces the stored year and month together: 1999 without a month clears the 7
    // stored before. A month given alone joins the stored year, so 13 is refused as 1999-13. A
    // missing month shows as 1 in the refusal.
    std::optional<std::int32_t> year;
    std::optional<std::uint32_t> month;
    std::string refusal;
    std::int64_t year_after;
    std::optional<std::int64_t> month_after;
    const char* status_after;
  } cases[] = {
      {"g:12", true, {}, {}, "", 2001, 5, "accepted"},
      {"g:12", true, {}, 7, "", 2001, 7, "accepted"},
      {"g:12", false, 1999, {}, "", 1999, {}, "rejected"},
      {"g:12", true, {}, 13, "Date out of range: 1999-13", 1999, {}, "rejected"},
      {"g:12", true, {}, 0, "Date out of range: 1999-0", 1999, {}, "rejected"},
      {"g:12", true, 1700, {}, "Date out of range: 1700-1", 1999, {}, "rejected"},
      {"g:12", true, 2020, 13, "Date out of range: 2020-13", 1999, {}, "rejected"},
      {"g:12", true, std::stoi(next), {}, "Date out of range: " + next + "-1", 1999, {}, "rejected"},
      {"g:+12", true, 1826, 12, "", 1826, 12, "accepted"},
      {"g:13", false, {}, {}, "Date out of range: 1700-1", 1826, 12, "accepted"},  // a stored year out of range
      {"g:", true, {}, {}, "bad suggestion id g:", 1826, 12, "accepted"},
      {"x:1", true, {}, {}, "bad suggestion id x:1", 1826, 12, "accepted"},
      {"gg:1", true, {}, {}, "bad suggestion id gg:1", 1826, 12, "accepted"},
      {"g:1:2", true, {}, {}, "bad suggestion id g:1:2", 1826, 12, "accepted"},
      {"g: 1", true, {}, {}, "bad suggestion id g: 1", 1826, 12, "accepted"},
      {"G:12", true, {}, {}, "bad suggestion id G:12", 1826, 12, "accepted"},
      {"g:-5", true, {}, {}, "no suggestion g:-5", 1826, 12, "accepted"},
      {"f:12", true, {}, {}, "no suggestion f:12", 1826, 12, "accepted"},
  };
  std::int64_t rev = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(date_suggestion_decide(f.db.conn, f.db.job, c.id, c.accept, c.year, c.month)), c.refusal) << c.id;
    if (c.refusal.empty()) ++rev;
    EXPECT_EQ(f.rev(), rev) << c.id << ": dates_rev rises by one per decision";
    EXPECT_EQ(f.scalar("SELECT year FROM date_suggestions WHERE id=12"), c.year_after) << c.id;
    // A NULL month is read as -1, which is no real month, so an absent month and a wrong one
    // cannot be confused.
    EXPECT_EQ(f.scalar("SELECT coalesce(month, -1) FROM date_suggestions WHERE id=12"), c.month_after.value_or(-1)) << c.id;
    EXPECT_EQ(f.scalar(std::string("SELECT count(*) FROM date_suggestions WHERE id=12 AND status='") + c.status_after + "'"), 1)
        << c.id;
  }
  // Rejecting g:13 was refused for its stored year, so the suggestion must still be pending.
  EXPECT_EQ(f.scalar("SELECT status='pending' FROM date_suggestions WHERE id=13"), 1);
  // The accepted suggestion dates the file.
  EXPECT_EQ(f.scalar("SELECT count(*) FROM date_effective WHERE date='1826-12-01 00:00:00' AND fixes='suggestion'"), 1);
}

TEST(DateDecisions, UndatedFoldersAreDatedWithTheFilesBelowThem) {
  Fixture f;
  const auto a = f.undated("Trip/a.jpg");
  const auto b = f.undated("Trip/Day 2/b.jpg");
  // This name only starts with the letters of Trip. It catches a match by plain text prefix
  // instead of by whole folder.
  f.undated("Tripping/c.jpg");
  const std::string trip = f.nodate() + "/Trip";
  struct Case {
    std::string folder;
    std::int32_t year;
    std::optional<std::uint32_t> month;
    std::string refusal;
  } cases[] = {
      {"Holidays 2003", 2003, {}, "not an undated folder: Holidays 2003"},
      {" _NoDat ", 2003, {}, "not an undated folder: _NoDat"},
      {"_NoDate/Empty", 2003, {}, "no undated photos in _NoDate/Empty"},
      {trip, 1700, {}, "Date out of range: 1700-1"},
      {trip, 2003, 13, "Date out of range: 2003-13"},
  };
  // Each refusal must come back as a value in the result and not as an error, and none may raise
  // dates_rev. The second row also shows that the folder is trimmed before it is named in the
  // text.
  for (const auto& c : cases) {
    auto r = date_folder(f.db.conn, f.db.job, c.folder, c.year, c.month);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->refusal.value_or(""), c.refusal) << c.folder;
  }
  EXPECT_EQ(f.rev(), 0);

  // Spaces around the folder and a slash at its end are removed before the lookup, and the stored
  // folder is the clean form.
  auto dated = date_folder(f.db.conn, f.db.job, "  " + trip + "/ ", 2003, 6).value();
  ASSERT_FALSE(dated.refusal);
  EXPECT_EQ(dated.suggestion.folder, trip);
  // The count takes in subfolders: a.jpg lies in Trip itself and b.jpg in Trip/Day 2.
  EXPECT_EQ(dated.suggestion.files, 2);
  EXPECT_EQ(dated.suggestion.status, "pending");
  EXPECT_EQ(dated.suggestion.month, 6);
  EXPECT_EQ(f.rev(), 1);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM folder_date_files WHERE file_id IN (" + std::to_string(a) + "," +
                     std::to_string(b) + ")"),
            2);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM folder_date_files"), 2) << "Tripping is another folder";
  // All three photos, the two listed and the one in Tripping, stay undated until the suggestion is
  // accepted.
  EXPECT_EQ(f.scalar("SELECT count(*) FROM date_effective WHERE date IS NULL"), 3) << "pending dates nothing";

  const std::string id = dated.suggestion.id;
  EXPECT_EQ(id, "f:" + std::to_string(f.scalar("SELECT id FROM folder_date_suggestions")));
  // With no year or month given, accepting uses the stored 2003 and 6, which date the files to the
  // first of June at midnight.
  EXPECT_EQ(refusal(date_suggestion_decide(f.db.conn, f.db.job, id, true, {}, {})), "");
  // Only after this refresh does the plan move the two dated files out of the undated folder,
  // which the next call to date_folder relies on.
  f.refresh();
  EXPECT_EQ(f.rev(), 2);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM date_effective WHERE date='2003-06-01 00:00:00' AND fixes='folder_date'"), 2);

  // Dated, its files have left the undated folder in the current plan: nothing to date.
  EXPECT_EQ(date_folder(f.db.conn, f.db.job, trip, 2004, {}).value().refusal, "no undated photos in " + trip);
  EXPECT_EQ(f.rev(), 2);

  // A photo found there later: dating the folder again undoes the acceptance until it
  // is decided again, and the folder's list is the photos undated now.
  const auto late = f.undated("Trip/late.jpg");
  auto again = date_folder(f.db.conn, f.db.job, trip, 2004, {}).value();
  ASSERT_FALSE(again.refusal) << *again.refusal;
  // A folder keeps one suggestion: dating it again reuses the row and its id instead of adding a
  // second.
  EXPECT_EQ(again.suggestion.id, id);
  EXPECT_EQ(again.suggestion.month, std::nullopt);
  EXPECT_EQ(again.suggestion.files, 1);
  // The old list is replaced, not extended: a.jpg and b.jpg are gone from it and only the late
  // photo remains.
  EXPECT_EQ(f.scalar("SELECT file_id FROM folder_date_files"), late);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM folder_date_suggestions WHERE status='pending' AND decided_at IS NULL"), 1);
  // Back to pending, the suggestion no longer dates a.jpg and b.jpg, so they are undated again
  // beside c.jpg and late.jpg.
  EXPECT_EQ(f.scalar("SELECT count(*) FROM date_effective WHERE date IS NULL"), 4);
  EXPECT_EQ(f.rev(), 3);
}

// The folder's files come from the organize plan as it is now, not as it was last stored.
TEST(DateDecisions, AFolderIsDatedByTheCurrentPlan) {
  Fixture f;
  DateRow dated;
  dated.rel = "Box/old.jpg";
  dated.best_date = "2001-02-03 10:00:00";
  const auto old = test::add_date_row(f.db, f.source, dated);
  // old.jpg still has its date here, so this stored plan does not hold it as undated and knows
  // nothing of new.jpg. Using it as it stands would give the wrong files.
  ASSERT_TRUE(organize::build_plan(f.db.conn, f.db.job));  // a plan stored before the changes below
  const auto added = f.undated("Box/new.jpg");              // scanned since
  f.exec("UPDATE files SET best_date=NULL WHERE id=" + std::to_string(old));  // its date found wrong since
  f.refresh();  // by the rescan that found it
  const std::string box = f.nodate() + "/Box";
  auto r = date_folder(f.db.conn, f.db.job, box, 2003, {});
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_FALSE(r->refusal) << *r->refusal;
  // Both files count: the one added after the first plan and the one that lost its date after it.
  EXPECT_EQ(r->suggestion.files, 2);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM folder_date_files WHERE file_id IN (" + std::to_string(old) + "," +
                     std::to_string(added) + ")"),
            2);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM organize_files WHERE kind='undated'"), 2);
}

// Every kind of decision must give the same refusal once the build has started, and leave its
// table and dates_rev untouched.
TEST(DateDecisions, AreRefusedOnceTheBuildStarted) {
  Fixture f;
  f.undated("a.jpg");
  f.exec("INSERT INTO clock_offsets VALUES (" + f.job + ", 'k', NULL, NULL, NULL, 60, 5, 5, 'proposed', 0)");
  f.start_build();
  const std::string started(kApplyStarted);
  EXPECT_EQ(refusal(clock_offset_decide(f.db.conn, f.db.job, "k", true)), started);
  // The id, the year and the month are all bad, so the expected text proves that the build check
  // comes before any of those checks.
  EXPECT_EQ(refusal(date_suggestion_decide(f.db.conn, f.db.job, "bad", true, 1700, 99)), started) << "before the id is read";
  EXPECT_EQ(date_folder(f.db.conn, f.db.job, "Holidays", 1700, {}).value().refusal, started);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM clock_offsets WHERE status='proposed'"), 1);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM folder_date_suggestions"), 0);
  EXPECT_EQ(f.rev(), 0);
}

// The build starts on its own connection while a decision waits for the write lock: the
// decision must see the started build and refuse, never store an "accepted" that the
// frozen dates would not carry.
TEST(DateDecisions, ADecisionRacingTheBuildStartIsRefused) {
  Fixture f;
  // The row starts as rejected and the decision tries to accept it, so a wrongly stored answer
  // would show in the status.
  f.exec("INSERT INTO clock_offsets VALUES (" + f.job + ", 'k', NULL, NULL, NULL, 60, 5, 5, 'rejected', 0)");
  DateRow r;
  test::add_date_row(f.db, f.source, r);
  ASSERT_TRUE(rebuild_effective_dates(f.db.conn, f.db.job));

  auto build = f.db.reopen();
  // An immediate transaction takes the write lock at once, so the decision on the other connection
  // has to wait from its first attempt to write.
  auto start = sqlite::Transaction::begin(build, /*immediate=*/true).value();
  ASSERT_TRUE(build.exec(("INSERT INTO apply_runs(job_id, library, state, phase, started_at, updated_at) VALUES (" +
                          f.job + ", '/lib', 'running', 'copy', 0, 0)")
                             .c_str()));
  // Still uncommitted, the flag and the run row cannot be seen from the decision's connection
  // until the commit below.
  ASSERT_TRUE(build.exec(("UPDATE jobs SET build_started=1 WHERE id=" + f.job).c_str()));

  // The decision's connection reports when it first meets the build's write lock.
  struct Waiting {
    std::promise<void> met;
    // The handler is called again for each retry, but a promise may be set only once. The exchange
    // lets just the first call set it.
    std::atomic<bool> told{false};
  } waiting;
  // SQLite keeps one busy handler for each connection, so this one takes the place of whatever
  // wait was set before. It must be in place before the decision starts.
  sqlite3_busy_handler(
      f.db.conn.handle(),
      [](void* arg, int tries) -> int {
        auto* w = static_cast<Waiting*>(arg);
        if (!w->told.exchange(true)) w->met.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Nonzero tells SQLite to try again. With 1 ms of sleep per try, 600000 tries come to at
        // least ten minutes.
        return tries < 600000;  // generous: the test ends the wait by committing
      },
      &waiting);
  // The async policy is needed: a deferred call would not run until get(), and the wait on the
  // promise below would never end.
  auto decided = std::async(std::launch::async, [&] { return clock_offset_decide(f.db.conn, f.db.job, "k", true); });
  // Returns once the decision has met the lock, so the commit that follows surely falls within its
  // wait and the race is the same on each run.
  waiting.met.get_future().wait();
  ASSERT_TRUE(start.commit());

  // The decision gets the lock only after the build's commit, so it must look for the build once
  // it holds the lock and not before.
  auto answer = decided.get();
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->value_or(""), std::string(kApplyStarted));
  EXPECT_EQ(f.scalar("SELECT count(*) FROM clock_offsets WHERE status='rejected'"), 1);
  EXPECT_EQ(f.rev(), 0);
}

TEST(DatesSummary, CountsFixesAndListsOffsetsAndSuggestions) {
  Fixture f;
  // A job without photos or decisions gives zeros and empty lists, not an error.
  auto empty = dates_summary(f.db.conn, f.db.job).value();
  EXPECT_EQ(empty.takeout_dates_repaired + empty.timezones_fixed + empty.undated + empty.scans_dated + empty.enriched, 0);
  EXPECT_TRUE(empty.clock_offsets.empty());
  EXPECT_TRUE(empty.suggestions.empty());

  // One row that counts twice: its date was repaired from Takeout, and its UTC time was turned
  // local by its position.
  DateRow takeout;
  takeout.rel = "t.jpg";
  takeout.best_date = "2018-05-01 08:00:00";
  takeout.date_source = "takeout_json";
  takeout.utc = 1;
  takeout.lat = 52.52;
  takeout.lon = 13.405;
  test::add_date_row(f.db, f.source, takeout);  // takeout_date,tz_gps
  DateRow video;
  video.rel = "v.mov";
  video.kind = "video";
  video.best_date = "2018-05-01 08:00:00";
  video.date_source = "quicktime";
  video.utc = 1;
  test::add_date_row(f.db, f.source, video);  // tz_utc
  DateRow scan;
  scan.rel = "Scans/1987/x.jpg";
  test::add_date_row(f.db, f.source, scan);  // looks like a scan: scan_date
  DateRow undated;
  undated.rel = "u.jpg";
  const auto u = test::add_date_row(f.db, f.source, undated);
  // The three offsets go in as b, a, c, an order that matches neither the file counts nor the
  // keys, so the sorting checked below cannot come from insertion order.
  f.exec("INSERT INTO clock_offsets VALUES (" + f.job + ", 'b|x', 'B', 'X', NULL, 60, 5, 7, 'rejected', 0)");
  f.exec("INSERT INTO clock_offsets VALUES (" + f.job + ", 'a|x', NULL, 'X', 'S', -60, 5, 7, 'accepted', 0)");
  f.exec("INSERT INTO clock_offsets VALUES (" + f.job + ", 'c|x', 'C', 'X', NULL, 120, 9, 9, 'rejected', 0)");
  f.exec("INSERT INTO date_suggestions(id, job_id, file_id, year, source, created_at) VALUES (3, " + f.job + ", " +
         std::to_string(u) + ", 1990, 'game_guess', 5)");
  f.exec("INSERT INTO folder_date_suggestions(id, job_id, folder, year, month, created_at) VALUES (4, " + f.job +
         ", '_NoDate/x', 2000, 2, 1)");
  f.exec("INSERT INTO folder_date_files VALUES (4, " + std::to_string(u) + ")");
  // Two rows, but only the one with method exif counts as enriched; method none must be left out.
  f.exec("INSERT INTO metadata_enriched(file_id, job_id, method, fields, identity, source_blake3, library_blake3, at) VALUES"
         " (1, " + f.job + ", 'exif', '', '', '', '', 0), (2, " + f.job + ", 'none', '', '', '', '', 0)");

  f.refresh();  // as the writes above would have
  auto s = dates_summary(f.db.conn, f.db.job).value();
  EXPECT_EQ(s.takeout_dates_repaired, 1);
  // The Takeout photo gets its zone from its position and the video has only its UTC time. Both
  // count here, and only the first counts as taken from GPS.
  EXPECT_EQ(s.timezones_fixed, 2);
  EXPECT_EQ(s.timezones_from_gps, 1);
  // Only u.jpg is left without a date, since its two suggestions are pending. The scan gets its
  // date from the year in its folder.
  EXPECT_EQ(s.undated, 1);
  EXPECT_EQ(s.scans_dated, 1);
  EXPECT_EQ(s.enriched, 1);
  ASSERT_EQ(s.clock_offsets.size(), 3u);
  // The offset with the most files comes first: 9 against 7 for the other two.
  EXPECT_EQ(s.clock_offsets[0].body_key, "c|x");
  EXPECT_EQ(s.clock_offsets[1].body_key, "a|x") << "equal files: ascending body key";
  EXPECT_EQ(s.clock_offsets[1].make, std::nullopt);
  EXPECT_EQ(s.clock_offsets[1].offset_seconds, -60);
  EXPECT_EQ(s.clock_offsets[2].body_key, "b|x");
  ASSERT_EQ(s.suggestions.size(), 2u);
  // The file's suggestion is listed before the folder's, with the letter of its kind in front of
  // the row id.
  EXPECT_EQ(s.suggestions[0].id, "g:3");
  EXPECT_EQ(s.suggestions[0].kind, "game_guess");
  EXPECT_EQ(s.suggestions[0].file_id, u);
  EXPECT_EQ(s.suggestions[0].folder, std::nullopt);
  EXPECT_EQ(s.suggestions[0].files, 1);
  EXPECT_EQ(s.suggestions[0].status, "pending");
  EXPECT_EQ(s.suggestions[1].id, "f:4");
  EXPECT_EQ(s.suggestions[1].kind, "folder");
  EXPECT_EQ(s.suggestions[1].folder, "_NoDate/x");
  EXPECT_EQ(s.suggestions[1].month, 2);
  // For a folder suggestion the number of files comes from its rows in folder_date_files.
  EXPECT_EQ(s.suggestions[1].files, 1);

  // After the build started the summary still answers, from the frozen dates.
  f.start_build();
  // In a live job this acceptance would date u.jpg to 1990. The count of 1 below shows that the
  // dates are no longer recomputed.
  f.exec("UPDATE date_suggestions SET status='accepted'");
  EXPECT_EQ(dates_summary(f.db.conn, f.db.job).value().undated, 1);
}

}  // namespace
}  // namespace lu::repair

namespace lu::repair {
namespace {

// Flattens date_effective into one string, so that two states of the table can be compared whole.
// The coalesce calls matter: in SQL a NULL joined to text is NULL, and group_concat would silently
// drop that row. The inner ordering keeps equal tables equal as text.
std::string table_text(test::JobDb& db) {
  auto st = db.conn.prepare(
      "SELECT group_concat(file_id || '|' || coalesce(date,'-') || '|' || coalesce(tz_offset_min,'-') || '|' || precision"
      " || '|' || fixes || '|' || coalesce(body_key,'-'), ';') FROM (SELECT * FROM date_effective ORDER BY file_id)");
  // group_concat over no rows gives NULL, which becomes an empty string here.
  return st->query_text().value().value_or("");
}

// A decision recomputes only the rows it touches when the rows were current; what it
// leaves must be what a whole rebuild (here on another connection, which never skips)
// writes, decision after decision.
TEST(DateDecisions, RecomputeOnlyTheirFilesAsAWholeRebuildWould) {
  Fixture f;
  // Six camera and phone pairs in one folder, at 10:00 and 10:30, 11:00 and 11:30, up to 15:00 and
  // 15:30. The steady half hour between them is what the clock step measures as the camera's
  // offset.
  for (int i = 0; i < 6; ++i) {
    DateRow cam;
    cam.rel = "Trip/c" + std::to_string(i) + ".jpg";
    cam.best_date = cam.exif_dto = "2019-07-04 1" + std::to_string(i) + ":00:00";
    cam.date_source = "exif_original";
    cam.make = "Canon";
    cam.model = "EOS R5";
    test::add_date_row(f.db, f.source, cam);
    DateRow phone = cam;
    phone.rel = "Trip/p" + std::to_string(i) + ".jpg";
    phone.best_date = phone.exif_dto = "2019-07-04 1" + std::to_string(i) + ":30:00";
    phone.make = "Apple";
    phone.model = "iPhone 12";
    test::add_date_row(f.db, f.source, phone);
  }
  const auto a = f.undated("Box/a.jpg");
  const auto b = f.undated("Box/b.jpg");
  const std::string box = f.nodate() + "/Box";
  f.exec("INSERT INTO date_suggestions(id, job_id, file_id, year, source, created_at) VALUES (1, " + f.job + ", " +
         std::to_string(a) + ", 1990, 'game_guess', 0)");
  ASSERT_TRUE(rebuild_effective_dates(f.db.conn, f.db.job));
  // The camera runs 30 minutes behind the phone, so its one proposed offset is plus 1800 seconds.
  ASSERT_EQ(f.scalar("SELECT offset_seconds FROM clock_offsets"), 1800);

  auto other = f.db.reopen();
  auto agrees = [&](const char* step) {
    // Taken before the other connection rebuilds, because that rebuild overwrites the same table.
    const std::string refreshed = table_text(f.db);
    ASSERT_TRUE(rebuild_effective_dates(other, f.db.job)) << step;
    // The table is now the full rebuild's work; any difference is a row that the short way missed
    // or got wrong.
    EXPECT_EQ(table_text(f.db), refreshed) << step;
    // The other connection's commit made this one's rows stale; rebuilt, the next
    // decision takes the short way again.
    ASSERT_TRUE(rebuild_effective_dates(f.db.conn, f.db.job));
    ASSERT_TRUE(effective_dates_current(f.db.conn, f.db.job).value()) << step;
  };
  // The short way is taken only from current rows. Without this check the test could pass while
  // each decision did a whole rebuild.
  ASSERT_TRUE(effective_dates_current(f.db.conn, f.db.job).value());
  ASSERT_EQ(refusal(clock_offset_decide(f.db.conn, f.db.job, "canon|eos r5", true)), "");
  // The six camera photos shift; the phone photos are the reference and keep their dates.
  EXPECT_EQ(f.scalar("SELECT count(*) FROM date_effective WHERE fixes='clock_offset'"), 6);
  agrees("offset accepted");
  ASSERT_EQ(refusal(date_suggestion_decide(f.db.conn, f.db.job, "g:1", true, {}, 3)), "");
  agrees("suggestion accepted");
  auto dated = date_folder(f.db.conn, f.db.job, box, 2001, {}).value();
  agrees("folder dated");
  ASSERT_EQ(refusal(date_suggestion_decide(f.db.conn, f.db.job, dated.suggestion.id, true, {}, {})), "");
  // Only b.jpg is checked, since a.jpg already has its date from its own accepted suggestion.
  EXPECT_EQ(f.scalar("SELECT count(*) FROM date_effective WHERE fixes='folder_date' AND file_id=" + std::to_string(b)), 1);
  agrees("folder accepted");
  // Its files dated, the folder is dated again for a photo found there since.
  f.undated("Box/c.jpg");
  // b.jpg has left the undated folder by now, so the new photo is the only one counted.
  ASSERT_TRUE(date_folder(f.db.conn, f.db.job, box, 2002, {}).value().suggestion.files == 1);
  EXPECT_EQ(f.scalar("SELECT count(*) FROM date_effective WHERE fixes='folder_date'"), 0) << "pending again";
  agrees("folder dated again");
  // Rejecting an accepted offset must put the camera photos back on their own dates, which is the
  // reverse of the first step.
  ASSERT_EQ(refusal(clock_offset_decide(f.db.conn, f.db.job, "canon|eos r5", false)), "");
  agrees("offset rejected");
}

// The rebuild is skipped only while nothing it reads can have changed.
TEST(EffectiveDatesCache, FollowsChangesOfEitherConnection) {
  Fixture f;
  DateRow r;
  r.best_date = "2001-01-01 10:00:00";
  r.date_source = "exif_original";
  const auto id = test::add_date_row(f.db, f.source, r);
  ASSERT_TRUE(rebuild_effective_dates(f.db.conn, f.db.job));
  EXPECT_TRUE(effective_dates_current(f.db.conn, f.db.job).value());
  // Rows built for one job say nothing about another, so a different job id is never current.
  EXPECT_FALSE(effective_dates_current(f.db.conn, f.db.job + 1).value());

  auto other = f.db.reopen();
  ASSERT_TRUE(other.exec("UPDATE files SET best_date='2002-02-02 10:00:00' WHERE kind='photo'"));
  ASSERT_TRUE(db::bump_job_revision(other, f.db.job));
  EXPECT_FALSE(effective_dates_current(f.db.conn, f.db.job).value()) << "another connection committed";
  ASSERT_TRUE(rebuild_effective_dates(f.db.conn, f.db.job));
  // The rebuild after the change must really run and pick up the new date, not just mark the old
  // rows as current.
  EXPECT_EQ(f.scalar("SELECT count(*) FROM date_effective WHERE date='2002-02-02 10:00:00'"), 1);

  // The same check for a write on this connection, which has to be noticed although no other
  // connection committed.
  f.exec("UPDATE files SET best_date='2003-03-03 10:00:00' WHERE id=" + std::to_string(id));
  EXPECT_FALSE(effective_dates_current(f.db.conn, f.db.job).value()) << "this connection wrote";
  ASSERT_TRUE(rebuild_effective_dates(f.db.conn, f.db.job));
  EXPECT_EQ(f.scalar("SELECT count(*) FROM date_effective WHERE date='2003-03-03 10:00:00'"), 1);
}

}  // namespace
}  // namespace lu::repair
