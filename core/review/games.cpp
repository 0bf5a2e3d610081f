/*
 * Draws photos and pairs for the games from SQLite and writes the answers back. Pairs come from
 * randomly ordered groups, each then asked for its first two playable members; single photos come
 * from random ids, each moved on to the next matching row. The queries are assembled from shared
 * conditions, so the parameter numbers in those conditions must agree with every query that
 * includes them. Both kinds of answer are retried while the database is busy: feedback as one
 * statement, a guessed year as a whole transaction that also raises the job's revision.
 */
#include "core/review/games.hpp"

#include <chrono>
#include <thread>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "core/base/text.hpp"
#include "core/store/db.hpp"

namespace lu::games {

namespace {

// A photo the games may show: hashed (or light-keyed), not a placeholder or part of a
// package, read and decoded without error, and small enough to render.
constexpr const char* kPlayable =
    "f.kind='photo' AND (f.blake3 IS NOT NULL OR f.light_key IS NOT NULL) AND f.is_placeholder=0 "
    "AND f.is_package=0 AND f.error IS NULL AND (f.decode_ok IS NULL OR f.decode_ok=1) AND f.size <= 536870912";
// ?3 is the current year.
constexpr const char* kDated =
    "f.best_date IS NOT NULL AND CAST(substr(f.best_date,1,4) AS INTEGER) BETWEEN 1826 AND ?3";
// A suggestion of any source or status takes the photo out of this set, so a year stored through
// suggest_year stops the photo from being drawn as undated again. Unlike kDated this text has no
// ?3, which is why its probes bind no year.
constexpr const char* kUndated =
    "f.best_date IS NULL AND NOT EXISTS(SELECT 1 FROM date_suggestions d WHERE d.job_id=f.job_id AND d.file_id=f.id)";

// Screenshots are left out: a pair of them makes no game.
const std::string kTwinGroups =
    "SELECT id, class FROM analysis_groups WHERE job_id=?1 AND class IN "
    "('duplicate','same_photo','resaved','smaller_copy','burst','lookalike') ORDER BY random() LIMIT ?2";
// The playable test comes before the limit, so an unplayable keeper is passed over and the next
// two playable members by id form the pair.
const std::string kTwinMembers = std::string(
    "SELECT m.file_id FROM analysis_members m JOIN files f ON f.id=m.file_id WHERE m.group_id=?1 AND f.job_id=?2 AND ") +
    kPlayable + " ORDER BY m.is_keeper DESC, m.file_id LIMIT 2";

constexpr const char* kIdRange = "SELECT min(id), max(id) FROM files WHERE job_id=?1";
// NOT INDEXED keeps SQLite on the table's own id order: a probe is a seek on the id and a
// forward scan to the first row that matches.
const std::string kProbeBase =
    std::string("SELECT f.id, f.best_date FROM files f NOT INDEXED WHERE f.job_id=?1 AND ") + kPlayable + " AND ";
// The forward and backward conditions split the ids at ?2 without overlap, so together they cover
// the whole job.
constexpr const char* kForward = " AND f.id>=?2 ORDER BY f.id LIMIT 1";
// Starts again at the job's lowest id, not at the nearest one below ?2. With matches at 10 and 20
// and a draw of 25, the forward probe finds nothing and this one gives 10.
constexpr const char* kBackward = " AND f.id<?2 ORDER BY f.id LIMIT 1";
// The dates are compared as text, and the lower id wins between equal dates.
const std::string kOldest = std::string("SELECT f.id, f.best_date FROM files f WHERE f.job_id=?1 AND ") + kPlayable +
                            " AND " + kDated + " ORDER BY f.best_date, f.id LIMIT 1";

constexpr const char* kGroupClass = "SELECT class FROM analysis_groups WHERE id=?1 AND job_id=?2";
// The left join keeps a member whose file row is gone, with a null digest, so the list of ids
// still covers the whole group.
constexpr const char* kGroupMembers =
    "SELECT m.file_id, f.blake3 FROM analysis_members m LEFT JOIN files f ON f.id=m.file_id WHERE m.group_id=?1 "
    "ORDER BY m.is_keeper DESC, m.file_id";
constexpr const char* kInsertFeedback =
    "INSERT INTO game_feedback(job_id, group_id, class, file_ids, blake3s, kind, created_at) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7)";
constexpr const char* kFileDate = "SELECT best_date, blake3 FROM files WHERE id=?1 AND job_id=?2";
// The source is part of the conflict key, so a second guess replaces the first but leaves
// suggestions of other sources alone. The status is not in the update list: an accepted guess of
// 1990 replaced by 1985 is an accepted 1985.
constexpr const char* kUpsertGuess =
    "INSERT INTO date_suggestions(job_id, file_id, blake3, year, source, created_at) VALUES (?1,?2,?3,?4,?5,?6) "
    "ON CONFLICT(job_id, file_id, source) DO UPDATE SET year=excluded.year, blake3=excluded.blake3, "
    "created_at=excluded.created_at";

// Nine attempts have eight pauses between them, so the sleeping adds at most 320 ms to a call.
constexpr int kWriteAttempts = 9;
constexpr auto kRetryPause = std::chrono::milliseconds(40);

std::int64_t unix_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return s.count() < 0 ? 0 : s.count();
}

// Runs a write made by `bind` (given created_at, taken anew for every attempt) until it
// succeeds, fails otherwise than busy or locked, or has had its nine attempts.
template <class Bind>
Status write_with_retry(sqlite::Connection& conn, const char* sql, Bind bind) {
  for (int attempt = 1;; ++attempt) {
    // The statement lives inside the lambda, so it is finalized before the pause and prepared
    // again for the next attempt; `bind` therefore runs once per attempt and must not use up its
    // values.
    Status done = [&]() -> Status {
      auto st = conn.prepare(sql);
      if (!st) return fail(st.error());
      bind(*st, unix_seconds());
      return st->run();
    }();
    if (done) return done;
    // The test reads the connection's last error, so no other database call belongs between the
    // attempt and this line.
    if (!conn.last_error_is_busy() || attempt == kWriteAttempts) return done;
    std::this_thread::sleep_for(kRetryPause);
  }
}

// The year of a best_date: its first four characters as a signed decimal (optional sign,
// then digits); none when they are not.
std::optional<std::int32_t> year_of(const std::optional<std::string>& date) {
  // The sign counts among the four characters: "1987-06-02" gives 1987 and "-050" gives -50.
  if (!date || date->size() < 4) return std::nullopt;
  std::string_view y(date->data(), 4);
  bool negative = false;
  if (y.front() == '+' || y.front() == '-') {
    negative = y.front() == '-';
    y.remove_prefix(1);
  }
  std::int32_t v = 0;
  for (char c : y) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// Runs a probe; the (id, best_date) of its row, or none.
Result<std::optional<std::pair<std::int64_t, std::optional<std::string>>>> probe(sqlite::Statement& st, std::int64_t job,
                                                                                 std::int64_t at,
                                                                                 std::optional<std::int32_t> year) {
  // SQLite refuses to bind to a statement that is in the middle of its rows, so the reset has to
  // come before the binds.
  st.reset();
  st.bind(1, job).bind(2, at);
  if (year) st.bind(3, *year);
  auto row = st.step();
  if (!row) return fail(row.error());
  if (!*row) return std::optional<std::pair<std::int64_t, std::optional<std::string>>>();
  auto found = std::make_pair(st.int64(0).value_or(0), st.text(1));
  // The columns are copied before the reset because they can be read only while the statement
  // stands on its row. Resetting here leaves no read open between probes.
  st.reset();
  return std::optional(std::move(found));
}

// The guess with the job's revision raised in one transaction. A guess that changes the
// year of an accepted suggestion changes the effective dates; a pending one only what a
// person has yet to decide, which no derived row reads.
Status store_guess(sqlite::Connection& conn, std::int64_t job, std::int64_t file_id,
                   const std::optional<std::string>& digest, std::int32_t year) {
  // Taking the write lock at the start keeps another connection from changing the status between
  // reading it and raising the revision that depends on it.
  auto tx = sqlite::Transaction::begin(conn, /*immediate=*/true);
  if (!tx) return fail(tx.error());
  auto status = conn.cached("SELECT status FROM date_suggestions WHERE job_id=?1 AND file_id=?2 AND source='game_guess'");
  if (!status) return fail(status.error());
  auto was = (*status)->bind_all(job, file_id).query_text();
  if (!was) return fail(was.error());
  auto st = conn.prepare(kUpsertGuess);
  if (!st) return fail(st.error());
  st->bind_all(job, file_id, digest, year, "game_guess", unix_seconds());
  if (auto done = st->run(); !done) return done;
  // A first guess has no earlier status and compares unequal, so it counts as decisions_only, like
  // a pending one.
  const bool accepted = *was == std::optional<std::string>("accepted");
  auto rev = db::bump_job_revision(conn, job, accepted ? db::Touches::derived_inputs : db::Touches::decisions_only);
  if (!rev) return fail(rev.error());
  // Every earlier return leaves the transaction uncommitted, so the guess and the raised revision
  // are stored together or not at all.
  return tx->commit();
}

}  // namespace

// Adding an odd constant modulo 2^64 takes the state through every value before one repeats. The
// mixing below works on a copy and does not feed back into the state.
std::uint64_t splitmix64(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::int32_t current_year() {
  auto now = std::chrono::system_clock::now();
  if (now.time_since_epoch().count() < 0) return 1970;
  std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  return day.ok() ? static_cast<std::int32_t>(static_cast<int>(day.year())) : 1970;
}

std::uint64_t clock_seed() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ns.count() < 0 ? 0 : static_cast<std::uint64_t>(ns.count());
}

Result<std::vector<TwinPair>> pick_twins(sqlite::Connection& conn, std::int64_t job, std::uint32_t count) {
  std::vector<TwinPair> pairs;
  if (count == 0) return pairs;
  count = std::min(count, kMaxPick);
  auto groups = conn.prepare(kTwinGroups);
  if (!groups) return fail(groups.error());
  // A group may yield no pair, so three are read for each one asked: 10 pairs read up to 30
  // groups. The answer is shorter when too few of them qualify.
  groups->bind_all(job, std::int64_t{3} * count);
  std::vector<std::pair<std::int64_t, std::string>> rows;
  auto read = groups->each_row([&](sqlite::Statement& row) {
    rows.emplace_back(row.int64(0).value_or(0), row.text(1).value_or(""));
  });
  if (!read) return fail(read.error());
  auto members = conn.prepare(kTwinMembers);
  if (!members) return fail(members.error());
  for (auto& [id, cls] : rows) {
    members->reset();
    members->bind_all(id, job);
    std::vector<std::int64_t> two;
    auto listed = members->each_row([&](sqlite::Statement& row) { two.push_back(row.int64(0).value_or(0)); });
    if (!listed) return fail(listed.error());
    // A group with fewer than two playable members is skipped. Each row is visited once, so its
    // class can be moved out.
    if (two.size() == 2 && two[0] != two[1]) pairs.push_back({id, std::move(cls), two[0], two[1]});
    if (pairs.size() == count) break;
  }
  return pairs;
}

Result<std::vector<std::pair<std::int64_t, std::optional<std::string>>>> pick_photos(
    sqlite::Connection& conn, std::int64_t job, PhotoSet set, std::int32_t current_year, std::uint32_t count,
    std::uint64_t& seed) {
  std::vector<std::pair<std::int64_t, std::optional<std::string>>> picked;
  auto range = conn.prepare(kIdRange);
  if (!range) return fail(range.error());
  range->bind(1, job);
  auto row = range->step();
  if (!row) return fail(row.error());
  // An aggregate over no rows still returns one row, with nulls, so a job without files is
  // recognized by the null tests.
  if (!*row || range->is_null(0) || range->is_null(1)) return picked;
  const std::int64_t lo = *range->int64(0), hi = *range->int64(1);
  range->reset();
  // Unsigned arithmetic avoids signed overflow when the ids lie far apart. A range covering all 64
  // bits would wrap to 0, and the lower bound of 1 keeps the modulo below from dividing by zero.
  const std::uint64_t span = std::max<std::uint64_t>(static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo) + 1, 1);

