// The proof that a cloud export (Takeout zips or folder, an Amazon Photos or iCloud
// export) is in the library, from the job database alone: every photo and video of the
// service's sources classified by what became of it, the items that exist only because
// of the export, their spread over albums and years, and the metadata the export gave.
// All sources of one service are proven together, so any of their ids gives one answer.
//
// The facts are loaded for the cloud's own files and the files they reach (ledger
// targets, copy-group members), not for every file of the job: a proof of one export
// among many disks costs what the export holds. Only reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::leave_cloud {

enum class CloudService { google_photos, amazon_photos, icloud };

std::string_view service_word(CloudService s);   // "google_photos", ...
std::string_view service_label(CloudService s);  // "Google Photos", ...

struct FileFacts {
  std::int64_t source_id = 0;
  std::string kind;  // photo, video, sidecar, other
  std::int64_t size = 0;
  std::string rel_path;
  std::string zip_entry;  // empty for a plain file
  std::optional<std::string> album;
  std::optional<std::string> best_date;
  std::optional<std::string> outcome;  // none: no ledger row
  std::optional<std::int64_t> target;
  // What the proof's metadata counts read of the file as a library copy.
  std::optional<std::string> fixes, gps_from, caption, title;
  bool enriched = false;  // metadata_enriched with a method other than none
};

// How much of each file a load reads: everything, or only what classification needs
// (a page of cloud-only items reads its own rows' texts afterwards).
enum class Detail { full, classify };

struct CloudFacts {
  std::vector<std::vector<std::int64_t>> copy_groups;     // groups holding a cloud file, by group id
  std::unordered_map<std::int64_t, FileFacts> files;      // cloud files and the job files they reach
  std::unordered_map<std::int64_t, std::string> library_paths;  // dest_path ("" under Detail::classify)
  std::unordered_set<std::int64_t> verified;
  std::unordered_map<std::int64_t, std::string> effective_dates;
  // Files that a ledger row of a job file outside the cloud sources points at.
  std::unordered_set<std::int64_t> targeted_from_outside;
  bool library_done = false;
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
// Adds one file of the job (with everything Detail::full reads) when it is not loaded.
Status load_file(sqlite::Connection& conn, std::int64_t job_id, std::int64_t file_id, CloudFacts& facts);

// The statements a load runs per cloud source (?1 job, ?2 source), named, so that their
// query plans can be looked at.
std::vector<std::pair<std::string, std::string>> load_statements();

// The library copies that hold a copy from outside the cloud sources, among the files loaded.
std::unordered_set<std::int64_t> outside_copies(const CloudFacts& facts, const std::vector<std::int64_t>& cloud_source_ids);
Classified classify(const CloudFacts& facts, std::int64_t file_id, const std::vector<std::int64_t>& cloud_source_ids);
// The year of the file's effective date, else its copy's, else its best date.
std::optional<std::int32_t> year_of(const CloudFacts& facts, std::int64_t file_id, std::optional<std::int64_t> copy);

// The ids of the cloud's photos and videos, ascending.
std::vector<std::int64_t> cloud_media(const CloudFacts& facts, const std::vector<std::int64_t>& cloud_source_ids);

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

// The last component of a zip entry or relative path ("/" and "\" both separate).
std::string item_name(const FileFacts& f);

}  // namespace lu::leave_cloud
