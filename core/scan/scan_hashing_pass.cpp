/*
 * Reads in full the stored files that so far have just a light key and are listed as candidates,
 * and records the BLAKE3 of each. A file that cannot be read is marked and passed over, while a
 * database error ends the pass.
 */
#include "core/scan/scan_hashing_pass.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/copy/library_copy.hpp"
#include "core/source/sources.hpp"
#include "core/store/db_scan_rows.hpp"

namespace lu::scan {
namespace {

namespace fs = std::filesystem;

Result<std::unordered_map<std::int64_t, std::string>> source_folders(db::Connection& conn, std::int64_t job_id) {
  auto sources = db::list_sources(conn, job_id);
  if (!sources) return fail(sources.error());
  std::unordered_map<std::int64_t, std::string> out;
  for (const auto& s : *sources) out.emplace(s.id, db::source_folder(s.path));
  return out;
}

library::CopyRequest request_for(const db::LightKeyCandidate& c, const std::string& folder, const std::atomic<bool>& stop) {
  library::CopyRequest req;
  // The request borrows the run's flag, so it must not outlive the run; through it a cancel can
  // interrupt a long read.
  req.stop = &stop;
  req.key = {library::ContentKey::Kind::light, c.light_key};
  req.source = sources::join_rel_path(fs::path(folder), c.rel_path);
  // An empty name means a plain file, for which the request's entry stays unset.
  if (!c.zip_entry.empty()) req.zip_entry = c.zip_entry;
  req.size = c.size;
  return req;
}

}  // namespace

Result<std::uint64_t> hash_shared_sizes(db::Connection& conn, std::int64_t job_id, ScanRun& run) {
  auto folders = source_folders(conn, job_id);
  if (!folders) return fail(folders.error());
  auto candidates = db::light_key_candidates(conn, job_id);
  if (!candidates) return fail(candidates.error());

  library::OpenZip zip;  // one archive stays open while its members follow each other
  std::uint64_t hashed = 0;
  for (const db::LightKeyCandidate& c : *candidates) {
    if (run.stop.load()) break;
    auto folder = folders->find(c.source_id);
    auto out =
        library::hash_source_file(request_for(c, folder == folders->end() ? "" : folder->second, run.stop), zip);
    // Has to be tested before the marking below, or a cancel would record a readable file as
    // unreadable.
    if (!out && run.stop.load()) break;  // cancelled mid-read: the file is not at fault
    if (!out) {
      auto marked = db::set_ledger_outcome(conn, job_id, c.id, LedgerOutcome::unreadable,
                                           "read failed: " + out.error().text, std::nullopt, std::nullopt);
      if (!marked) return fail(marked.error());
      continue;
    }
    auto recorded = db::record_blake3(conn, c.id, out->blake3);
    if (!recorded) return fail(recorded.error());
    auto cleared = db::clear_read_failure(conn, c.id);  // a failure of an earlier pass
    if (!cleared) return fail(cleared.error());
    ++hashed;
  }
  // Counts the files hashed in this call, without the unreadable ones; after a cancel it is the
  // number done so far, and their results stay recorded.
  return hashed;
}

}  // namespace lu::scan
