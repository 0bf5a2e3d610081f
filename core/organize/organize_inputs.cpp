/*
 * Reads the inputs of an organize plan and condenses them into one stamp text, which differs once
 * an input has changed. plan_stamp drives it: the source labels seed an InputHash, the kept rows
 * stream through it one at a time, and stamp_text joins the digest with the counts and settings
 * read separately. The digest depends on order, so labels come before rows and rows come in the
 * query's order. A database error at any step ends the work and goes back to the caller.
 */
#include "core/organize/organize_inputs.hpp"

#include <bit>
#include <charconv>

#include "core/organize/organize_plan.hpp"
#include "core/source/sources.hpp"
#include "core/store/hashio.hpp"
#include "core/store/settings.hpp"

namespace lu::organize {

namespace {

// Every kept file not set aside, joined to its asset's primary p. Only files of the job
// are read (files' unique index starts with job_id); every join goes through a key.
#define LU_KEPT_ROWS_SELECT                                                                                     \
  "SELECT f.id, f.rel_path, f.zip_entry, lf.dest_path, p.id, p.source_id, p.rel_path, p.zip_entry,"           \
  " coalesce(ep.date, p.best_date, ef.date, f.best_date), p.gps_lat, p.gps_lon, p.folder_name, p.album,"      \
  " p.collection"                                                                                             \
  " FROM files f JOIN ledger l ON l.file_id=f.id LEFT JOIN assets a ON a.id=f.asset_id"                      \
  " JOIN files p ON p.id=coalesce(a.primary_file_id, f.id) LEFT JOIN date_effective ep ON ep.file_id=p.id"   \
  " LEFT JOIN date_effective ef ON ef.file_id=f.id LEFT JOIN library_files lf ON lf.file_id=f.id"            \
  " WHERE f.job_id=?1 AND l.outcome='kept'"                                                                   \
  " AND NOT EXISTS(SELECT 1 FROM apply_set_aside x WHERE x.file_id=f.id)"

// The order is part of the hash: without it the same rows could arrive differently and give
// another digest. f.id settles the order within one asset.
constexpr const char* kKeptRows = LU_KEPT_ROWS_SELECT " ORDER BY p.id, f.id";
#undef LU_KEPT_ROWS_SELECT

// Column numbers follow the select list, so both must change together. NULL becomes 0 or an empty
// text in the plain fields, but stays empty in the optional ones, where the hash tells it apart.
KeptRow read_row(const sqlite::Statement& s) {
  KeptRow r;
  r.file_id = s.int64(0).value_or(0);
  r.rel_path = s.text(1).value_or("");
  r.zip_entry = s.text(2).value_or("");
  r.library_path = s.text(3);
  r.primary_id = s.int64(4).value_or(0);
  r.source_id = s.int64(5).value_or(0);
  r.primary_rel_path = s.text(6).value_or("");
  r.primary_zip_entry = s.text(7).value_or("");
  r.date = s.text(8);
  r.gps_lat = s.real(9);
  r.gps_lon = s.real(10);
  r.folder_name = s.text(11);
  r.album = s.text(12);
  r.collection = s.text(13);
  return r;
}

// These values go into the hashed bytes; renumbering them would change the digests and make stored
// stamps differ.
enum Tag : std::uint8_t { null_value = 0, integer = 1, real = 2, text = 3 };

// Writes the tag, then the word with its lowest byte first, whatever the machine's byte order. The
// integer 258 becomes 1, 2, 1 and six zero bytes.
void put(blake3_hasher& h, std::uint8_t tag, std::uint64_t word) {
  std::uint8_t bytes[9] = {tag};
  for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<std::uint8_t>(word >> (8 * i));
  blake3_hasher_update(&h, bytes, sizeof bytes);
}
void put_int(blake3_hasher& h, std::int64_t v) { put(h, integer, static_cast<std::uint64_t>(v)); }
// The length goes before the bytes, so "ab", "c" and "a", "bc" hash differently.
void put_text(blake3_hasher& h, std::string_view v) {
  put(h, text, v.size());
  blake3_hasher_update(&h, v.data(), v.size());
}
void put_text(blake3_hasher& h, const std::optional<std::string>& v) {
  if (v) put_text(h, std::string_view(*v));
  else put(h, null_value, 0);
}
// Hashes the exact bits, with no rounding through text; 0.0 and -0.0 therefore count as different.
void put_real(blake3_hasher& h, const std::optional<double>& v) {
  if (v) put(h, real, std::bit_cast<std::uint64_t>(*v));
  else put(h, null_value, 0);
}

}  // namespace

Status each_kept_row(db::Connection& conn, std::int64_t job_id, const std::function<void(KeptRow&&)>& row) {
  auto stmt = conn.cached(kKeptRows);
  if (!stmt) return fail(stmt.error());
  (*stmt)->bind(1, job_id);
  return (*stmt)->each_row([&](sqlite::Statement& s) { row(read_row(s)); });
}

// The label count comes first, so a label cannot be taken for the start of a row. The map gives
// ascending ids, which keeps the order stable.
InputHash::InputHash(const std::map<std::int64_t, std::string>& labels) {
  blake3_hasher_init(&hasher_);
  put(hasher_, integer, labels.size());
  for (const auto& [id, label] : labels) {
    put_int(hasher_, id);
    put_text(hasher_, std::string_view(label));
  }
}

// A field added to KeptRow must be added here too, or a change in it leaves the stamp as it was.
void InputHash::add(const KeptRow& r) {
  ++rows_;
  put_int(hasher_, r.file_id);
  put_text(hasher_, std::string_view(r.rel_path));
  put_text(hasher_, std::string_view(r.zip_entry));
  put_text(hasher_, r.library_path);
  put_int(hasher_, r.primary_id);
  put_int(hasher_, r.source_id);
  put_text(hasher_, std::string_view(r.primary_rel_path));
  put_text(hasher_, std::string_view(r.primary_zip_entry));
  put_text(hasher_, r.date);
  put_real(hasher_, r.gps_lat);
  put_real(hasher_, r.gps_lon);
  put_text(hasher_, r.folder_name);
  put_text(hasher_, r.album);
  put_text(hasher_, r.collection);
}

std::string InputHash::digest() {
  // Without rows the labels do not matter either: the answer is the same for any set of them.
  if (rows_ == 0) return "0";
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher_, out, sizeof out);
  return hashio::to_hex(out);
}