  const char* condition = set == PhotoSet::dated ? kDated : kUndated;
  const std::optional<std::int32_t> year = set == PhotoSet::dated ? std::optional(current_year) : std::nullopt;
  auto forward = conn.prepare(kProbeBase + condition + kForward);
  if (!forward) return fail(forward.error());
  auto backward = conn.prepare(kProbeBase + condition + kBackward);
  if (!backward) return fail(backward.error());
  std::unordered_set<std::int64_t> seen;
  // Repeated photos use up attempts too, which ends the loop when the set is smaller than `count`:
  // with 3 matches and 10 asked, it stops after 40 draws with at most 3 photos.
  for (std::uint64_t attempts = std::uint64_t{4} * count; picked.size() < count && attempts > 0;) {
    const std::uint64_t z = splitmix64(seed);
    // Photos after a gap in the ids are drawn more often. With matches only at 100 and 109 the
    // span is 10: offset 0 gives 100, and offsets 1 to 9 all give 109.
    const auto at = static_cast<std::int64_t>(static_cast<std::uint64_t>(lo) + z % span);
    auto found = probe(*forward, job, at, year);
    if (!found) return fail(found.error());
    if (!*found) {
      found = probe(*backward, job, at, year);  // wraps around to the start
      if (!found) return fail(found.error());
      if (!*found) break;  // nothing matches at all
    }
    --attempts;
    if (seen.insert((*found)->first).second) picked.push_back(std::move(**found));
  }
  return picked;
}

