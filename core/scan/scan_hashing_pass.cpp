#include "core/scan/scan_hashing_pass.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/copy/library_copy.hpp"
#include "core/source/sources.hpp"

namespace lu::scan {
namespace {

namespace fs = std::filesystem;

// Sizes held by two or more fingerprinted files; of those, the files that only have a
// light key. Read whole before the first file is opened.
constexpr const char* kCandidates =
    "WITH shared AS (SELECT size FROM files WHERE job_id=?1 AND (blake3 IS NOT NULL OR light_key IS NOT NULL)"
    " GROUP BY size HAVING count(*) > 1)"
    " SELECT f.id, f.source_id, f.rel_path, f.zip_entry, f.size, f.light_key FROM files f"
    " WHERE f.job_id=?1 AND f.blake3 IS NULL AND f.light_key IS NOT NULL AND f.size IN (SELECT size FROM shared)"
    " ORDER BY f.source_id, f.rel_path, f.zip_entry";

struct Candidate {
  std::int64_t id = 0;
  std::int64_t source_id = 0;
  std::string rel_path;
  std::string zip_entry;
  std::uint64_t size = 0;
  std::string light_key;
};

Result<std::vector<Candidate>> read_candidates(db::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(kCandidates);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  std::vector<Candidate> out;
  auto read = st->each_row([&](sqlite::Statement& row) {
    out.push_back({row.int64(0).value_or(0), row.int64(1).value_or(0), row.text(2).value_or(""),
                   row.text(3).value_or(""), static_cast<std::uint64_t>(row.int64(4).value_or(0)),
                   row.text(5).value_or("")});
  });
  if (!read) return fail(read.error());
  return out;
}

Result<std::unordered_map<std::int64_t, std::string>> source_folders(db::Connection& conn, std::int64_t job_id) {
  auto sources = db::list_sources(conn, job_id);
  if (!sources) return fail(sources.error());
  std::unordered_map<std::int64_t, std::string> out;
  for (const auto& s : *sources) out.emplace(s.id, db::source_folder(s.path));
  return out;
}

library::CopyRequest request_for(const Candidate& c, const std::string& folder, const std::atomic<bool>& stop) {
  library::CopyRequest req;
  req.stop = &stop;
  req.key = {library::ContentKey::Kind::light, c.light_key};
  req.source = sources::join_rel_path(fs::path(folder), c.rel_path);
  if (!c.zip_entry.empty()) req.zip_entry = c.zip_entry;
  req.size = c.size;
  return req;
}

}  // namespace

Result<std::uint64_t> hash_shared_sizes(db::Connection& conn, std::int64_t job_id, ScanRun& run) {
  auto folders = source_folders(conn, job_id);
  if (!folders) return fail(folders.error());
  auto candidates = read_candidates(conn, job_id);
  if (!candidates) return fail(candidates.error());

  library::OpenZip zip;  // one archive stays open while its members follow each other
  std::uint64_t hashed = 0;
  for (const Candidate& c : *candidates) {
    if (run.stop.load()) break;
    auto folder = folders->find(c.source_id);
    auto out =
        library::hash_source_file(request_for(c, folder == folders->end() ? "" : folder->second, run.stop), zip);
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
  return hashed;
}

}  // namespace lu::scan
