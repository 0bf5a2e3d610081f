// The games' picks and records against rows the tests write.
#include "core/review/games.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "support/media_rows.hpp"

namespace lu::games {
namespace {

// Builds a small job database with media files and analysis groups, then calls the game functions
// on it and checks both what they return and what they leave in the tables. A test first writes
// files through the fixture, then groups that refer to the ids it got back, since a group needs
// those ids as members. The pick tests pass in a seed and use its value afterwards to tell how
// many draws were made. The feedback and year tests read the stored rows back with plain SQL, and
// the last one opens a second connection to the same database to hold its write lock.
struct Games : test::JobDb {
  std::int64_t source = add_source("/photos");
  int next = 0;

  std::int64_t file(test::MediaRow row = {}) {
    row.source = source;
    // Numbers a path only when the row has none, so rows written without one get distinct names
    // such as f1.jpg and f2.mov.
    if (row.rel.empty()) row.rel = "f" + std::to_string(++next) + (row.kind == "video" ? ".mov" : ".jpg");
    return test::add_media(*this, row);
  }
  std::int64_t dated(const std::string& date) { return file({.best_date = date}); }
  void group(std::int64_t id, const std::string& cls, const std::vector<std::int64_t>& members,
             std::optional<std::int64_t> keeper = std::nullopt, std::int64_t job_of_group = 0) {
    // A job_of_group of 0 stands for the fixture's own job. An absent keeper is stored as NULL.
    conn.prepare("INSERT INTO analysis_groups(id, job_id, class, keeper_file_id, auto, files, bytes) "
                 "VALUES (?1, ?2, ?3, ?4, 0, 0, 0)")
        ->bind_all(id, job_of_group ? job_of_group : job, cls, keeper)
        .run()
        .value();
    for (auto m : members) {
      // An empty keeper compares unequal to any id, so a group written without one marks no member
      // as keeper.
      conn.prepare("INSERT INTO analysis_members(group_id, job_id, file_id, is_keeper) VALUES (?1, ?2, ?3, ?4)")
          ->bind_all(id, job, m, keeper == m ? 1 : 0)
          .run()
          .value();
    }
  }
  std::int64_t count(const std::string& sql) { return scalar(sql.c_str()); }
};

// Each group breaks or meets one rule: group 2 is left with p1 alone once the undecodable file and
// the placeholder drop out, and group 3 has two good photos but the wrong class.
TEST(GameTwins, PairsOfPlayablePhotosKeeperFirstNeverScreenshots) {
  Games g;
  const auto video = g.file({.kind = "video"});
  const auto p1 = g.file(), p2 = g.file(), p3 = g.file();
  const auto broken = g.file({.decode_ok = 0});
  const auto placeholder = g.file({.placeholder = true});
  const auto s1 = g.file(), s2 = g.file();
  g.group(1, "burst", {p3, video, p2}, video);        // keeper is a video: the first two photos
  g.group(2, "lookalike", {p1, broken, placeholder}, p1);  // one playable photo: nothing
  g.group(3, "screenshot", {s1, s2}, s1);
  g.group(4, "resaved", {p1, p2}, p2);                // keeper first
  // Results of five rounds go into one set, so a pair that came out in another order or with
  // another photo in just one round would show as an extra entry.
  std::set<std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>> got;
  for (int round = 0; round < 5; ++round) {
    auto pairs = pick_twins(g.conn, g.job, 10);
    ASSERT_TRUE(pairs) << pairs.error().text;
    EXPECT_EQ(pairs->size(), 2u);  // fewer qualify than asked
    for (const auto& p : *pairs) got.insert({p.group_id, p.cls, p.a, p.b});
  }
  using T = std::tuple<std::int64_t, std::string, std::int64_t, std::int64_t>;
  // Group 1 gives p2 before p3 although p3 was written first, because its keeper is no photo and
  // cannot lead. Group 4 gives p2 before p1 because p2 is the keeper.
  EXPECT_EQ(got, (std::set<T>{T{1, "burst", p2, p3}, T{4, "resaved", p2, p1}}));
  // Asking for none is a success with an empty list, not an error.
  EXPECT_TRUE(pick_twins(g.conn, g.job, 0)->empty());
  EXPECT_EQ(pick_twins(g.conn, g.job, 1)->size(), 1u);
}

TEST(GameTwins, AThousandAskedGivesTwoHundred) {
  Games g;
  // One transaction around the 250 groups and 500 files spares a commit for each insert.
  g.exec("BEGIN");
  for (int i = 0; i < 250; ++i) g.group(100 + i, "burst", {g.file(), g.file()});
  g.exec("COMMIT");
  auto pairs = pick_twins(g.conn, g.job, 1000);
  ASSERT_TRUE(pairs);
  // 250 groups qualify and 1000 are asked for, so the 200 can come only from the function's own
  // cap.
  EXPECT_EQ(pairs->size(), 200u);
}

// The generator state after n draws from `seed`.
std::uint64_t after(std::uint64_t seed, int n) { return seed + 0x9e3779b97f4a7c15ull * static_cast<std::uint64_t>(n); }

TEST(GamePhotos, ProbesAreBoundedAndPicksAreDistinct) {
  Games g;
  g.exec("BEGIN");
  // Undated files lie on both sides of the three dated ones, so just 3 of 83 rows fit and a random
  // probe has to search for them.
  for (int i = 0; i < 40; ++i) g.file();  // undated, without suggestions
  const std::set<std::int64_t> dated{g.dated("2001-01-01"), g.dated("2002-02-02"), g.dated("2003-03-03")};
  for (int i = 0; i < 40; ++i) g.file();
  g.exec("COMMIT");

  std::uint64_t seed = 12345;
  auto picks = pick_photos(g.conn, g.job, PhotoSet::dated, 2025, 24, seed);
  ASSERT_TRUE(picks) << picks.error().text;
  // The generator adds one fixed constant to its state per draw, so the final seed reveals the
  // number of draws. Here 24 photos are asked for and 96 draws follow, even though no more than
  // three can be found.
  EXPECT_EQ(seed, after(12345, 96));  // exactly 4 x 24 probes
  // How many of the three turn up depends on where the probes land, so the test sets bounds and
  // does not demand all of them.
  EXPECT_LE(picks->size(), 3u);
  EXPECT_FALSE(picks->empty());
  std::set<std::int64_t> ids;
  for (const auto& [id, date] : *picks) {
    EXPECT_TRUE(dated.contains(id));
    EXPECT_TRUE(ids.insert(id).second) << "picked twice: " << id;
  }

  // Nothing matches: one probe, then the call gives up.
  seed = 7;
  // With 1900 as the last year, none of the dates from 2001 to 2003 fits, and a single draw is
  // enough to find that out.
  auto none = pick_photos(g.conn, g.job, PhotoSet::dated, 1900, 24, seed);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(seed, after(7, 1));
  seed = 7;
  EXPECT_TRUE(pick_photos(g.conn, g.job, PhotoSet::undated, 2025, 0, seed)->empty());
  // A request for zero photos must leave the caller's seed as it was.
  EXPECT_EQ(seed, 7u);
}

// With 2025 as the current year the accepted years run from 1826 to 2025. Files just outside and
// just inside both ends pin the limits.
TEST(GamePhotos, YearBoundsSuggestionsAndTheOldest) {
  Games g;
  // A job without files gives empty sets and no oldest photo, and still counts as a success.
  auto empty = photo_sets(g.conn, g.job, 24, 24, 1, 2025);
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_TRUE(empty->dated.empty() && empty->undated.empty() && !empty->oldest);

  const auto y1825 = g.dated("1825-12-31"), y2026 = g.dated("2026-01-01");
  const auto y1826 = g.dated("1826-06-01 10:00:00"), y2025 = g.dated("2025-12-31");
  const auto same_day_b = g.dated("1826-06-01 10:00:00");
  // This date is earlier than any accepted photo's, so the video would become the oldest if kinds
  // were not told apart.
  const auto video = g.file({.kind = "video", .best_date = "1826-01-01"});
  const auto bare = g.file();
  std::vector<std::int64_t> suggested;
  // A suggestion takes a file out of the undated set whatever its status, so even a rejected one
  // keeps the file from being asked about again.
  for (const char* status : {"pending", "accepted", "rejected"}) {
    suggested.push_back(g.file());
    g.conn.prepare("INSERT INTO date_suggestions(job_id, file_id, year, source, created_at, status) "
                   "VALUES (?1, ?2, 2000, 'folder', 0, ?3)")
        ->bind_all(g.job, suggested.back(), status)
        .run()
        .value();
  }
  // One call may return part of the candidates. The union over twenty seeds is compared at the
  // end, which shows both that each candidate can be drawn and that nothing else ever was.
  std::set<std::int64_t> dated_seen, undated_seen;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    auto sets = photo_sets(g.conn, g.job, 10, 10, seed, 2025);
    ASSERT_TRUE(sets) << sets.error().text;
    for (const auto& p : sets->dated) {
      dated_seen.insert(p.file_id);
      // Three files are in range, two from 1826 and one from 2025, so the id alone tells the
      // expected year.
      EXPECT_EQ(p.year, p.file_id == y2025 ? 2025 : 1826);
    }
    undated_seen.insert(sets->undated.begin(), sets->undated.end());
    ASSERT_TRUE(sets->oldest);
    EXPECT_EQ(sets->oldest->file_id, y1826);  // the smaller id of two equal dates
    EXPECT_EQ(sets->oldest->year, 1826);
  }
  EXPECT_EQ(dated_seen, (std::set<std::int64_t>{y1826, y2025, same_day_b}));
  // Files dated 1825 and 2026 are out of range for the dated set, yet they do not fall back into
  // the undated one.
  EXPECT_EQ(undated_seen, std::set<std::int64_t>{bare});
  (void)y1825, (void)y2026, (void)video;
}

TEST(GameFeedback, StoresTrimmedKindWithMembersAtThisTime) {
  Games g;
  const auto keeper = g.file({.blake3 = test::key("ab")}), other = g.file({.blake3 = test::key("cd")});
  // The members are given out of order on purpose: the stored lists must start with the keeper.
  g.group(5, "burst", {other, keeper, 999}, keeper);  // 999: the member's file row is gone
  g.group(6, "burst", {keeper}, keeper, g.job + 1);   // another job's group
  ASSERT_TRUE(record_feedback(g.conn, g.job, 5, " same\t"));
  auto row = g.conn.prepare("SELECT job_id, group_id, class, file_ids, blake3s, kind FROM game_feedback").value();
  ASSERT_TRUE(row.step().value());
  EXPECT_EQ(row.int64(0), g.job);
  EXPECT_EQ(row.int64(1), 5);
  EXPECT_EQ(row.text(2), "burst");
  EXPECT_EQ(row.text(3), "[" + std::to_string(keeper) + "," + std::to_string(other) + ",999]");
  // The missing file leaves a null in place of its hash, so the two lists stay aligned by
  // position.
  EXPECT_EQ(row.text(4), "[\"" + test::key("ab") + "\",\"" + test::key("cd") + "\",null]");
  EXPECT_EQ(row.text(5), "same");
  // Resetting ends the open SELECT, so that statement holds no read on the database during the
  // calls below.
  row.reset();

  struct Case {
    std::int64_t group;
    const char* kind;
    std::string error;
  };
  // Matching respects case, and the message quotes the text after trimming. Group 6 exists but
  // belongs to another job, and it gets the same answer as group 77, which does not exist at all.
  for (const Case& c : std::vector<Case>{{5, "Same", "Unknown feedback: Same"},
                                         {5, " maybe ", "Unknown feedback: maybe"},
                                         {6, "not_same", "no group 6"},
                                         {77, "not_same", "no group 77"}}) {
    auto r = record_feedback(g.conn, g.job, c.group, c.kind);
    ASSERT_FALSE(r) << c.kind;
    EXPECT_EQ(r.error().text, c.error);
  }
  // The one row is the accepted feedback from above, so none of the four refusals wrote anything.
  EXPECT_EQ(g.count("SELECT count(*) FROM game_feedback"), 1);
}

TEST(GameSuggestYear, RangeRefusalsAndOneRowPerFile) {
  Games g;
  const auto undated = g.file({.blake3 = test::key("ef")});
  const auto dated_video = g.file({.kind = "video", .best_date = "2001-01-01"});
  struct Case {
    std::int64_t file;
    std::int32_t year;
    std::string error;
  };
  // 1825 and 2026 lie one year beyond each end of the range for a current year of 2025. The last
  // two rows use a year in range, so the refusal must come from the file.
  for (const Case& c : std::vector<Case>{{undated, 1825, "Year out of range: 1825"},
                                         {undated, 2026, "Year out of range: 2026"},
                                         {dated_video, 2000, "This photo already has a date."},
                                         {4242, 2000, "no file 4242"}}) {
    auto r = suggest_year(g.conn, g.job, c.file, c.year, 2025);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text, c.error);
  }
  EXPECT_EQ(g.count("SELECT count(*) FROM date_suggestions"), 0);

