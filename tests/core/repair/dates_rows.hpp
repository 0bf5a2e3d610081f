// Kept photos and videos written straight into a test job database with the columns the
// date repair reads (and a matched Takeout sidecar when the row has one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/jobdb.hpp"

namespace lu::test {

// Fills a test job database with one media file per call, so that date repair tests can set just
// the columns they care about. Each DateRow becomes a row in files and a ledger row with its
// outcome, and, when it has sidecar data, a JSON file and a sidecars row linked to it in both
// directions. Fields left unset are bound as empty optionals, and the defaults describe a kept
// photo with a content key.
struct DateRow {
  std::string rel = "DCIM/a.jpg";
  std::string entry{};
  std::string kind = "photo";
  std::optional<std::string> best_date{}, date_source{};
  std::optional<std::int64_t> utc{}, tz{};
  std::optional<std::string> exif_dto{}, qt_date{};
  bool is_scan = false;
  std::optional<std::string> make{}, model{}, serial{};
  std::optional<double> lat{}, lon{}, alt{};
  std::optional<std::string> folder_name{}, album{}, collection{};
  std::optional<double> sc_lat{}, sc_lon{};
  std::optional<std::string> sc_description{}, sc_title{};
  bool sidecar = false;
  std::string outcome = "kept";
  bool content_key = true;
};

inline std::int64_t add_date_row(JobDb& db, std::int64_t source, const DateRow& r) {
  // Counts over all calls in the program, so each row with a content key gets its own (k1, k2 and
  // so on) and no two rows look like the same content. It is unrelated to r.serial.
  static int serial = 0;
  auto ins = db.conn.prepare(
      "INSERT INTO files(job_id, source_id, rel_path, zip_entry, size, mtime, blake3, kind, ext, best_date, date_source,"
      " date_is_utc, tz_offset_min, exif_dto, qt_date, is_scan, make, model, serial, gps_lat, gps_lon, gps_alt,"
      " folder_name, album, collection) VALUES (?1,?2,?3,?4,1,0,?5,?6,'jpg',?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,"
      "?20,?21,?22)");
  std::optional<std::string> key;
  if (r.content_key) key = "k" + std::to_string(++serial);
  ins->bind_all(db.job, source, r.rel, r.entry, key, r.kind, r.best_date, r.date_source, r.utc, r.tz, r.exif_dto,
                r.qt_date, r.is_scan, r.make, r.model, r.serial, r.lat, r.lon, r.alt, r.folder_name, r.album,
                r.collection);
  ins->run().value();
  // Read before the ledger insert, which would replace the connection's last row id.
  const std::int64_t id = db.conn.last_insert_rowid();
  db.conn.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1,?2,?3)")
      ->bind_all(db.job, id, r.outcome)
      .run()
      .value();
  // A latitude, a description or a title brings a sidecar by itself; for one that has none of
  // them, set the sidecar flag.
  if (r.sidecar || r.sc_lat || r.sc_description || r.sc_title) {
    db.conn.prepare("INSERT INTO files(job_id, source_id, rel_path, size, mtime, kind, ext) VALUES (?1,?2,?3,1,0,'sidecar','json')")
        ->bind_all(db.job, source, r.rel + ".json")
        .run()
        .value();
    // The id of the JSON file's row, taken before the sidecars insert for the same reason as
    // above.
    const std::int64_t json = db.conn.last_insert_rowid();
    db.conn
        .prepare("INSERT INTO sidecars(job_id, file_id, album_dir, json_name, title, geo_lat, geo_lon, description,"
                 " matched_file_id) VALUES (?1,?2,'','x.json',?3,?4,?5,?6,?7)")
        ->bind_all(db.job, json, r.sc_title, r.sc_lat, r.sc_lon, r.sc_description, id)
        .run()
        .value();
    // The last row id is now that of the sidecars row. The media row can be linked only here,
    // since the sidecar had to name the media file first.
    db.conn.prepare("UPDATE files SET sidecar_id=?1 WHERE id=?2")->bind_all(db.conn.last_insert_rowid(), id).run().value();
  }
  return id;
}

}  // namespace lu::test
