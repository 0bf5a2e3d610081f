/*
 * Reads and rewrites both sides of the match between Takeout media files and their sidecars. The
 * readers share each_job_row, which binds the job and passes typed rows to a callback, and the
 * setters each update one row by id. A link lives on the files row and a claim on the sidecars
 * row, and neither setter touches the other side, so the caller has to keep the two in step.
 */
#include "core/store/db_takeout_rows.hpp"

namespace lu::db {
namespace {

constexpr const char* kSidecarsSql =
    "SELECT id, album_dir, json_name, title, album_title FROM sidecars WHERE job_id=?1"
    " AND file_id NOT IN (SELECT file_id FROM ledger WHERE job_id=?1 AND outcome='unreadable'"
    " AND reason='not found at the last scan')"
    " ORDER BY album_dir, json_name, id";
// Sources sort by path rather than id, so the order of the rows does not depend on the order in
// which sources were added.
constexpr const char* kMediaSql =
    "SELECT f.id, f.takeout_album, f.rel_path, f.zip_entry FROM files f JOIN sources s ON s.id=f.source_id"
    " WHERE f.job_id=?1 AND f.takeout_album IS NOT NULL AND f.kind IN ('photo','video')"
    " AND f.id NOT IN (SELECT file_id FROM ledger WHERE job_id=?1 AND outcome='unreadable'"
    " AND reason='not found at the last scan')"
    " ORDER BY s.path, f.rel_path, f.zip_entry";
// Unlike kMediaSql, this keeps files the last scan did not find, so a link can appear here for a
// file that for_each_takeout_media leaves out. No order is promised.
constexpr const char* kLinksSql =
    "SELECT id, sidecar_id, sidecar_rule, album FROM files WHERE job_id=?1"
    " AND takeout_album IS NOT NULL AND kind IN ('photo','video')";
constexpr const char* kSetLinkSql = "UPDATE files SET sidecar_id=?2, sidecar_rule=?3, album=?4 WHERE id=?1";
constexpr const char* kClaimsSql = "SELECT id, matched_file_id, match_rule FROM sidecars WHERE job_id=?1";
constexpr const char* kSetClaimSql = "UPDATE sidecars SET matched_file_id=?2, match_rule=?3 WHERE id=?1";

// Runs a statement bound to the job and hands every row to `each`.
template <class Fn>
Status each_job_row(Connection& conn, const char* sql, std::int64_t job_id, Fn&& each) {
  // Rows are handed over as they are read, so after an error part way the caller has already seen
  // the earlier ones.
  auto st = conn.prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  return st->each_row(each);
}

}  // namespace

Status for_each_takeout_sidecar(Connection& conn, std::int64_t job_id,
                                const std::function<void(TakeoutSidecarRow&&)>& row) {
  return each_job_row(conn, kSidecarsSql, job_id, [&](sqlite::Statement& s) {
    row(TakeoutSidecarRow{s.int64(0).value_or(0), s.text(1).value_or(""), s.text(2).value_or(""), s.text(3),
                          s.text(4)});
  });
}

Status for_each_takeout_media(Connection& conn, std::int64_t job_id,
                              const std::function<void(TakeoutMediaRow&&)>& row) {
  return each_job_row(conn, kMediaSql, job_id, [&](sqlite::Statement& s) {
    row(TakeoutMediaRow{s.int64(0).value_or(0), s.text(1).value_or(""), s.text(2).value_or(""),
                        s.text(3).value_or("")});
  });
}

Status for_each_takeout_link(Connection& conn, std::int64_t job_id,
                             const std::function<void(std::int64_t file_id, TakeoutLink&&)>& row) {
  return each_job_row(conn, kLinksSql, job_id, [&](sqlite::Statement& s) {
    // NULLs stay unset instead of turning into 0 or empty text, so that comparing two links tells
    // "none" from "empty".
    row(s.int64(0).value_or(0), TakeoutLink{s.int64(1), s.text(2), s.text(3)});
  });
}

// Rewrites all three columns, so a caller changing one must pass the other two as they stand. An
// id without a row updates nothing and is no error.
Status set_takeout_link(Connection& conn, std::int64_t file_id, const TakeoutLink& link) {
  auto st = conn.cached(kSetLinkSql);
  if (!st) return fail(st.error());
  return (*st)->bind_all(file_id, link.sidecar_id, link.rule, link.album).run();
}

Status for_each_sidecar_claim(Connection& conn, std::int64_t job_id,
                              const std::function<void(std::int64_t sidecar_id, SidecarClaim&&)>& row) {
  return each_job_row(conn, kClaimsSql, job_id, [&](sqlite::Statement& s) {
    row(s.int64(0).value_or(0), SidecarClaim{s.int64(1), s.text(2)});
  });
}

Status set_sidecar_claim(Connection& conn, std::int64_t sidecar_id, const SidecarClaim& claim) {
  auto st = conn.cached(kSetClaimSql);
  if (!st) return fail(st.error());
  return (*st)->bind_all(sidecar_id, claim.file_id, claim.rule).run();
}

}  // namespace lu::db
