/*
 * Recomputes the date columns of a job's files from values their rows already hold. Inside one
 * transaction the rows are loaded, each is parsed into date candidates, and the best one is chosen
 * against a clock reading shared by the whole pass. The resulting columns are compared with the
 * stored ones to decide whether the row is written. An error at any step returns before the
 * commit.
 */
#include "core/scan/scan_best_date.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/scan/dates_best.hpp"
#include "core/store/db_scan_rows.hpp"

namespace lu::scan {
namespace {

// An offset outside 32 bits cannot come from a reader; it counts as absent.
std::optional<std::int32_t> offset_of(std::optional<std::int64_t> v) {
  // The range test precedes the cast, so 2147483648 becomes absent instead of wrapping to a
  // negative offset.
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

db::FileDateColumns new_columns(const db::FileDateRow& r, std::int64_t now) {
  dates::StoredDates stored{r.rel_path, r.zip_entry, r.exif_dto, r.exif_digitized, r.qt_date,
                            offset_of(r.exif_tz_min), offset_of(r.qt_tz_min), r.is_scan, r.photo_taken_ts};
  dates::RowDates found = dates::read_row_dates(stored);
  // Fields not assigned below keep their defaults, so a file that lost its last candidate differs
  // from its stored date and gets cleared.
  db::FileDateColumns out;
  out.raw_dates = std::move(found.raw_dates);
  if (auto best = dates::choose_best_date_at(found.candidates, now)) {
    out.best_date = dates::format_date_time(best->date_time);
    out.date_source = std::string(dates::date_source_text(best->source));
    out.confidence = best->confidence;
    out.is_utc = best->is_utc ? 1 : 0;
    // A date with no known offset leaves this field unset, though is_utc is still 0 or 1.
    if (best->offset_min) out.tz_offset_min = *best->offset_min;
  }
  return out;
}

}  // namespace

Result<std::uint64_t> update_best_dates(db::Connection& conn, std::int64_t job_id) {
  auto tx = db::begin_transaction(conn);
  if (!tx) return fail(tx.error());
  auto rows = db::file_date_rows(conn, job_id);
  if (!rows) return fail(rows.error());
  const std::int64_t now = dates::now_unix();  // one clock reading for the whole pass
  std::uint64_t written = 0;
  for (const db::FileDateRow& r : *rows) {
    db::FileDateColumns now_cols = new_columns(r, now);
    if (now_cols == r.stored) continue;
    if (auto st = db::set_file_dates(conn, r.id, now_cols); !st) return fail(st.error());
    ++written;
  }
  if (auto st = tx->commit(); !st) return fail(st.error());
  return written;
}

}  // namespace lu::scan