// "+5" gives 5, while "+-5" and a lone "-" give none, since only one sign is removed before the
// digit check.
std::optional<std::int64_t> parse_dates_rev_text(std::string_view t) {
  std::string_view digits = t;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars takes "-" but not "+", and rejects out-of-range values.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The text is all digits by now, so this catches overflow: 9223372036854775808 gives none, but
  // the same digits after "-" fit.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

Result<StampParts> read_stamp_parts(db::Connection& conn, std::int64_t job_id) {
  StampParts parts;
  auto library = conn.cached("SELECT count(*) FROM library_files WHERE job_id=?1");
  if (!library) return fail(library.error());
  auto rows = (*library)->bind(1, job_id).query_int();
  if (!rows) return fail(rows.error());
  parts.library_rows = rows->value_or(0);

  // group_concat over no rows is NULL; coalesce makes that an empty text.
  auto renames = conn.cached(
      "SELECT coalesce(group_concat(key || '=' || name, '|'),'') FROM (SELECT key, name FROM organize_renames "
      "WHERE job_id=?1 ORDER BY key)");
  if (!renames) return fail(renames.error());
  auto text = (*renames)->bind(1, job_id).query_text();
  if (!text) return fail(text.error());
  parts.renames_text = text->value_or("");

  auto rev = settings::get(conn, job_id, "dates_rev");
  if (!rev) return fail(rev.error());
  // A missing setting and an unreadable one both count as 0.
  if (*rev) parts.dates_rev = parse_dates_rev_text(**rev).value_or(0);
  return parts;
}

Result<std::string> plan_stamp(db::Connection& conn, std::int64_t job_id) {
  auto labels = sources::source_labels(conn, job_id);
  if (!labels) return fail(labels.error());
  InputHash hash(*labels);
  auto rows = each_kept_row(conn, job_id, [&](KeptRow&& r) { hash.add(r); });
  if (!rows) return fail(rows.error());
  auto parts = read_stamp_parts(conn, job_id);
  if (!parts) return fail(parts.error());
  return stamp_text(hash.rows(), hash.digest(), *parts);
}

// The renames enter as a digest, so their length does not matter and a ":" in a name adds no
// field. With no kept rows, 4 library rows and dates_rev 2 the stamp starts "v2:0:0:4:2:".
std::string stamp_text(std::uint64_t kept, std::string_view rows_digest, const StampParts& parts) {
  std::string renames_digest = hashio::blake3_hex(
      {reinterpret_cast<const std::uint8_t*>(parts.renames_text.data()), parts.renames_text.size()});
  return "v2:" + std::to_string(kept) + ":" + std::string(rows_digest) + ":" + std::to_string(parts.library_rows) +
         ":" + std::to_string(parts.dates_rev) + ":" + renames_digest;
}

}  // namespace lu::organize
