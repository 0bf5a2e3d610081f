#include "core/scan/scan_best_date.hpp"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/scan/dates_best.hpp"

namespace lu::scan {
namespace {

constexpr const char* kSelect =
    "SELECT f.id, f.rel_path, f.zip_entry, f.exif_dto, f.exif_digitized, f.exif_tz_min, f.qt_date, f.qt_tz_min,"
    " f.is_scan, s.photo_taken_ts,\n"
    " f.best_date, f.date_source, f.date_confidence, f.date_is_utc, f.tz_offset_min, f.raw_dates\n"
    " FROM files f LEFT JOIN sidecars s ON s.id=f.sidecar_id\n"
    " WHERE f.job_id=?1 AND f.kind IN ('photo','video')";

constexpr const char* kUpdate =
    "UPDATE files SET best_date=?2, date_source=?3, date_confidence=?4, date_is_utc=?5, tz_offset_min=?6,"
    " raw_dates=?7 WHERE id=?1";

// The six result columns of a row.
struct DateColumns {
  std::optional<std::string> best_date;
  std::optional<std::string> date_source;
  std::optional<double> confidence;
  std::optional<std::int64_t> is_utc;
  std::optional<std::int64_t> tz_offset_min;
  std::optional<std::string> raw_dates;
  bool operator==(const DateColumns&) const = default;
};

struct Row {
  std::int64_t id = 0;
  std::string rel_path, zip_entry;
  std::optional<std::string> exif_dto, exif_digitized, qt_date;
  std::optional<std::int32_t> exif_tz_min, qt_tz_min;
  bool is_scan = false;
  std::optional<std::int64_t> photo_taken_ts;
  DateColumns stored;
};

// An offset outside 32 bits cannot come from a reader; it counts as absent.
std::optional<std::int32_t> offset_of(std::optional<std::int64_t> v) {
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

Row read_row(const sqlite::Statement& s) {
  Row r;
  r.id = s.int64(0).value_or(0);
  r.rel_path = s.text(1).value_or("");
  r.zip_entry = s.text(2).value_or("");
  r.exif_dto = s.text(3);
  r.exif_digitized = s.text(4);
  r.exif_tz_min = offset_of(s.int64(5));
  r.qt_date = s.text(6);
  r.qt_tz_min = offset_of(s.int64(7));
  r.is_scan = s.int64(8).value_or(0) != 0;
  r.photo_taken_ts = s.int64(9);
  r.stored = {s.text(10), s.text(11), s.real(12), s.int64(13), s.int64(14), s.text(15)};
  return r;
}

Result<std::vector<Row>> read_rows(db::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(kSelect);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  std::vector<Row> rows;
  auto read = st->each_row([&](sqlite::Statement& s) { rows.push_back(read_row(s)); });
  if (!read) return fail(read.error());
  return rows;
}

DateColumns new_columns(const Row& r, std::int64_t now) {
  dates::StoredDates stored{r.rel_path, r.zip_entry, r.exif_dto, r.exif_digitized, r.qt_date,
                            r.exif_tz_min, r.qt_tz_min, r.is_scan, r.photo_taken_ts};
  dates::RowDates found = dates::read_row_dates(stored);
  DateColumns out;
  out.raw_dates = std::move(found.raw_dates);
  if (auto best = dates::choose_best_date_at(found.candidates, now)) {
    out.best_date = dates::format_date_time(best->date_time);
    out.date_source = std::string(dates::date_source_text(best->source));
    out.confidence = best->confidence;
    out.is_utc = best->is_utc ? 1 : 0;
    if (best->offset_min) out.tz_offset_min = *best->offset_min;
  }
  return out;
}

}  // namespace

Result<std::uint64_t> update_best_dates(db::Connection& conn, std::int64_t job_id) {
  auto tx = db::begin_transaction(conn);
  if (!tx) return fail(tx.error());
  auto rows = read_rows(conn, job_id);
  if (!rows) return fail(rows.error());
  auto update = conn.prepare(kUpdate);
  if (!update) return fail(update.error());
  const std::int64_t now = dates::now_unix();  // one clock reading for the whole pass
  std::uint64_t written = 0;
  for (const Row& r : *rows) {
    DateColumns now_cols = new_columns(r, now);
    if (now_cols == r.stored) continue;
    auto st = update
                  ->bind_all(r.id, now_cols.best_date, now_cols.date_source, now_cols.confidence, now_cols.is_utc,
                             now_cols.tz_offset_min, now_cols.raw_dates)
                  .run();
    if (!st) return fail(st.error());
    ++written;
  }
  if (auto st = tx->commit(); !st) return fail(st.error());
  return written;
}

}  // namespace lu::scan