  // The first and second guesses use the two end years, 1826 and 2025, which shows that both ends
  // are included.
  ASSERT_TRUE(suggest_year(g.conn, g.job, undated, 1826, 2025));
  // The status is changed between the two guesses, so the last check can tell an updated row from
  // one that was deleted and written anew.
  g.exec("UPDATE date_suggestions SET status='accepted'");
  ASSERT_TRUE(suggest_year(g.conn, g.job, undated, 2025, 2025));
  // SQLite takes the plain columns beside count(*) from one of the counted rows. That is
  // unambiguous here because the count must be 1.
  auto row = g.conn.prepare("SELECT count(*), year, blake3, source, status FROM date_suggestions").value();
  ASSERT_TRUE(row.step().value());
  EXPECT_EQ(row.int64(0), 1);
  EXPECT_EQ(row.int64(1), 2025);
  EXPECT_EQ(row.text(2), test::key("ef"));
  EXPECT_EQ(row.text(3), "game_guess");
  EXPECT_EQ(row.text(4), "accepted");  // a new guess keeps the decision on the row
}

TEST(GameFeedback, ALockedDatabaseIsRetriedThenAnswered) {
  Games g;
  g.group(5, "burst", {g.file()});
  // SQLite's own wait is cut to one millisecond, so the waiting seen below comes from the
  // function's repeated attempts.
  ASSERT_TRUE(g.conn.exec("PRAGMA busy_timeout=1"));
  auto holder = g.reopen();
  // BEGIN IMMEDIATE takes the write lock at once, without waiting for a first write.
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  auto locked = record_feedback(g.conn, g.job, 5, "not_same");
  // The lock is never released during this call, so the attempts must run out and return SQLite's
  // message instead of waiting forever.
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().text, "database is locked");
  ASSERT_TRUE(holder.exec("COMMIT"));
  EXPECT_EQ(g.count("SELECT count(*) FROM game_feedback"), 0);

  // A lock let go while the call waits: a later attempt writes the row.
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  // The lock goes after 100 ms, far beyond the one-millisecond busy timeout, so a single attempt
  // that started under the lock would fail.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    (void)holder.exec("COMMIT");
  });
  auto retried = record_feedback(g.conn, g.job, 5, "not_same");
  // Joined before the assertion, because a failing ASSERT leaves the test at once and destroying a
  // thread that is still joinable ends the program.
  release.join();
  ASSERT_TRUE(retried) << retried.error().text;
  EXPECT_EQ(g.count("SELECT count(*) FROM game_feedback"), 1);
}

}  // namespace
}  // namespace lu::games