Result<GamePhotos> photo_sets(sqlite::Connection& conn, std::int64_t job, std::uint32_t dated, std::uint32_t undated,
                              std::uint64_t seed, std::int32_t current_year) {
  GamePhotos out;
  // pick_photos does not limit the count itself, so the limit is applied here. Both draws advance
  // the same seed, so the undated photos depend on how many draws the dated ones took.
  auto d = pick_photos(conn, job, PhotoSet::dated, current_year, std::min(dated, kMaxPick), seed);
  if (!d) return fail(d.error());
  for (auto& [id, date] : *d) {
    if (auto y = year_of(date)) out.dated.push_back({id, *y});
  }
  auto u = pick_photos(conn, job, PhotoSet::undated, current_year, std::min(undated, kMaxPick), seed);
  if (!u) return fail(u.error());
  for (auto& [id, date] : *u) out.undated.push_back(id);
  auto oldest = conn.prepare(kOldest);
  if (!oldest) return fail(oldest.error());
  // The query has no ?2; the year is number 3 because kDated is shared with the probes.
  oldest->bind(1, job).bind(3, current_year);
  auto row = oldest->step();
  if (!row) return fail(row.error());
  if (*row) {
    // Found apart from the random draw, so the same photo may also be in `dated`.
    if (auto y = year_of(oldest->text(1))) out.oldest = DatedPhoto{oldest->int64(0).value_or(0), *y};
  }
  return out;
}

