// Scanned file records and the rows stored beside them: ledger outcomes, Takeout JSON
// rows, BLAKE3 learned later and library copies.
#include <algorithm>

#include "core/store/db.hpp"

namespace lu::db {
namespace {

// Records per transaction: 25,000 records are stored as chunks of 10,000, 10,000 and 5,000, so a
// failure undoes only the chunk it falls in.
constexpr std::size_t kChunk = 10'000;

// These four columns together identify a file. A match means that an earlier scan stored it, and
// store_one then replaces that row. The comparison is =, which a NULL never satisfies, so
// zip_entry has to be stored as text even for a file outside a zip.
constexpr const char* kFindFile =
    "SELECT id FROM files WHERE job_id=?1 AND source_id=?2 AND rel_path=?3 AND zip_entry=?4";

// Rows that depend on an earlier row of the same file go first: with foreign keys on,
// the files row can only be deleted once nothing references it.
constexpr const char* kForgetFile[] = {
    "DELETE FROM ledger WHERE file_id=?1",
    "DELETE FROM library_files WHERE file_id=?1",
    "DELETE FROM sidecars WHERE file_id=?1",
    "UPDATE sidecars SET matched_file_id=NULL, match_rule=NULL WHERE matched_file_id=?1",
    "DELETE FROM files WHERE id=?1",
};

// The column list, the 46 placeholders and the arguments in bind_record are one sequence matched
// by position alone (light_key, for instance, is ?43 and the 43rd argument). A new column has to
// go into all three at the same place, or later values land in the wrong columns.
constexpr const char* kInsertFile =
    "INSERT INTO files(job_id, source_id, rel_path, zip_entry, size, mtime, blake3, kind, ext,"
    " exif_dto, exif_digitized, exif_tz_min, qt_date, qt_tz_min, is_scan, make, model, serial,"
    " gps_lat, gps_lon, gps_alt, width, height, orientation, burst_id, live_photo_id, decode_ok,"
    " ends_with_eoi, embedded_payload, phash, is_placeholder, is_package, takeout_album, album,"
    " folder_name, collection, error, dev, inode, has_exif, camera_exposure, user_comment,"
    " light_key, pixel_digest, signature, capture_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8,"
    " ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26,"
    " ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36, ?37, ?38, ?39, ?40, ?41, ?42, ?43, ?44,"
    " ?45, ?46)";

constexpr const char* kInsertSidecar =
    "INSERT INTO sidecars(job_id, file_id, album_dir, json_name, title, photo_taken_ts, geo_lat,"
    " geo_lon, geo_alt, album_title, description) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9,"
    " ?10, ?11)";

// Applies f to the value inside an optional and passes an empty one through, so a missing position
// is stored as NULL and not as 0. f should return a plain value: an f that returns an optional
// would give a nested one.
template <class T, class F>
auto map_opt(const std::optional<T>& o, F f) -> std::optional<decltype(f(*o))> {
  if (!o) return std::nullopt;
  return f(*o);
}

void bind_record(sqlite::Statement& st, std::int64_t job_id, const scan::FileRecord& r) {
  auto lat = map_opt(r.gps, [](const GeoPoint& g) { return g.lat; });
  auto lon = map_opt(r.gps, [](const GeoPoint& g) { return g.lon; });
  // The altitude is itself optional, since a position may lack it, so it is read directly: map_opt
  // would wrap it twice.
  auto alt = r.gps ? r.gps->alt : std::nullopt;
  st.bind_all(job_id, r.source_id, r.rel_path, r.zip_entry, r.size, r.mtime, r.blake3, r.kind, r.ext,
              r.exif_dto, r.exif_digitized, r.exif_tz_min, r.qt_date, r.qt_tz_min, r.is_scan, r.make,
              r.model, r.serial, lat, lon, alt, r.width, r.height, r.orientation, r.burst_id,
              r.live_photo_id, r.decode_ok, r.ends_with_eoi, r.embedded_payload, r.phash,
              r.is_placeholder, r.is_package, r.takeout_album, r.album, r.folder_name, r.collection,
              r.error, r.dev, r.inode, r.has_exif, r.camera_exposure, r.user_comment, r.light_key,
              r.pixel_digest, r.signature, r.capture_id);
}

// Removes an earlier row of the same file and everything that hangs on it.
Status forget_file(Connection& conn, std::int64_t old_id) {
  // Stops at the first failure and leaves the deletes already made to the caller's transaction to
  // undo. Takeout JSON rows of other files that were matched to this one survive, unmatched again.
  for (const char* sql : kForgetFile) {
    auto st = conn.prepare(sql);
    if (!st) return fail(std::move(st.error()));
    if (auto r = st->bind(1, old_id).run(); !r) return r;
  }
  return {};
}

// file_id is the row of the record that carried the JSON data, so that row has to be inserted
// first. The match columns are not filled here.
Status insert_sidecar(Connection& conn, std::int64_t job_id, std::int64_t file_id, const TakeoutSidecar& s) {
  auto st = conn.cached(kInsertSidecar);
  if (!st) return fail(std::move(st.error()));
  auto lat = map_opt(s.geo, [](const GeoPoint& g) { return g.lat; });
  auto lon = map_opt(s.geo, [](const GeoPoint& g) { return g.lon; });
  auto alt = s.geo ? s.geo->alt : std::nullopt;
  return (*st)
      ->bind_all(job_id, file_id, s.album_dir, s.json_name, s.title, s.photo_taken_ts, lat, lon, alt,
                 s.album_title, s.description)
      .run();
}

// Replaces a file instead of updating it: the old row and its dependants go, then a new row is
// inserted with its ledger and Takeout rows. An id held from before the call may therefore no
// longer name this file. The steps only make sense together, so it has to run inside a
// transaction, as store_chunk does.
Status store_one(Connection& conn, std::int64_t job_id, const scan::FileRecord& r) {
  auto find = conn.cached(kFindFile);
  if (!find) return fail(std::move(find.error()));
  auto old = (*find)->bind_all(job_id, r.source_id, r.rel_path, r.zip_entry).query_int();
  if (!old) return fail(std::move(old.error()));
  // The outer result says whether the query worked, the inner optional whether a row matched;
  // **old is then the earlier id.
  if (*old) {
    if (auto st = forget_file(conn, **old); !st) return st;
  }
  auto insert = conn.cached(kInsertFile);
  if (!insert) return fail(std::move(insert.error()));
  bind_record(**insert, job_id, r);
  if (auto st = (*insert)->run(); !st) return st;
  // Taken before the ledger and sidecar inserts, which can change the connection's last rowid.
  const std::int64_t id = conn.last_insert_rowid();
  // Only a record whose fate the scan already settled brings an outcome, and it never names a
  // target. Other files get no ledger row at this point.
  if (r.ledger) {
    auto st = set_ledger_outcome(conn, job_id, id, r.ledger->first, r.ledger->second, std::nullopt, std::nullopt);
    if (!st) return st;
  }
  if (r.takeout) return insert_sidecar(conn, job_id, id, *r.takeout);
  return {};
}

// Stores the whole chunk or nothing of it.
Status store_chunk(Connection& conn, std::int64_t job_id, std::span<const scan::FileRecord> chunk) {
  auto tx = Transaction::begin(conn);
  if (!tx) return fail(std::move(tx.error()));
  for (const auto& r : chunk) {
    if (auto st = store_one(conn, job_id, r); !st) return st;  // the transaction rolls back
  }
  return tx->commit();
}

}  // namespace

// Chunks committed before a failure stay: if record 12,000 fails, the first 10,000 are kept.
// Running the same records again is possible because store_one replaces what it finds. When two
// records name the same file, the later one wins.
Status store_scanned_files(Connection& conn, std::int64_t job_id, std::span<const scan::FileRecord> records) {
  for (std::size_t at = 0; at < records.size(); at += kChunk) {
    // The last chunk is cut to what remains: at 20,000 of 25,000 records it holds 5,000.
    auto chunk = records.subspan(at, std::min(kChunk, records.size() - at));
    if (auto st = store_chunk(conn, job_id, chunk); !st) return st;
  }
  return {};
}

// A file has at most one ledger row, so a second outcome overwrites the first, including its
// reason. Both target columns are overwritten too: passing none clears an earlier target. The
// job_id of the existing row is left alone.
Status set_ledger_outcome(Connection& conn, std::int64_t job_id, std::int64_t file_id, LedgerOutcome outcome,
                          std::string_view reason, std::optional<std::int64_t> target_file_id,
                          const std::optional<std::string>& target_path) {
  auto st = conn.cached(
      "INSERT INTO ledger(job_id, file_id, outcome, reason, target_file_id, target_path)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(file_id) DO UPDATE SET"
      " outcome=excluded.outcome, reason=excluded.reason,"
      " target_file_id=excluded.target_file_id, target_path=excluded.target_path");
  if (!st) return fail(std::move(st.error()));
  return (*st)->bind_all(job_id, file_id, outcome_code(outcome), reason, target_file_id, target_path).run();
}

// Marks all the given files or none. Their rows in files stay; each gets the unreadable outcome
// and loses its link to a sidecar.
Status mark_not_found(Connection& conn, std::int64_t job_id, std::span<const std::int64_t> file_ids) {
  if (file_ids.empty()) return {};
  auto tx = Transaction::begin(conn);
  if (!tx) return fail(std::move(tx.error()));
  auto unlink = conn.cached("UPDATE files SET sidecar_id=NULL, sidecar_rule=NULL WHERE id=?1");
  if (!unlink) return fail(std::move(unlink.error()));
  for (std::int64_t id : file_ids) {
    auto st = set_ledger_outcome(conn, job_id, id, LedgerOutcome::unreadable, kNotFoundReason, std::nullopt,
                                 std::nullopt);
    if (!st) return st;
    if (auto u = (*unlink)->bind_all(id).run(); !u) return u;
  }
  return tx->commit();
}

// Removes an outcome only when it is unreadable and its reason starts with the 13 characters "read
// failed: ", space included. Any other outcome or reason stays, and a file without such a row is a
// success.
Status clear_read_failure(Connection& conn, std::int64_t file_id) {
  auto st = conn.cached(
      "DELETE FROM ledger WHERE file_id=?1 AND outcome='unreadable' AND substr(reason, 1, 13)='read failed: '");
  if (!st) return fail(std::move(st.error()));
  return (*st)->bind_all(file_id).run();
}

// Fills in a hash that the scan left empty and never replaces one. The same hash again succeeds
// without a write, a different one is invalid data, and an unknown id is not_found.
Status record_blake3(Connection& conn, std::int64_t file_id, std::string_view blake3) {
  auto sel = conn.prepare("SELECT blake3 FROM files WHERE id=?1");
  if (!sel) return fail(std::move(sel.error()));
  sel->bind(1, file_id);
  auto row = sel->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return fail(Error{ErrorKind::not_found, "no file " + std::to_string(file_id)});
  // The text is taken out before the reset, which ends the row it is read from and closes the read
  // ahead of the update.
  const auto stored = sel->text(0);
  sel->reset();
  if (stored) {
    if (*stored == blake3) return {};
    return fail(Error::invalid_data("file " + std::to_string(file_id) + ": BLAKE3 " + std::string(blake3) +
                                    " differs from the recorded " + *stored));
  }
  // The NULL test is repeated in the write itself, so a hash stored since the read above is not
  // overwritten.
  auto upd = conn.prepare("UPDATE files SET blake3=?2 WHERE id=?1 AND blake3 IS NULL");
  if (!upd) return fail(std::move(upd.error()));
  return upd->bind_all(file_id, blake3).run();
}

Status insert_library_file(Connection& conn, std::int64_t file_id, std::int64_t job_id, std::string_view dest_path,
                           std::string_view blake3, std::uint64_t size) {
  auto st = conn.prepare(
      "INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!st) return fail(std::move(st.error()));
  return st->bind_all(file_id, job_id, dest_path, blake3, size).run();
}

Result<std::optional<LedgerEntry>> ledger_entry(Connection& conn, std::int64_t file_id) {
  auto st = conn.prepare("SELECT outcome, reason, target_file_id FROM ledger WHERE file_id=?1");
  if (!st) return fail(std::move(st.error()));
  st->bind(1, file_id);
  auto row = st->step();
  if (!row) return fail(std::move(row.error()));
  if (!*row) return std::optional<LedgerEntry>{};
  LedgerEntry e;
  // A missing or unknown word reads as skipped instead of failing the call. Words match byte for
  // byte, so "Kept" would also read as skipped.
  e.outcome = parse_outcome(st->text(0).value_or("")).value_or(LedgerOutcome::skipped);
  e.reason = st->text(1);
  e.target_file_id = st->int64(2);
  return std::optional<LedgerEntry>(std::move(e));
}

Result<std::optional<std::string>> library_dest_path(Connection& conn, std::int64_t file_id) {
  auto st = conn.prepare("SELECT dest_path FROM library_files WHERE file_id=?1");
  if (!st) return fail(std::move(st.error()));
  return st->bind(1, file_id).query_text();
}

// Copies and extras share one set of destination paths within a job, so a path used in either
// table counts as taken. The same path in another job does not.
Result<bool> library_path_taken(Connection& conn, std::int64_t job_id, std::string_view dest_path) {
  auto st = conn.prepare(
      "SELECT EXISTS(SELECT 1 FROM library_files WHERE job_id=?1 AND dest_path=?2)"
      " OR EXISTS(SELECT 1 FROM library_extras WHERE job_id=?1 AND dest_path=?2)");
  if (!st) return fail(std::move(st.error()));
  auto v = st->bind_all(job_id, dest_path).query_int();
  if (!v) return fail(std::move(v.error()));
  return v->value_or(0) != 0;
}

}  // namespace lu::db
