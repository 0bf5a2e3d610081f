// Copy with metadata: the library copy of one kept file whose effective facts may have to
// be written into it. The source is read once, whole, into memory while it is proven to
// be the file the scan saw; then the facts go into the JPEG head (the original head kept
// for the recovery folder), are left for an XMP sidecar, or are not needed at all. Files
// above 256 MiB are left to the ordinary copy. Called concurrently by copy workers: the
// plan is read-only, the open-zip slot belongs to the caller. A call holds at most two
// copies of the file in memory. The source is only ever read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/copy/library_copy.hpp"
#include "core/copy/staging_place.hpp"
#include "core/repair/enrich_plan.hpp"
#include "core/store/guard.hpp"

namespace lu::enrich {

inline constexpr std::uint64_t kMaxInMemory = 268'435'456;  // 256 MiB
inline constexpr std::string_view kStagingComponent = ".lumbra-staging.lu-scratch";

// What a copy through the metadata writer records (everything but the bytes).
struct Enrichment {
  std::string source_blake3;   // of the bytes read from the source
  std::string library_blake3;  // of the copy's bytes; equal unless method is "exif"
  std::vector<std::string> fields;
  std::string method;    // "exif", "xmp_sidecar" or "none"
  std::string identity;  // "scan_data_identical" (exif) or "media_bytes_unchanged"
  // The saved original head, for method "exif" only.
  std::optional<std::string> head_path;  // _Recovery/_Metadata/<ab>/<source_blake3>.jpghead
  std::optional<std::string> head_blake3;
  std::uint64_t head_size = 0;
};

struct EnrichedCopy {
  std::vector<std::uint8_t> bytes;       // what the library copy must hold
  std::vector<std::uint8_t> head_bytes;  // the original bytes before SOS (method "exif")
  Enrichment info;
};

// The saved head's library-relative path for a source digest ("00" stands in for the
// folder of a digest shorter than two characters).
std::string head_path_for(std::string_view source_blake3);

// None when the plan has no effective facts for the file or the file is above 256 MiB
// (copy it the ordinary way). Otherwise the copy's bytes and how the facts reach the
// library. The source (a staged copy inside the library, a zip member through the slot's
// archive, or a plain file) is read once and proven against the request's key and
// size. Errors: the source's open and read errors (marked as source reads), "BLAKE3
// mismatch after copy: expected <hex>, got <hex>", "the source changed since the scan
// (its size, start or end differ); scan again". A head the walker or the rewrite refuses
// is no error: the facts go to a sidecar ("xmp_sidecar", chosen from the scan's facts),
// or nowhere ("none") when the scan's facts give nothing to write.
Result<std::optional<EnrichedCopy>> copy_with_metadata(std::int64_t file_id, const library::CopyRequest& request,
                                                       const EnrichPlan& plan, library::OpenZip& slot);

// Puts an enriched copy into the library: the saved head first (an existing file with the
// same bytes counts as written), then the copy's bytes at `target` by the copy protocol
// (a ".partial" proven against library_blake3, synced, renamed without replacing, its
// folder synced). A copy never stands without its saved head: the head is synced, with
// its folder, before the copy is moved onto its name. The target's folder must exist.
// Errors: "original header: " and the head's error (kind kept; the copy is not written):
// "<head_path> exists with other content" (already-exists), "unsafe library path
// <head_path>", the guard's and the file system's; else the copy protocol's errors
// (already-exists when the target exists). Nothing but a file whole under its final name
// is left, unless the process is killed.
Result<staging::Placed> place_enriched(const guard::WritableRoots& roots, const std::filesystem::path& library,
                                       const std::filesystem::path& target, const EnrichedCopy& copy);

// One copy of a batch: its place in the library and the copy (owned by the caller).
struct EnrichedPlaceJob {
  std::filesystem::path target;
  const EnrichedCopy* copy = nullptr;
};

// Places a batch as place_enriched would each copy, but pays each folder's sync once for
// the batch: every head and copy is written to its ".partial" and its write-back
// started; then, under the roots' commit lock, the heads are synced and moved (their
// folders synced), then the copies. Copies sharing a saved head write it once. Answers
// one result per job, in order; a file counts as placed only when its answer says so.
// Keep a batch within staging::kBatchFiles and staging::kBatchBytes.
std::vector<Result<staging::Placed>> place_enriched_batch(const guard::WritableRoots& roots,
                                                          const std::filesystem::path& library,
                                                          std::span<const EnrichedPlaceJob> jobs);

// The same batch built one copy at a time, so that a worker makes the next copy while the
// disk takes the bytes of the last: add() writes a copy (and its head) to their
// ".partial" files and starts their write-back, and the copy's bytes may be dropped after
// it; commit() syncs and moves everything added and answers one result per add(), in
// order. Dropping an uncommitted batch removes its temporaries. The roots must outlive
// the batch; one owner at a time.
class EnrichedBatch {
 public:
  EnrichedBatch(const guard::WritableRoots& roots, std::filesystem::path library);
  EnrichedBatch(EnrichedBatch&&) noexcept;
  ~EnrichedBatch();
  void add(const std::filesystem::path& target, const EnrichedCopy& copy);
  std::vector<Result<staging::Placed>> commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The commit of a copy through the metadata writer, in one transaction: its library_files
// row (dest_path, library_blake3, size), the saved head's library_extras row (a head
// shared with an earlier file keeps that file's row), and its metadata_enriched row (the
// row of an earlier run replaced). A failing statement leaves none of them.
Status record_enriched_copy(sqlite::Connection& conn, std::int64_t job_id, std::int64_t file_id,
                            std::string_view dest_path, const Enrichment& info, std::uint64_t size);

// The sidecar step's rows for one copy, in one transaction: with a sidecar written, its
// library_extras row (kind "xmp_sidecar", the packet's BLAKE3 and length) and the
// metadata_enriched row with its path; with `sidecar` absent (the name was taken), the
// row "none" / "sidecar_name_taken" with no fields.
struct SidecarWritten {
  std::string path;
  std::string blake3;
  std::uint64_t size = 0;
  std::vector<std::string> fields;
};
Status record_sidecar(sqlite::Connection& conn, std::int64_t job_id, std::int64_t file_id,
                      std::string_view source_blake3, std::string_view library_blake3,
                      const std::optional<SidecarWritten>& sidecar);

}  // namespace lu::enrich