Status insert_feedback(sqlite::Connection& conn, std::int64_t job, std::int64_t group_id,
                       const std::optional<std::string>& cls, const std::string& file_ids,
                       const std::string& blake3s, const std::string& kind) {
  return write_with_retry(conn, kInsertFeedback, [&](sqlite::Statement& st, std::int64_t now) {
    st.bind_all(job, group_id, cls, file_ids, blake3s, kind, now);
  });
}

Status record_feedback(sqlite::Connection& conn, std::int64_t job, std::int64_t group_id, std::string_view kind) {
  const std::string trimmed(text::trim_white_space(kind));
  // Only surrounding white space is forgiven: " same " is stored as "same", while "Same" is
  // refused. This happens before any query runs.
  if (trimmed != "same" && trimmed != "not_same") return fail(Error::invalid_input(std::string(kUnknownFeedback) + trimmed));
  auto group = conn.prepare(kGroupClass);
  if (!group) return fail(group.error());
  group->bind_all(group_id, job);
  auto found = group->step();
  if (!found) return fail(found.error());
  if (!*found) return fail(Error::invalid_input(std::string(kNoGroup) + std::to_string(group_id)));
  const std::optional<std::string> cls = group->text(0);
  group->reset();

  auto members = conn.prepare(kGroupMembers);
  if (!members) return fail(members.error());
  members->bind(1, group_id);
  // The two arrays run in step: members 7 and 9, the second without a digest, give [7,9] and a
  // digest array whose second entry is null.
  nlohmann::json ids = nlohmann::json::array(), digests = nlohmann::json::array();
  auto read = members->each_row([&](sqlite::Statement& row) {
    ids.push_back(row.int64(0).value_or(0));
    auto digest = row.text(1);
    digests.push_back(digest ? nlohmann::json(*digest) : nlohmann::json(nullptr));
  });
  if (!read) return fail(read.error());
  return insert_feedback(conn, job, group_id, cls, ids.dump(), digests.dump(), trimmed);
}

Status suggest_year(sqlite::Connection& conn, std::int64_t job, std::int64_t file_id, std::int32_t year,
                    std::int32_t current_year) {
  // Both ends are allowed, so 1826 and the current year pass.
  if (year < kFirstYear || year > current_year)
    return fail(Error::invalid_input(std::string(kYearOutOfRange) + std::to_string(year)));
  auto file = conn.prepare(kFileDate);
  if (!file) return fail(file.error());
  file->bind_all(file_id, job);
  auto found = file->step();
  if (!found) return fail(found.error());
  if (!*found) return fail(Error::invalid_input(std::string(kNoFile) + std::to_string(file_id)));
  if (!file->is_null(0)) return fail(Error::invalid_input(std::string(kAlreadyDated)));
  const std::optional<std::string> digest = file->text(1);
  // Ends the read before store_guess opens its write transaction; the digest has been copied by
  // then.
  file->reset();
  // Each retry repeats the whole transaction, so the earlier status is read again and the kind of
  // revision is chosen afresh. write_with_retry covers a single statement and would not do here.
  for (int attempt = 1;; ++attempt) {
    Status done = store_guess(conn, job, file_id, digest, year);
    if (done) return done;
    if (!conn.last_error_is_busy() || attempt == kWriteAttempts) return done;
    std::this_thread::sleep_for(kRetryPause);
  }
}

}  // namespace lu::games
