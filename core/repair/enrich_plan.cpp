/*
 * Turns database rows into the two maps of a plan and answers one file's field choice from them.
 * load_plan runs one query for the effective facts and one for the scanned facts, with row helpers
 * that read columns by position. fields_for_file then joins both maps by file id and hands the
 * pair to choose_fields, so it needs no connection.
 */
#include "core/repair/enrich_plan.hpp"

#include <cmath>

namespace lu::enrich {

namespace {

// effective_of and position read these columns by number, from 0 for file_id to 12 for body_key,
// so a column added or moved here shifts the indexes there.
constexpr const char* kDatesSql =
    "SELECT file_id, date, tz_offset_min, tz_source, precision, fixes, gps_lat, gps_lon, gps_alt, gps_from, caption, "
    "title, body_key FROM date_effective WHERE job_id=?1";

// The join keeps only files that have an effective row for this job. The last column is 1 only
// when both coordinates are present, and facts_of turns it into has_gps.
constexpr const char* kFactsSql =
    "SELECT f.id, f.ext, f.kind, f.exif_dto, f.exif_tz_min, f.qt_date, f.gps_lat IS NOT NULL AND f.gps_lon IS NOT NULL\n"
    "                 FROM files f JOIN date_effective e ON e.file_id=f.id WHERE e.job_id=?1";

// NULL and unknown words fall through to second, the finest precision.
Precision precision_of(const std::optional<std::string>& text) {
  if (text == "day") return Precision::day;
  if (text == "month") return Precision::month;
  if (text == "year") return Precision::year;
  return Precision::second;
}

// The comma list of fix words, empty parts dropped, nothing trimmed.
std::vector<std::string> split_fixes(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // For "a,,b" the parts are "a", an empty one that is dropped, and "b"; a text without a comma
    // is one part, and an empty text gives an empty list.
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!part.empty()) out.push_back(std::move(part));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::optional<GpsPoint> position(const sqlite::Statement& row) {
  auto lat = row.real(6), lon = row.real(7);
  if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return std::nullopt;
  if (*lat == 0.0 && *lon == 0.0) return std::nullopt;  // (0, 0) is a default, not a place
  // The altitude is passed on without a finiteness check; build_xmp leaves out one that is not
  // finite.
  return GpsPoint{*lat, *lon, row.real(8)};
}

std::optional<dates::DateTime> stored_date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return dates::parse_stored_date_time(*text);
}

EffectiveDate effective_of(const sqlite::Statement& row) {
  EffectiveDate e;
  e.date = stored_date(row.text(1));
  if (auto tz = row.int64(2)) e.tz_offset_min = static_cast<std::int32_t>(*tz);
  e.tz_source = row.text(3);
  e.precision = precision_of(row.text(4));
  e.fixes = split_fixes(row.text(5).value_or(""));
  e.gps = position(row);
  e.gps_from = row.text(9);
  e.caption = row.text(10);
  e.title = row.text(11);
  e.body_key = row.text(12);
  return e;
}

FileFacts facts_of(const sqlite::Statement& row) {
  FileFacts f;
  // The stored date is parsed and written again in EXIF form because choose_date compares it as
  // text with exif_date_text of the effective date.
  if (auto dto = stored_date(row.text(3))) f.date_time_original = exif_date_text(*dto);
  if (auto tz = row.int64(4)) f.offset_time_original = zone_text(*tz);
  f.quicktime_date = stored_date(row.text(5));
  f.has_gps = row.int64(6).value_or(0) != 0;
  f.is_video = row.text(2) == "video";
  return f;
}

}  // namespace

Result<EnrichPlan> load_plan(sqlite::Connection& conn, std::int64_t job_id) {
  EnrichPlan plan;
  auto dates_stmt = conn.prepare(kDatesSql);
  if (!dates_stmt) return fail(dates_stmt.error());
  dates_stmt->bind(1, job_id);
  // Each row is stored by assignment, so if a file id came twice the later row would win.
  if (auto st = dates_stmt->each_row([&](sqlite::Statement& r) { plan.dates[*r.int64(0)] = effective_of(r); }); !st)
    return fail(st.error());
  auto facts_stmt = conn.prepare(kFactsSql);
  if (!facts_stmt) return fail(facts_stmt.error());
  facts_stmt->bind(1, job_id);
  auto st = facts_stmt->each_row(
      [&](sqlite::Statement& r) { plan.facts[*r.int64(0)] = {r.text(1).value_or(""), facts_of(r)}; });
  if (!st) return fail(st.error());
  return plan;
}

std::optional<EnrichWrite> fields_for_file(const EnrichPlan& plan, std::int64_t file_id) {
  auto d = plan.dates.find(file_id);
  auto f = plan.facts.find(file_id);
  if (d == plan.dates.end() || f == plan.facts.end()) return std::nullopt;
  return choose_fields(d->second, f->second.second);
}

}  // namespace lu::enrich
