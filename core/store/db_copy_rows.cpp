/*
 * Reads file rows singly or by asset, and counts the ledger rows that name a file as their target.
 * Both row queries share one column list and one converter, so a file reads the same either way.
 * The count alone is not bound to a job.
 */
#include "core/store/db_copy_rows.hpp"

#include <algorithm>

namespace lu::db {
namespace {

constexpr const char* kFileColumns = "SELECT id, source_id, rel_path, coalesce(zip_entry,''), blake3, light_key, size";

// Reads by position, so the order must match kFileColumns. A NULL hash stays none, and a negative
// size becomes 0: cast as it is, -1 would turn into 18446744073709551615.
FileCopyRow copy_row_of(sqlite::Statement& row) {
  return {.id = row.int64(0).value_or(0),
          .source_id = row.int64(1).value_or(0),
          .rel_path = row.text(2).value_or(""),
          .zip_entry = row.text(3).value_or(""),
          .blake3 = row.text(4),
          .light_key = row.text(5),
          .size = std::uint64_t(std::max<std::int64_t>(row.int64(6).value_or(0), 0))};
}

}  // namespace

Result<std::optional<FileCopyRow>> file_copy_row(Connection& conn, std::int64_t job_id, std::int64_t file_id) {
  auto st = conn.cached(std::string(kFileColumns) + " FROM files WHERE id=?1 AND job_id=?2");
  if (!st) return fail(std::move(st.error()));
  std::optional<FileCopyRow> file;
  Status read = (*st)->bind_all(file_id, job_id).each_row([&](sqlite::Statement& row) { file = copy_row_of(row); });
  if (!read) return fail(std::move(read.error()));
  return file;
}

Result<std::optional<FileAsset>> file_asset(Connection& conn, std::int64_t job_id, std::int64_t file_id) {
  auto st = conn.cached("SELECT asset_id FROM files WHERE id=?1 AND job_id=?2");
  if (!st) return fail(std::move(st.error()));
  std::optional<FileAsset> out;
  Status read = (*st)->bind_all(file_id, job_id).each_row([&](sqlite::Statement& row) {
    // Set even when asset_id is NULL, so a file without an asset differs from one that is not in
    // the job, which leaves out empty.
    out = FileAsset{row.int64(0)};
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

Result<std::vector<FileCopyRow>> asset_copy_rows(Connection& conn, std::int64_t job_id, std::int64_t file_id,
                                                 std::optional<std::int64_t> asset_id) {
  // Without an asset only the file itself matches. The comparison id=?2 is 1 for the file and 0
  // for the others, so DESC puts it first: file 7 leads its asset mates 5 and 9 whatever their
  // paths.
  auto st = conn.cached(std::string(kFileColumns) +
                        " FROM files WHERE job_id=?1 AND (id=?2 OR (?3 IS NOT NULL AND asset_id=?3))"
                        " ORDER BY id=?2 DESC, rel_path, coalesce(zip_entry,'')");
  if (!st) return fail(std::move(st.error()));
  std::vector<FileCopyRow> rows;
  Status read = (*st)->bind_all(job_id, file_id, asset_id).each_row([&](sqlite::Statement& row) {
    rows.push_back(copy_row_of(row));
  });
  if (!read) return fail(std::move(read.error()));
  return rows;
}

Result<std::int64_t> copies_pointing_at(Connection& conn, std::int64_t file_id) {
  auto st = conn.cached("SELECT count(*) FROM ledger WHERE target_file_id=?1 AND outcome IN ('duplicate_of','merged_into')");
  if (!st) return fail(std::move(st.error()));
  auto count = (*st)->bind(1, file_id).query_int();
  if (!count) return fail(std::move(count.error()));
  return count->value_or(0);
}

}  // namespace lu::db
