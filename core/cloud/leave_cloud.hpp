// The proof that a cloud export (Takeout zips or folder, an Amazon Photos or iCloud
// export) is in the library, from the job database alone: every photo and video of the
// service's sources classified by what became of it, the items that exist only because
// of the export, their spread over albums and years, and the metadata the export gave.
// All sources of one service are proven together, so any of their ids gives one answer.
//
// The facts are loaded for the cloud's own files and the files they reach (ledger
// targets, copy-group members), not for every file of the job: a proof of one export
// among many disks costs what the export holds. Each table is read by ranges of file
// ids in id order beside a flat id-sorted list, not probed once per file. Only reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::leave_cloud {

enum class CloudService { google_photos, amazon_photos, icloud };

std::string_view service_word(CloudService s);   // "google_photos", ...
std::string_view service_label(CloudService s);  // "Google Photos", ...

// What a ledger row says of a file, as the proof tells the words apart.
enum class LedgerWord : std::uint8_t {
  none,  // no ledger row
  kept,
  set_aside,
  unreadable,
  skipped,  // "skipped" or "skipped_non_media"
  duplicate_of,
  merged_into,
  other,
};

// One file as the proof sees it, reduced at load time to what it counts: flags and years
// in place of the date and metadata texts, the album by its place in CloudFacts::albums.
struct FileFacts {
  std::int64_t id = 0;
  std::int64_t source_id = 0;
  std::int64_t size = 0;
  std::optional<std::int64_t> target;
  std::uint32_t album = 0;  // 0: none, else albums[album - 1]
  LedgerWord outcome = LedgerWord::none;
  bool media = false;         // kind photo or video
  bool in_library = false;    // a library_files row of the job
  bool verified = false;      // read back successfully (Detail::full)
  bool has_best_date = false;
  std::optional<std::int32_t> best_year;
  // Of the date_effective row (Detail::full): a date, its year, and what the proof's
  // metadata counts read of the file as a library copy.
  bool has_effective_row = false, has_effective_date = false;
  std::optional<std::int32_t> effective_year;
  bool fix_takeout_date = false, fix_merged_date = false;  // pieces of fixes
  bool gps_takeout = false, gps_merged = false;            // gps_from "takeout_json" / "merged"
  bool caption = false, title = false;                     // present and not blank
  bool enriched = false;  // metadata_enriched with a method other than none
};

// How much of each file a load reads: everything, or only what classification needs
// (a page of cloud-only items reads its own rows' texts afterwards).
enum class Detail { full, classify };

struct CloudFacts {
  std::vector<std::vector<std::int64_t>> copy_groups;  // groups holding a cloud file, by group id
  std::vector<FileFacts> files;                        // cloud files and the job files they reach, by id
  std::vector<std::string> albums;                     // the distinct album texts of the cloud files
  // Files that a ledger row of a job file outside the cloud sources points at, ascending.
  std::vector<std::int64_t> targeted_from_outside;
  bool library_done = false;

  const FileFacts* find(std::int64_t id) const;
};

enum class CloudOutcome { in_library, set_aside, already_had, same_in_cloud, unreadable, skipped, missing };

struct Classified {
  CloudOutcome outcome = CloudOutcome::missing;
  std::optional<std::int64_t> copy;  // the library copy, for in_library .. same_in_cloud
};

// The service of a source of the job; "no source N in this job" (not found) or
// "source N is a folder and not a cloud export" (invalid input).
Result<CloudService> service_of_source(sqlite::Connection& conn, std::int64_t job_id, std::int64_t source_id);
// The ids of the job's sources of that service, ascending.
Result<std::vector<std::int64_t>> cloud_sources(sqlite::Connection& conn, std::int64_t job_id, CloudService service);

Result<CloudFacts> load_facts(sqlite::Connection& conn, std::int64_t job_id,
                              const std::vector<std::int64_t>& cloud_source_ids, Detail detail = Detail::full);

// Reads, for `files` (sorted by id), what Detail::full adds: the read-back, the effective
// date and the metadata rows.
Status fill_details(sqlite::Connection& conn, std::int64_t job_id, std::vector<FileFacts>& files);

// The statements a load runs (named), so that their query plans can be looked at; the
// per-source ones take ?1 job and ?2 source, the id-range ones ?1 and ?2 the range and ?3 job.
std::vector<std::pair<std::string, std::string>> load_statements();

// The library copies that hold a copy from outside the cloud sources, among the files
// loaded, ascending.
std::vector<std::int64_t> outside_copies(const CloudFacts& facts, const std::vector<std::int64_t>& cloud_source_ids);
Classified classify(const CloudFacts& facts, std::int64_t file_id, const std::vector<std::int64_t>& cloud_source_ids);
// The year of the file's effective date, else its copy's, else its best date.
std::optional<std::int32_t> year_of(const CloudFacts& facts, std::int64_t file_id, std::optional<std::int64_t> copy);
// The year of a date text: its first four characters as a signed decimal number.
std::optional<std::int32_t> year_of_text(std::string_view text);

struct ProofAlbum {
  std::string album;
  std::uint64_t items = 0, cloud_only = 0;
};
struct ProofYear {
  std::optional<std::int32_t> year;
  std::uint64_t items = 0, cloud_only = 0;
};
struct ProofMetadata {
  std::uint64_t dates_from_json = 0, gps_from_json = 0, captions = 0, titles = 0, albums_used = 0,
                written_into_files = 0;
};

struct CloudProof {
  CloudService service = CloudService::google_photos;
  std::vector<std::int64_t> source_ids;
  bool library_done = false;
  std::uint64_t total = 0, total_bytes = 0, in_library = 0, set_aside = 0, already_had = 0, same_in_cloud = 0,
                unreadable = 0, skipped = 0, missing = 0, in_library_total = 0, cloud_only = 0, also_elsewhere = 0,
                verified = 0, other_files = 0, other_files_accounted = 0;
  std::vector<ProofAlbum> by_album;
  std::uint64_t not_in_album = 0;
  std::vector<ProofYear> by_year;
  ProofMetadata metadata;
  bool complete = false;
};

Result<CloudProof> build_proof(sqlite::Connection& conn, std::int64_t job_id, CloudService service);

struct CloudOnlyItem {
  std::int64_t file_id = 0;
  std::string name;
  std::optional<std::string> album;
  std::optional<std::int32_t> year;
  std::uint64_t size = 0;
  std::optional<std::string> library_path;
};

// Items the proof counts as cloud-only, ascending by file id, `offset` skipped and at
// most min(limit, 500) answered.
Result<std::vector<CloudOnlyItem>> cloud_only_items(sqlite::Connection& conn, std::int64_t job_id,
                                                    std::int64_t source_id, std::uint64_t offset, std::uint64_t limit);

// The last component of a zip entry or relative path ("/" and "\" both separate); the
// zip entry when it is not empty.
std::string item_name(std::string_view rel_path, std::string_view zip_entry);

}  // namespace lu::leave_cloud
