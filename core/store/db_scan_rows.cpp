/*
 * Runs the fixed queries that carry stored file, ledger and source rows from one pass of a scan to
 * the next, and updates date columns and source counters in place. A call gets a statement from
 * the connection, binds the ids, steps it and turns columns into typed fields by position, so a
 * SELECT list and its reader must change together. Some readers pass rows to a callback while the
 * query is still running; others gather the result and return it once reading is done. Errors from
 * preparing or stepping go back to the caller.
 */
#include "core/store/db_scan_rows.hpp"

namespace lu::db {
namespace {

// The conditions are summed as 0 or 1, which makes each such sum a count. With three files in a
// group, 10 bytes with a blake3, 20 with only a light_key and 30 with neither, the total is 60,
// the hashed bytes 10 and the light bytes 20, so the last two need not add up to the total. A job
// without files yields no groups.
constexpr const char* kTotalsSql =
    "SELECT source_id, kind, count(*), sum(is_placeholder=1), sum(is_package=1),\n"
    "       sum(kind IN ('photo','video') AND is_placeholder=0 AND best_date IS NULL),\n"
    "       sum(size), sum(CASE WHEN blake3 IS NOT NULL THEN size ELSE 0 END),\n"
    "       sum(blake3 IS NULL AND light_key IS NOT NULL),\n"
    "       sum(CASE WHEN blake3 IS NULL AND light_key IS NOT NULL THEN size ELSE 0 END),\n"
    "       sum(sidecar_id IS NOT NULL)\n"
    "FROM files WHERE job_id=?1 GROUP BY source_id, kind";

// Without a GROUP BY this yields one row even for a job that has no ledger rows; sum is NULL
// there, and coalesce turns it into 0.
constexpr const char* kLedgerSkipsSql =
    "SELECT coalesce(sum(outcome IN ('skipped','skipped_non_media')),0), coalesce(sum(outcome='unreadable'),0) "
    "FROM ledger WHERE job_id=?1";

// Sizes are not made distinct: two files of 500 bytes give two rows, so a caller can count how
// many share a size.
constexpr const char* kFingerprintedSizesSql =
    "SELECT source_id, size FROM files WHERE job_id=?1 AND (blake3 IS NOT NULL OR light_key IS NOT NULL)";
// A row whose ledger says its last read failed is not trusted as unchanged.
constexpr const char* kKnownRowsSql =
    "SELECT f.rel_path, f.zip_entry, f.size, f.mtime, f.blake3 IS NULL AND f.light_key IS NOT NULL,\n"
    "  coalesce(l.outcome='unreadable' AND (substr(l.reason, 1, 13)='read failed: '\n"
    "    OR l.reason='not found at the last scan'), 0), f.id\n"
    "  FROM files f LEFT JOIN ledger l ON l.file_id=f.id WHERE f.job_id=?1 AND f.source_id=?2";
// The ext comparison is case-sensitive, so only extensions stored in lower case match.
constexpr const char* kSeedSql =
    "SELECT blake3, phash, pixel_digest, make, model, exif_dto, width, height, orientation FROM files\n"
    "  WHERE job_id=?1 AND kind='photo' AND phash IS NOT NULL AND blake3 IS NOT NULL AND ext IN "
    "('jpg','jpeg','jpe','png','tif','tiff','gif','bmp','webp') ORDER BY id";
// The counts are taken afresh from files, so running this again cannot count a row twice.
// read_only is ORed with its old value and therefore only ever goes from 0 to 1: a source whose
// last package disappears gets package_count 0 but stays read-only.
constexpr const char* kSourceCountersSql =
    "UPDATE sources SET\n"
    "  placeholder_count = (SELECT count(*) FROM files WHERE source_id=?1 AND is_placeholder=1),\n"
    "  package_count = (SELECT count(*) FROM files WHERE source_id=?1 AND is_package=1),\n"
    "  read_only = read_only OR kind='icloud'\n"
    "    OR EXISTS(SELECT 1 FROM files WHERE source_id=?1 AND (is_package=1 OR is_placeholder=1))\n"
    "  WHERE id=?1";

// The (job_id, blake3) index finds the few rows of one content; the rest is checked on
// those. A row the decode step would not have reached (another kind or extension) or
// that an older schema left without its signature is not taken.
constexpr const char* kStoredDecodeSql =
    "SELECT decode_ok, width, height, phash, signature, pixel_digest, ends_with_eoi, embedded_payload FROM files\n"
    "  WHERE job_id=?1 AND blake3=?2 AND size=?3 AND kind='photo'\n"
    "    AND ext IN ('jpg','jpe','jpeg','png','tif','tiff','gif','bmp','webp')\n"
    "    AND (phash IS NULL) = (signature IS NULL)\n"
    "  ORDER BY pixel_digest IS NULL LIMIT 1";

// Sizes held by two or more fingerprinted files; of those, the files that only have a
// light key. Read whole before the first file is opened.
constexpr const char* kLightCandidatesSql =
    "WITH shared AS (SELECT size FROM files WHERE job_id=?1 AND (blake3 IS NOT NULL OR light_key IS NOT NULL)"
    " GROUP BY size HAVING count(*) > 1)"
    " SELECT f.id, f.source_id, f.rel_path, f.zip_entry, f.size, f.light_key FROM files f"
    " WHERE f.job_id=?1 AND f.blake3 IS NULL AND f.light_key IS NOT NULL AND f.size IN (SELECT size FROM shared)"
    " ORDER BY f.source_id, f.rel_path, f.zip_entry";

// The LEFT JOIN keeps files without a sidecar, with photo_taken_ts NULL. No order is promised.
constexpr const char* kDateRowsSql =
    "SELECT f.id, f.rel_path, f.zip_entry, f.exif_dto, f.exif_digitized, f.exif_tz_min, f.qt_date, f.qt_tz_min,"
    " f.is_scan, s.photo_taken_ts,\n"
    " f.best_date, f.date_source, f.date_confidence, f.date_is_utc, f.tz_offset_min, f.raw_dates\n"
    " FROM files f LEFT JOIN sidecars s ON s.id=f.sidecar_id\n"
    " WHERE f.job_id=?1 AND f.kind IN ('photo','video')";

// The id is ?1 although it stands last in the text, so it is bound first and the six columns
// follow.
constexpr const char* kSetDatesSql =
    "UPDATE files SET best_date=?2, date_source=?3, date_confidence=?4, date_is_utc=?5, tz_offset_min=?6,"
    " raw_dates=?7 WHERE id=?1";

// Reads NULL as 0, so an absent value and a stored zero look alike here. It suits counts and
// sizes, which are not negative; a negative number would wrap to a huge one.
std::uint64_t u64(const sqlite::Statement& st, int col) {
  return static_cast<std::uint64_t>(st.int64(col).value_or(0));
}

}  // namespace

Status for_each_file_totals(Connection& conn, std::int64_t job_id,
                            const std::function<void(const FileTotalsRow&)>& row) {
  auto st = conn.prepare(kTotalsSql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  // A failure part way is returned after earlier groups have already reached the callback, so
  // totals built there are complete only when this succeeds.
  return st->each_row([&](sqlite::Statement& s) {
    // Fields are filled by position and most share one type, so swapping two columns in the query
    // would still compile and give wrong totals.
    row(FileTotalsRow{s.int64(0).value_or(0), s.text(1).value_or(""), u64(s, 2), u64(s, 3), u64(s, 4), u64(s, 5),
                      u64(s, 6), u64(s, 7), u64(s, 8), u64(s, 9), u64(s, 10)});
  });
}

Result<LedgerSkipCounts> ledger_skip_counts(Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(kLedgerSkipsSql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  LedgerSkipCounts out;
  auto read = st->each_row([&](sqlite::Statement& s) { out = {u64(s, 0), u64(s, 1)}; });
  if (!read) return fail(read.error());
  return out;
}

Status for_each_fingerprinted_size(Connection& conn, std::int64_t job_id,
                                   const std::function<void(std::int64_t source_id, std::uint64_t size)>& row) {
  auto st = conn.prepare(kFingerprintedSizesSql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  return st->each_row([&](sqlite::Statement& s) { row(s.int64(0).value_or(0), u64(s, 1)); });
}

// A file without a ledger row comes through the LEFT JOIN with NULLs, which coalesce reads as not
// failed. An unreadable outcome counts as a failed read only for the two reasons tested; the 13 in
// substr is the length of the prefix it is compared with, including the final space.
Status for_each_known_file(Connection& conn, std::int64_t job_id, std::int64_t source_id,
                           const std::function<void(KnownFileRow&&)>& row) {
  auto st = conn.cached(kKnownRowsSql);
  if (!st) return fail(st.error());
  (*st)->bind(1, job_id).bind(2, source_id);
  return (*st)->each_row([&](sqlite::Statement& s) {
    row(KnownFileRow{s.text(0).value_or(""), s.text(1), s.int64(2).value_or(0), s.int64(3).value_or(0),
                     s.int64(4).value_or(0) != 0, s.int64(5).value_or(0) != 0, s.int64(6).value_or(0)});
  });
}

Status for_each_seed_photo(Connection& conn, std::int64_t job_id, const std::function<void(scan::FileRecord&&)>& row) {
  auto st = conn.prepare(kSeedSql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  return st->each_row([&](sqlite::Statement& s) {
    scan::FileRecord r;
    r.blake3 = s.text(0);
    r.phash = s.blob(1);
    r.pixel_digest = s.blob(2);
    r.make = s.text(3);
    r.model = s.text(4);
    r.exif_dto = s.text(5);
    // A NULL leaves the record's default in place, so an unknown dimension is not turned into 0.
    if (auto w = s.int64(6)) r.width = static_cast<std::uint32_t>(*w);
    if (auto h = s.int64(7)) r.height = static_cast<std::uint32_t>(*h);
    if (auto o = s.int64(8)) r.orientation = static_cast<std::uint32_t>(*o);
    row(std::move(r));
  });
}

Status update_source_counters(Connection& conn, std::int64_t source_id) {
  auto st = conn.cached(kSourceCountersSql);
  if (!st) return fail(st.error());
  return (*st)->bind(1, source_id).run();
}

// Has three outcomes: an error, an empty optional when no row qualifies, or the decode. The
// query's sort key is 0 for a row with a pixel digest and 1 without, so LIMIT 1 takes one with a
// digest if there is any.
Result<std::optional<StoredDecode>> stored_decode(Connection& conn, std::int64_t job_id, const std::string& blake3,
                                                  std::uint64_t size) {
  auto st = conn.cached(kStoredDecodeSql);
  if (!st) return fail(st.error());
  (*st)->bind_all(job_id, blake3, size);
  auto row = (*st)->step();
  if (!row) return fail(row.error());
  // Stepping past the last row already ends the read, so only the path that found a row needs the
  // reset below.
  if (!*row) return std::optional<StoredDecode>();
  sqlite::Statement& s = **st;
  StoredDecode out{s.int64(0), s.int64(1), s.int64(2), s.blob(3), s.blob(4), s.blob(5), s.int64(6), s.text(7)};
  s.reset();  // ends the read so the writer's checkpoints are not held back
  return std::optional<StoredDecode>(std::move(out));
}

// If a hashed file and a light-key file both have 500 bytes, the second is returned. A light-key
// file that is alone with its 700 bytes is not, since no other fingerprinted file could have the
// same content.
Result<std::vector<LightKeyCandidate>> light_key_candidates(Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(kLightCandidatesSql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  std::vector<LightKeyCandidate> out;
  auto read = st->each_row([&](sqlite::Statement& row) {
    out.push_back({row.int64(0).value_or(0), row.int64(1).value_or(0), row.text(2).value_or(""),
                   row.text(3).value_or(""), u64(row, 4), row.text(5).value_or("")});
  });
  if (!read) return fail(read.error());
  return out;
}

// Gathers all rows before returning, so set_file_dates can then update the same table without this
// query still reading it.
Result<std::vector<FileDateRow>> file_date_rows(Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(kDateRowsSql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  std::vector<FileDateRow> rows;
  auto read = st->each_row([&](sqlite::Statement& s) {
    FileDateRow r;
    r.id = s.int64(0).value_or(0);
    r.rel_path = s.text(1).value_or("");
    r.zip_entry = s.text(2).value_or("");
    r.exif_dto = s.text(3);
    r.exif_digitized = s.text(4);
    // Offsets stay optional because 0 minutes is a real offset and must differ from an unknown
    // one.
    r.exif_tz_min = s.int64(5);
    r.qt_date = s.text(6);
    r.qt_tz_min = s.int64(7);
    r.is_scan = s.int64(8).value_or(0) != 0;
    r.photo_taken_ts = s.int64(9);
    // Uses the same struct that set_file_dates takes, so a caller can compare new dates with the
    // stored ones and skip rows that did not change.
    r.stored = {s.text(10), s.text(11), s.real(12), s.int64(13), s.int64(14), s.text(15)};
    rows.push_back(std::move(r));
  });
  if (!read) return fail(read.error());
  return rows;
}

Status set_file_dates(Connection& conn, std::int64_t file_id, const FileDateColumns& d) {
  auto st = conn.cached(kSetDatesSql);
  if (!st) return fail(st.error());
  return (*st)
      ->bind_all(file_id, d.best_date, d.date_source, d.confidence, d.is_utc, d.tz_offset_min, d.raw_dates)
      .run();
}

}  // namespace lu::db
