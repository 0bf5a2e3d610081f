/*
 * Writes media rows straight into a job database, so analysis tests need no real files or scan. A
 * short row description is completed with a derived extension, kind and digest, then stored
 * together with its optional ledger and sidecar rows. Tests afterwards load the job's media
 * through the production loader and find their rows by path. Failed preparations and runs throw.
 */
#include "support/media_rows.hpp"

#include <stdexcept>

#include "core/base/text.hpp"
#include "core/scan/media_record.hpp"

namespace lu::test {

namespace {

std::string ext_of(std::string_view name) {
  auto slash = name.find_last_of('/');
  auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  auto dot = base.rfind('.');
  // A leading dot doesn't start an extension: "a/.hidden" gives "", while "a/IMG.JPG" gives "jpg".
  if (dot == std::string_view::npos || dot == 0) return "";
  return text::to_lower(base.substr(dot + 1));
}

std::string kind_of(const std::string& ext) {
  for (auto v : {"mov", "mp4", "qt", "avi", "m4v"}) {
    if (ext == v) return "video";
  }
  for (auto s : {"xmp", "aae", "thm", "json"}) {
    if (ext == s) return "sidecar";
  }
  // Unknown and empty extensions count as photos. The comparisons expect lower case, which ext_of
  // delivers.
  return "photo";
}

void run(sqlite::Statement& st) {
  if (auto r = st.run(); !r) throw std::runtime_error(r.error().text);
}

}  // namespace

std::string key(std::string_view tag) {
  // Makes a readable stand-alone digest of 64 characters: "ab" is followed by 62 zeros, and longer
  // tags are cut. Tags that differ only in trailing zeros, such as "a" and "a0", give the same
  // key.
  std::string k(tag);
  while (k.size() < 64) k += '0';
  return k.substr(0, 64);
}

std::int64_t add_media(JobDb& db, const MediaRow& r) {
  // For a zip member the entry's name decides, not the archive's: "a.zip" with entry "x/CLIP.MOV"
  // gives "mov" and so "video".
  std::string ext = ext_of(r.entry.empty() ? r.rel : r.entry);
  std::string kind = r.kind.empty() ? kind_of(ext) : r.kind;
  std::optional<std::string> blake3 = r.blake3;
  // The default digest comes from the path and entry, so rows at different places don't normally
  // look like exact duplicates. A row with only a light key keeps blake3 unset.
  if (!blake3 && !r.light_key) blake3 = key(std::to_string(std::hash<std::string>{}(r.rel + "!" + r.entry)));
  auto st = db.conn.prepare(
      "INSERT INTO files(job_id, source_id, rel_path, zip_entry, size, mtime, blake3, light_key, kind, ext,"
      " width, height, orientation, decode_ok, ends_with_eoi, embedded_payload, make, model, best_date,"
      " date_source, exif_dto, gps_lat, gps_lon, gps_alt, burst_id, live_photo_id, album, folder_name,"
      " collection, dev, inode, is_placeholder, is_package)"
      " VALUES (?1,?2,?3,?4,?5,0,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,"
      "?25,?26,?27,?28,?29,?30,?31,?32)");
  if (!st) throw std::runtime_error(st.error().text);
  st->bind_all(db.job, r.source, r.rel, r.entry, r.size, blake3, r.light_key, kind, ext, r.width, r.height,
               r.orientation, r.decode_ok, r.ends_with_eoi, r.payload, r.make, r.model, r.best_date,
               r.date_source, r.exif_dto, r.gps_lat, r.gps_lon, r.gps_alt, r.burst_id, r.live_id, r.album,
               r.folder_name, r.collection, r.dev, r.inode, r.placeholder, r.package);
  run(*st);
  // Read at once, because the inserts below change the connection's last rowid.
  std::int64_t id = db.conn.last_insert_rowid();
  if (r.outcome) {
    auto led = db.conn.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1,?2,?3)");
    if (!led) throw std::runtime_error(led.error().text);
    led->bind_all(db.job, id, *r.outcome);
    run(*led);
  }
  // One coordinate is enough to create the sidecar.
  if (r.sc_lat || r.sc_lon) {
    auto sc = db.conn.prepare(
        "INSERT INTO sidecars(job_id, file_id, album_dir, json_name, title, geo_lat, geo_lon, matched_file_id)"
        " VALUES (?1, ?2, '', ?3, 'title', ?4, ?5, ?2)");
    if (!sc) throw std::runtime_error(sc.error().text);
    // The JSON itself is a files row of its own that the analysis never loads.
    auto json = db.conn.prepare(
        "INSERT INTO files(job_id, source_id, rel_path, zip_entry, size, mtime, kind, ext)"
        " VALUES (?1, ?2, ?3, ?4, 10, 0, 'sidecar', 'json')");
    if (!json) throw std::runtime_error(json.error().text);
    json->bind_all(db.job, r.source, r.rel + ".json", r.entry.empty() ? "" : r.entry + ".json");
    run(*json);
    // The sidecar statement was prepared earlier but runs only now, since it needs the id of the
    // JSON's row.
    std::int64_t json_id = db.conn.last_insert_rowid();
    sc->bind_all(db.job, json_id, r.rel + ".json", r.sc_lat, r.sc_lon);
    run(*sc);
    auto link = db.conn.prepare("UPDATE files SET sidecar_id=?2 WHERE id=?1");
    if (!link) throw std::runtime_error(link.error().text);
    // The last rowid is now that of the sidecars row, and the media row is linked to it.
    link->bind_all(id, db.conn.last_insert_rowid());
    run(*link);
  }
  return id;
}

media::MediaList load(JobDb& db) {
  auto list = media::load_media(db.conn, db.job);
  if (!list) throw std::runtime_error("load_media: " + list.error().text);
  return std::move(*list);
}

std::size_t index_of(const media::MediaList& list, std::string_view rel, std::string_view entry) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Both parts must match, so a plain file needs an empty `entry`. The index is valid only for
    // this list.
    if (list[i].rel == rel && list[i].entry == entry) return i;
  }
  throw std::runtime_error("no media " + std::string(rel) + "!" + std::string(entry));
}

}  // namespace lu::test
