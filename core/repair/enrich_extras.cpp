/*
 * Loads the job's unproven extras into memory, then takes them one at a time: resolve the path
 * under the library, hash the file, compare the digest and mark the row. A file that fails adds a
 * problem text and the loop goes on, while a database failure ends the call and drops the problems
 * gathered so far.
 */
#include "core/repair/enrich_extras.hpp"

#include <utility>

#include "core/store/hashio.hpp"

namespace lu::enrich {

namespace {

constexpr const char* kUnprovenSql =
    "SELECT dest_path, blake3 FROM library_extras WHERE job_id=?1 AND verified=0 ORDER BY dest_path";
// bind_all fills the placeholders by number, job, path, then SHA-256, although ?3 comes first in
// the text.
constexpr const char* kProvenSql = "UPDATE library_extras SET verified=1, sha256=?3 WHERE job_id=?1 AND dest_path=?2";

}  // namespace

Result<std::vector<std::string>> verify_extras(sqlite::Connection& conn, std::int64_t job_id,
                                               const std::filesystem::path& library) {
  // All rows first, so no statement stays open while files are read.
  std::vector<std::pair<std::string, std::string>> rows;
  auto select = conn.prepare(kUnprovenSql);
  if (!select) return fail(select.error());
  select->bind(1, job_id);
  auto st = select->each_row(
      [&](sqlite::Statement& r) { rows.emplace_back(r.text(0).value_or(""), r.text(1).value_or("")); });
  if (!st) return fail(st.error());

  std::vector<std::string> problems;
  for (const auto& [dest, blake3] : rows) {
    auto path = hashio::join_safe(library, dest);
    if (!path) {
      problems.push_back(dest + ": unsafe path");
      continue;
    }
    auto read = hashio::hash_file_uncached(*path, true);
    if (!read) {
      problems.push_back(dest + ": " + read.error().text);
      continue;
    }
    if (read->blake3 != blake3) {
      problems.push_back(dest + ": BLAKE3 mismatch");
      continue;
    }
    // Only a matching digest gets here, so a failed extra keeps verified=0 and is selected again
    // by the next call.
    auto update = conn.cached(kProvenSql);
    if (!update) return fail(update.error());
    if (auto done = (*update)->bind_all(job_id, dest, read->sha256.value_or("")).run(); !done) return fail(done.error());
  }
  return problems;
}

}  // namespace lu::enrich
