/*
 * Gathers what the rebuild and the person's decisions left in the database into one summary for a
 * job. Repair counts come from the fix words in date_effective, and the clock offsets, suggestions
 * and enriched count from their own tables. Everything here only reads, so the numbers are as
 * fresh as the last rebuild. The first query that fails ends the summary with its error, and no
 * partial result is returned.
 */
#include "core/repair/repair_summary.hpp"


namespace lu::repair {

namespace {

// The statement must take the job id as its one parameter and give a single number; no value
// counts as 0.
Result<std::int64_t> count(sqlite::Connection& conn, const std::string& sql, std::int64_t job_id) {
  auto st = conn.prepare(sql);
  if (!st) return fail(std::move(st.error()));
  st->bind(1, job_id);
  auto v = st->query_int();
  if (!v) return fail(std::move(v.error()));
  return v->value_or(0);
}

// Bodies with the most files come first, and the key settles ties so that the order stays stable.
Result<std::vector<ClockOffset>> list_offsets(sqlite::Connection& conn, std::int64_t job_id) {
  std::vector<ClockOffset> out;
  auto st = conn.prepare(
      "SELECT body_key, make, model, serial, offset_seconds, support, files, status FROM clock_offsets"
      " WHERE job_id=?1 ORDER BY files DESC, body_key");
  if (!st) return fail(std::move(st.error()));
  st->bind(1, job_id);
  auto read = st->each_row([&](sqlite::Statement& row) {
    out.push_back(ClockOffset{row.text(0).value_or(""), row.text(1), row.text(2), row.text(3),
                              row.int64(4).value_or(0), row.int64(5).value_or(0), row.int64(6).value_or(0),
                              row.text(7).value_or("")});
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

}  // namespace

// Joins two tables into one list: suggestions for single files first, then those for folders, each
// group by creation time and then id.
Result<std::vector<DateSuggestion>> list_suggestions(sqlite::Connection& conn, std::int64_t job_id) {
  std::vector<DateSuggestion> out;
  auto files = conn.prepare(
      "SELECT id, file_id, year, month, status, source FROM date_suggestions WHERE job_id=?1 ORDER BY created_at, id");
  if (!files) return fail(std::move(files.error()));
  files->bind(1, job_id);
  auto read = files->each_row([&](sqlite::Statement& row) {
    // The prefix keeps ids apart, since both tables number their own rows: row 5 gives "g:5" here
    // and "f:5" for a folder. The file count is fixed at 1.
    out.push_back(DateSuggestion{"g:" + std::to_string(row.int64(0).value_or(0)), row.text(5).value_or(""),
                                 row.int64(1), std::nullopt, row.int64(2).value_or(0), row.int64(3),
                                 row.text(4).value_or(""), 1});
  });
  if (!read) return fail(std::move(read.error()));
  auto folders = conn.prepare(
      "SELECT s.id, s.folder, s.year, s.month, s.status, (SELECT count(*) FROM folder_date_files d WHERE"
      " d.suggestion_id=s.id) FROM folder_date_suggestions s WHERE s.job_id=?1 ORDER BY s.created_at, s.id");
  if (!folders) return fail(std::move(folders.error()));
  folders->bind(1, job_id);
  read = folders->each_row([&](sqlite::Statement& row) {
    // A folder suggestion has a folder in place of a file id, and its count is the number of files
    // linked to it, which may be 0.
    out.push_back(DateSuggestion{"f:" + std::to_string(row.int64(0).value_or(0)), "folder", std::nullopt,
                                 row.text(1), row.int64(2).value_or(0), row.int64(3), row.text(4).value_or(""),
                                 row.int64(5).value_or(0)});
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

Result<std::int64_t> count_enriched(sqlite::Connection& conn, std::int64_t job_id) {
  return count(conn, "SELECT count(*) FROM metadata_enriched WHERE job_id=?1 AND method<>'none'", job_id);
}

Result<DatesSummary> dates_summary(sqlite::Connection& conn, std::int64_t job_id) {
  DatesSummary s;
  // The five counts in one pass over the job's rows. A word counts when it is one whole
  // element of the comma list, as the condition
  // (',' || fixes || ',') LIKE '%,<word>,%' holds.
  auto st = conn.prepare("SELECT fixes, date IS NULL FROM date_effective WHERE job_id=?1");
  if (!st) return fail(std::move(st.error()));
  st->bind(1, job_id);
  auto read = st->each_row([&](sqlite::Statement& row) {
    const std::string fixes = row.text(0).value_or("");
    bool takeout = false, gps = false, utc = false, scan = false;
    std::string_view rest = fixes;
    // For "takeout_date,tz_gps" the first comma is at 12, so 13 characters are removed and
    // "tz_gps" remains; with no further comma it is tested whole and the loop ends. An empty list
    // gives one empty word that matches nothing.
    for (;;) {
      const auto comma = rest.find(',');
      const std::string_view word = rest.substr(0, comma);
      takeout |= word == "takeout_date";
      gps |= word == "tz_gps";
      utc |= word == "tz_utc";
      scan |= word == "scan_date";
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    s.takeout_dates_repaired += takeout;
    // A row with both zone words counts once here, and the flags likewise keep a repeated word
    // from counting twice.
    s.timezones_fixed += gps || utc;
    s.timezones_from_gps += gps;
    s.scans_dated += scan;
    s.undated += row.int64(1).value_or(0) != 0;
  });
  if (!read) return fail(std::move(read.error()));
  auto offsets = list_offsets(conn, job_id);
  if (!offsets) return fail(std::move(offsets.error()));
  s.clock_offsets = std::move(*offsets);
  auto suggestions = list_suggestions(conn, job_id);
  if (!suggestions) return fail(std::move(suggestions.error()));
  s.suggestions = std::move(*suggestions);
  auto enriched = count_enriched(conn, job_id);
  if (!enriched) return fail(std::move(enriched.error()));
  s.enriched = *enriched;
  return s;
}

}  // namespace lu::repair
