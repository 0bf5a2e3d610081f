// The rows of `files` and `ledger` that the scan reads back and rewrites between its
// passes: the job's totals, the stored rows a rescan compares against, the fingerprinted
// sizes, the photos that seed the side index, a stored decode to share, the candidates of
// the light-key hashing pass and the best-date pass's inputs and results. Each reader
// hands typed rows to a callback as it steps, or answers the few rows it found; none
// keeps a statement open after it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/store/db.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::db {

// ---- totals ----

// One (source, kind) group of the job's file rows.
struct FileTotalsRow {
  std::int64_t source_id = 0;
  std::string kind;
  std::uint64_t files = 0;
  std::uint64_t placeholders = 0;
  std::uint64_t packages = 0;
  std::uint64_t undated = 0;  // photos and videos, not placeholders, without a best date
  std::uint64_t bytes_total = 0;
  std::uint64_t bytes_hashed = 0;  // bytes of rows with a full BLAKE3
  std::uint64_t light_files = 0;   // rows with a light key and no BLAKE3
  std::uint64_t bytes_light = 0;
  std::uint64_t takeout_linked = 0;  // rows linked to a Takeout sidecar
};
Status for_each_file_totals(Connection& conn, std::int64_t job_id,
                            const std::function<void(const FileTotalsRow&)>& row);

// The job's ledger rows skipped (skipped or skipped_non_media) and unreadable.
struct LedgerSkipCounts {
  std::uint64_t skipped = 0;
  std::uint64_t unreadable = 0;
};
Result<LedgerSkipCounts> ledger_skip_counts(Connection& conn, std::int64_t job_id);

// ---- what a rescan starts from ----

// The source and size of every file of the job with a BLAKE3 or a light key.
Status for_each_fingerprinted_size(Connection& conn, std::int64_t job_id,
                                   const std::function<void(std::int64_t source_id, std::uint64_t size)>& row);

// A stored row of one source, as a rescan compares it with what it finds.
struct KnownFileRow {
  std::string rel_path;
  std::optional<std::string> zip_entry;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  bool light_only = false;   // a light key and no BLAKE3
  bool read_failed = false;  // its ledger says its last read failed or the walk missed it
  std::int64_t id = 0;
};
Status for_each_known_file(Connection& conn, std::int64_t job_id, std::int64_t source_id,
                           const std::function<void(KnownFileRow&&)>& row);

// The job's photos of a decodable format with a perceptual hash and a BLAKE3, in id
// order; each record holds only blake3, phash, pixel_digest, make, model, exif_dto,
// width, height and orientation.
Status for_each_seed_photo(Connection& conn, std::int64_t job_id, const std::function<void(scan::FileRecord&&)>& row);

// Counts the source's placeholders and packages into its row, and marks it read-only
// when it holds either (an iCloud source always is).
Status update_source_counters(Connection& conn, std::int64_t source_id);

// ---- a decode to share ----

// The stored decode facts of a photo row of the content (BLAKE3 and size) that the
// decode step would have reached, preferring one with a pixel digest; the columns as
// stored. The read ends before this returns.
struct StoredDecode {
  std::optional<std::int64_t> decode_ok, width, height;
  std::optional<Bytes> phash, signature, pixel_digest;
  std::optional<std::int64_t> ends_with_eoi;
  std::optional<std::string> embedded_payload;
};
Result<std::optional<StoredDecode>> stored_decode(Connection& conn, std::int64_t job_id, const std::string& blake3,
                                                  std::uint64_t size);

// ---- the light-key hashing pass ----

// A file with only a light key whose size two or more fingerprinted files of the job
// share, by source, rel_path, zip_entry.
struct LightKeyCandidate {
  std::int64_t id = 0;
  std::int64_t source_id = 0;
  std::string rel_path;
  std::string zip_entry;
  std::uint64_t size = 0;
  std::string light_key;
};
Result<std::vector<LightKeyCandidate>> light_key_candidates(Connection& conn, std::int64_t job_id);

// ---- the best-date pass ----

// The date columns the pass writes.
struct FileDateColumns {
  std::optional<std::string> best_date;
  std::optional<std::string> date_source;
  std::optional<double> confidence;
  std::optional<std::int64_t> is_utc;
  std::optional<std::int64_t> tz_offset_min;
  std::optional<std::string> raw_dates;
  bool operator==(const FileDateColumns&) const = default;
};

// A photo or video of the job with the dates its readers found and what is stored now.
struct FileDateRow {
  std::int64_t id = 0;
  std::string rel_path, zip_entry;
  std::optional<std::string> exif_dto, exif_digitized, qt_date;
  std::optional<std::int64_t> exif_tz_min, qt_tz_min;
  bool is_scan = false;
  std::optional<std::int64_t> photo_taken_ts;  // of its Takeout sidecar
  FileDateColumns stored;
};
Result<std::vector<FileDateRow>> file_date_rows(Connection& conn, std::int64_t job_id);

// Replaces the date columns of a file row.
Status set_file_dates(Connection& conn, std::int64_t file_id, const FileDateColumns& dates);

}  // namespace lu::db
