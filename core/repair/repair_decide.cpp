/*
 * Runs a clock offset, a suggested date or a whole folder through the same two stages. The first
 * is an immediate transaction that guards, validates, writes the decision and raises the job's
 * revision; a refusal or an error returns before its commit. The second starts once the
 * transaction's block has closed: after_decision takes that revision and a DecisionScope naming
 * the touched files or the camera body, and brings the dates up to date. So each decider fills its
 * scope while it holds the lock and keeps scope and revision outside the block.
 */
#include "core/repair/repair_decide.hpp"

#include <algorithm>
#include <climits>
#include <vector>

#include "core/base/text.hpp"
#include "core/repair/repair_dates_rev.hpp"
#include "core/repair/repair_rebuild.hpp"
#include "core/source/dates.hpp"
#include "core/store/db.hpp"

namespace lu::repair {

namespace {

// After a decision stored at `revision`: the organize plan goes stale and the dates follow
// it. When the rows were current as the decision was stored, only the files it touches
// can change, so only theirs are computed again; otherwise the whole job is rebuilt. The
// plan is the caller's to refresh (organize::refresh_derived), before any read.
Status after_decision(sqlite::Connection& conn, std::int64_t job_id, std::int64_t revision,
                      const DecisionScope& scope) {
  // Runs after the decision's own commit, so an error from here on reaches the caller although the
  // decision is already stored.
  if (auto st = bump_dates_rev(conn, job_id); !st) return st;
  return refresh_after_decision(conn, job_id, scope, revision);
}

// Appends to `out` without clearing it, so ids the caller has already collected stay in front; a
// NULL id is read as 0.
Status read_ids(sqlite::Connection& conn, const char* sql, std::int64_t id, std::vector<std::int64_t>& out) {
  auto st = conn.prepare(sql);
  if (!st) return fail(std::move(st.error()));
  st->bind(1, id);
  return st->each_row([&](sqlite::Statement& row) { out.push_back(row.int64(0).value_or(0)); });
}

// The suggestion table and row id of "g:<n>" or "f:<n>".
struct SuggestionRef {
  bool folder = false;
  std::int64_t id = 0;
};

std::optional<SuggestionRef> parse_suggestion_id(std::string_view id) {
  // The length is tested first so that id[0], id[1] and substr(2) stay in range. "g:12" gives
  // {false, 12} and "f:7" gives {true, 7}; "f:" has no digits and gives none.
  if (id.size() < 2 || id[1] != ':' || (id[0] != 'g' && id[0] != 'f')) return std::nullopt;
  auto n = parse_dates_rev(id.substr(2));  // the same signed decimal rule
  if (!n) return std::nullopt;
  return SuggestionRef{id[0] == 'f', *n};
}

// Brings the typed folder to the form the queries compare with: "_NoDate/2003// " becomes
// "_NoDate/2003". Trailing slashes must go because undated_folder_files appends one of its own.
std::string folder_of(std::string_view text) {
  std::string_view s = text::trim_white_space(text);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

Result<std::vector<std::int64_t>> undated_folder_files(sqlite::Connection& conn, std::int64_t job_id,
                                                       const std::string& folder) {
  std::vector<std::int64_t> ids;
  // Compares the first length+1 characters of dest with the folder plus "/", so "_NoDate/A" takes
  // in "_NoDate/A/x.jpg" and deeper paths but not "_NoDate/AB/x.jpg". Unlike LIKE, this reads "_"
  // and "%" in a folder name as plain characters.
  auto st = conn.prepare(
      "SELECT o.file_id FROM organize_files o JOIN files f ON f.id=o.file_id WHERE o.job_id=?1 AND o.kind='undated'"
      " AND substr(o.dest,1,length(?2)+1)=?2 || '/' AND f.kind IN ('photo','video') ORDER BY o.file_id");
  if (!st) return fail(std::move(st.error()));
  st->bind_all(job_id, folder);
  auto read = st->each_row([&](sqlite::Statement& row) { ids.push_back(row.int64(0).value_or(0)); });
  if (!read) return fail(std::move(read.error()));
  return ids;
}

// Stores the folder's pending date and its file list; answers the suggestion's row id.
Result<std::int64_t> store_folder_date(sqlite::Connection& conn, std::int64_t job_id, const std::string& folder,
                                       std::int32_t year, std::optional<std::uint32_t> month,
                                       const std::vector<std::int64_t>& files) {
  // One row per job and folder: dating the folder again keeps the row and its id, puts in the new
  // date and returns it to pending, even if it had been accepted or rejected.
  auto up = conn.prepare(
      "INSERT INTO folder_date_suggestions(job_id, folder, year, month, status, created_at) VALUES (?1,?2,?3,?4,'pending',?5)"
      " ON CONFLICT(job_id, folder) DO UPDATE SET year=excluded.year, month=excluded.month, status='pending',"
      " created_at=excluded.created_at, decided_at=NULL");
  if (!up) return fail(std::move(up.error()));
  up->bind_all(job_id, folder, year, month, static_cast<std::int64_t>(db::now_secs()));
  if (auto st = up->run(); !st) return fail(std::move(st.error()));
  // The id is looked up rather than taken from the last insert, which SQLite does not set when the
  // conflict branch updates an existing row.
  auto find = conn.prepare("SELECT id FROM folder_date_suggestions WHERE job_id=?1 AND folder=?2");
  if (!find) return fail(std::move(find.error()));
  find->bind_all(job_id, folder);
  auto id = find->query_int();
  if (!id) return fail(std::move(id.error()));
  if (!*id) return fail(Error::other("the folder date of " + folder + " vanished while it was stored"));
  // The file list is replaced, not merged. Whoever needs the earlier ids has to read them before
  // this call, as date_folder does.
  auto del = conn.prepare("DELETE FROM folder_date_files WHERE suggestion_id=?1");
  if (!del) return fail(std::move(del.error()));
  del->bind(1, **id);
  if (auto st = del->run(); !st) return fail(std::move(st.error()));
  auto ins = conn.prepare("INSERT INTO folder_date_files(suggestion_id, file_id) VALUES (?1,?2)");
  if (!ins) return fail(std::move(ins.error()));
  for (std::int64_t file : files) {
    ins->bind_all(**id, file);
    if (auto st = ins->run(); !st) return fail(std::move(st.error()));
  }
  return **id;
}

}  // namespace

// Three outcomes: an error when the query fails, a text when the build has started, and an empty
// Refusal when the caller may go on.
Result<Refusal> guard_dates(sqlite::Connection& conn, std::int64_t job_id) {
  auto started = db::build_started(conn, job_id);
  if (!started) return fail(std::move(started.error()));
  if (*started) return Refusal(std::string(kApplyStarted));
  return Refusal();
}

Refusal check_date_range(std::int32_t year, std::optional<std::uint32_t> month) {
  // The upper bound is the current year at the time of the call. Month 0 and month 13 both fail; a
  // missing month passes.
  if (year >= 1826 && year <= dates::current_year() && (!month || (*month >= 1 && *month <= 12))) return std::nullopt;
  return "Date out of range: " + std::to_string(year) + "-" + std::to_string(month.value_or(1));
}

Result<Refusal> clock_offset_decide(sqlite::Connection& conn, std::int64_t job_id, std::string_view body_key,
                                    bool accept) {
  std::int64_t revision = 0;
  {
    auto tx = sqlite::Transaction::begin(conn, /*immediate=*/true);
    if (!tx) return fail(std::move(tx.error()));
    auto guard = guard_dates(conn, job_id);
    // One return for both cases: a database error and a refusal leave the function unchanged.
    if (!guard || *guard) return guard;
    auto up = conn.prepare("UPDATE clock_offsets SET status=?3, updated_at=?4 WHERE job_id=?1 AND body_key=?2");
    if (!up) return fail(std::move(up.error()));
    up->bind_all(job_id, body_key, accept ? "accepted" : "rejected", static_cast<std::int64_t>(db::now_secs()));
    if (auto st = up->run(); !st) return fail(std::move(st.error()));
    // SQLite counts the rows an UPDATE matched, even when the values stay the same, so repeating a
    // decision is not refused; zero means the job has no such body. The count has to be read
    // before another write replaces it.
    if (conn.changes() == 0) return Refusal("no clock offset for " + std::string(body_key));
    auto rev = db::bump_job_revision(conn, job_id);
    if (!rev) return fail(std::move(rev.error()));
    revision = *rev;
    if (auto st = tx->commit(); !st) return fail(std::move(st.error()));
  }
  // The scope carries no file ids, only the body key; finding the files of that body is left to
  // the refresh.
  if (auto st = after_decision(conn, job_id, revision, DecisionScope{{}, std::string(body_key)}); !st)
    return fail(std::move(st.error()));
  return Refusal();
}

Result<Refusal> date_suggestion_decide(sqlite::Connection& conn, std::int64_t job_id, std::string_view id, bool accept,
                                       std::optional<std::int32_t> year, std::optional<std::uint32_t> month) {
  std::int64_t revision = 0;
  DecisionScope scope;
  {
    auto tx = sqlite::Transaction::begin(conn, /*immediate=*/true);
    if (!tx) return fail(std::move(tx.error()));
    auto guard = guard_dates(conn, job_id);
    if (!guard || *guard) return guard;
    auto ref = parse_suggestion_id(id);
    if (!ref) return Refusal("bad suggestion id " + std::string(id));
    // The table name is one of two literals; the id's text never enters the SQL, only its parsed
    // number is bound.
    const std::string table = ref->folder ? "folder_date_suggestions" : "date_suggestions";
    // file_id exists only in the query for a single file, so column 2 may be read only when the
    // suggestion is not a folder's.
    auto sel = conn.prepare("SELECT year, month" + std::string(ref->folder ? "" : ", file_id") + " FROM " + table +
                            " WHERE id=?1 AND job_id=?2");
    if (!sel) return fail(std::move(sel.error()));
    sel->bind_all(ref->id, job_id);
    auto found = sel->step();
    if (!found) return fail(std::move(found.error()));
    // The query also matches the job, so an id that belongs to another job is answered like one
    // that does not exist.
    if (!*found) return Refusal("no suggestion " + std::string(id));
    const std::int64_t stored_year = sel->int64(0).value_or(0);
    const std::optional<std::int64_t> stored_month = sel->int64(1);
    if (!ref->folder) scope.file_ids.push_back(sel->int64(2).value_or(0));
    // The values are copied out above, so the read is ended before the same table is updated.
    sel->reset();

    // A stored value outside the 32-bit ranges can never pass the range check; it is
    // reported as the nearest value that also fails it.
    std::int32_t y = 0;
    std::optional<std::uint32_t> m;
    // With 2004-07 stored: year 1999 alone gives 1999 without a month, month 3 alone gives
    // 2004-03, and neither gives 2004-07.
    if (year) {
      y = *year;
      m = month;
    } else {
      // A plain cast would wrap: 4294969297 would become 2001 and pass the range check, while the
      // clamp makes it INT32_MAX, which fails.
      y = static_cast<std::int32_t>(std::clamp<std::int64_t>(stored_year, INT32_MIN, INT32_MAX));
      if (month) m = month;
      else if (stored_month) m = static_cast<std::uint32_t>(std::clamp<std::int64_t>(*stored_month, 0, UINT32_MAX));
    }
    // Applies to rejections too, since they also store the resolved year and month.
    if (auto out_of_range = check_date_range(y, m)) return out_of_range;

    if (ref->folder) {
      // Read inside the transaction, so the scope matches the list the decision applies to.
      if (auto st = read_ids(conn, "SELECT file_id FROM folder_date_files WHERE suggestion_id=?1", ref->id, scope.file_ids); !st)
        return fail(std::move(st.error()));
    }
    auto up = conn.prepare("UPDATE " + table + " SET status=?3, year=?4, month=?5, decided_at=?6 WHERE id=?1 AND job_id=?2");
    if (!up) return fail(std::move(up.error()));
    up->bind_all(ref->id, job_id, accept ? "accepted" : "rejected", y, m, static_cast<std::int64_t>(db::now_secs()));
    if (auto st = up->run(); !st) return fail(std::move(st.error()));
    auto rev = db::bump_job_revision(conn, job_id);
    if (!rev) return fail(std::move(rev.error()));
    revision = *rev;
    if (auto st = tx->commit(); !st) return fail(std::move(st.error()));
  }
  if (auto st = after_decision(conn, job_id, revision, scope); !st) return fail(std::move(st.error()));
  return Refusal();
}

Result<FolderDated> date_folder(sqlite::Connection& conn, std::int64_t job_id, std::string_view folder_text,
                                std::int32_t year, std::optional<std::uint32_t> month) {
  FolderDated out;
  // An early answer without taking the write lock; only the second check below is binding.
  auto guard = guard_dates(conn, job_id);
  if (!guard) return fail(std::move(guard.error()));
  // Assigns and tests in one step, so the refusal is already in `out` when it is returned.
  if ((out.refusal = *guard)) return out;
  if ((out.refusal = check_date_range(year, month))) return out;
  const std::string folder = folder_of(folder_text);
  // Only the beginning is compared, so "_NoDate" itself and "_NoDate/2003" both go on; a name that
  // matches nothing in the plan is refused by the empty list further down.
  if (folder.size() < 7 || !folder.starts_with("_NoDate")) {
    out.refusal = "not an undated folder: " + folder;
    return out;
  }
  // The folder's files are read from the plan's organize_files rows, which every write
  // they depend on refreshed (organize::refresh_derived) before this one could run.

  std::int64_t id = 0;
  std::size_t files = 0;
  std::int64_t revision = 0;
  DecisionScope scope;
  {
    // The check again under the write lock: the build may have started since.
    auto tx = sqlite::Transaction::begin(conn, /*immediate=*/true);
    if (!tx) return fail(std::move(tx.error()));
    auto again = guard_dates(conn, job_id);
    if (!again) return fail(std::move(again.error()));
    if ((out.refusal = *again)) return out;
    auto ids = undated_folder_files(conn, job_id, folder);
    if (!ids) return fail(std::move(ids.error()));
    // Refused before anything is written, so no suggestion is stored here with an empty file list.
    if (ids->empty()) {
      out.refusal = "no undated photos in " + folder;
      return out;
    }
    // The files the folder's earlier list dated, if it was accepted, and the new ones.
    scope.file_ids = *ids;
    // Must run before store_folder_date deletes the old list. A file that drops out of the list
    // may lose its date and needs computing again. Old files 4, 5 and new files 5, 6 give a scope
    // that holds 5 twice.
    auto earlier = conn.prepare(
        "SELECT d.file_id FROM folder_date_files d JOIN folder_date_suggestions s ON s.id=d.suggestion_id"
        " WHERE s.job_id=?1 AND s.folder=?2");
    if (!earlier) return fail(std::move(earlier.error()));
    earlier->bind_all(job_id, folder);
    auto read = earlier->each_row([&](sqlite::Statement& row) { scope.file_ids.push_back(row.int64(0).value_or(0)); });
    if (!read) return fail(std::move(read.error()));
    auto stored = store_folder_date(conn, job_id, folder, year, month, *ids);
    if (!stored) return fail(std::move(stored.error()));
    auto rev = db::bump_job_revision(conn, job_id);
    if (!rev) return fail(std::move(rev.error()));
    revision = *rev;
    if (auto st = tx->commit(); !st) return fail(std::move(st.error()));
    id = *stored;
    files = ids->size();
  }
  if (auto st = after_decision(conn, job_id, revision, scope); !st) return fail(std::move(st.error()));
  std::optional<std::int64_t> m;
  if (month) m = *month;
  // The count is that of the new list, not of the wider scope. "f:" plus the row id is the form
  // date_suggestion_decide takes back.
  out.suggestion = DateSuggestion{"f:" + std::to_string(id), "folder", std::nullopt, folder, year, m, "pending",
                                  static_cast<std::int64_t>(files)};
  return out;
}

}  // namespace lu::repair
