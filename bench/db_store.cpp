// Stores 200,000 scan records through db::store_scanned_files and reports rows per second.
// It also leaves, for bench/db_store.sh, the same rows as CSV (all 56 columns, ids
// included) and an empty migrated database, so that the sqlite3 command-line tool can
// import the rows into the same table in the same run.
//
// usage: db_store <work folder> [rows]
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/store/db.hpp"
#include "core/store/guard.hpp"

namespace {

using lu::scan::FileRecord;

std::string hex(std::uint64_t seed, int digits) {
  std::string s;
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  while (static_cast<int>(s.size()) < digits) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    s += fmt::format("{:016x}", x);
  }
  s.resize(digits);
  return s;
}

// A record as a camera folder scan would give it: most photos carry EXIF, some GPS.
FileRecord make_record(std::int64_t source, int i) {
  FileRecord r;
  r.source_id = source;
  r.rel_path = fmt::format("DCIM/{}CANON/IMG_{:06d}.JPG", 100 + i / 9999, i);
  r.size = 2'000'000 + static_cast<std::uint64_t>(i % 5000) * 997;
  r.mtime = 1'500'000'000 + i * 37;
  r.blake3 = hex(i, 64);
  r.kind = "photo";
  r.ext = "jpg";
  r.exif_dto = fmt::format("2019-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", 1 + i % 12, 1 + i % 28, i % 24, i % 60, i % 59);
  r.exif_tz_min = 60;
  r.make = "Canon";
  r.model = "EOS 80D";
  r.serial = "012345";
  if (i % 3 == 0) r.gps = lu::GeoPoint{48.85 + i * 1e-6, 2.35, 35.0};
  r.width = 6000;
  r.height = 4000;
  r.orientation = 1;
  r.decode_ok = true;
  r.ends_with_eoi = true;
  auto ph = hex(i + 7, 16);
  r.phash = lu::Bytes(ph.begin(), ph.begin() + 8);
  r.folder_name = "Holiday";
  r.dev = 2049;
  r.inode = 1'000'000 + i;
  r.has_exif = true;
  r.camera_exposure = true;
  auto pd = hex(i + 11, 32);
  r.pixel_digest = lu::Bytes(pd.begin(), pd.end());
  return r;
}

template <class T>
std::string opt(const std::optional<T>& v) {
  if (!v) return "";
  if constexpr (std::is_same_v<T, std::string>) return "\"" + *v + "\"";
  else if constexpr (std::is_same_v<T, bool>) return *v ? "1" : "0";
  else if constexpr (std::is_same_v<T, lu::Bytes>) return std::string(v->begin(), v->end());
  else return fmt::format("{}", *v);
}

// One CSV line of the files table's 56 columns in their order. NULLs are empty fields
// (the command-line import has no NULL), which is close enough for a throughput figure.
std::string csv_line(std::int64_t id, std::int64_t job, const FileRecord& r) {
  std::optional<double> lat, lon, alt;
  if (r.gps) lat = r.gps->lat, lon = r.gps->lon, alt = r.gps->alt;
  std::vector<std::string> f = {
      std::to_string(id), std::to_string(job), std::to_string(r.source_id), "\"" + r.rel_path + "\"",
      "\"" + r.zip_entry + "\"", std::to_string(r.size), std::to_string(r.mtime), opt(r.blake3), r.kind, r.ext,
      "", "", "", "", "", "",  // best_date .. raw_dates
      opt(r.exif_dto), opt(r.exif_digitized), opt(r.exif_tz_min), opt(r.qt_date), opt(r.qt_tz_min),
      r.is_scan ? "1" : "0", opt(r.make), opt(r.model), opt(r.serial), opt(lat), opt(lon), opt(alt), opt(r.width),
      opt(r.height), opt(r.orientation), opt(r.burst_id), opt(r.live_photo_id), opt(r.decode_ok),
      opt(r.ends_with_eoi), opt(r.embedded_payload), opt(r.phash), r.is_placeholder ? "1" : "0",
      r.is_package ? "1" : "0", opt(r.takeout_album), opt(r.album), opt(r.folder_name), opt(r.collection),
      "", "",  // sidecar_id, sidecar_rule
      opt(r.error), opt(r.dev), opt(r.inode), "",  // asset_id
      opt(r.has_exif), opt(r.camera_exposure), opt(r.user_comment), opt(r.light_key), opt(r.pixel_digest),
      opt(r.signature), opt(r.capture_id)};
  std::string line;
  for (std::size_t i = 0; i < f.size(); ++i) line += (i ? "," : "") + f[i];
  return line + "\n";
}

// An empty migrated database with one job and one source; answers the source id.
lu::Result<std::int64_t> prepare_db(lu::db::Connection& conn) {
  auto job = lu::db::create_job(conn);
  if (!job) return std::unexpected(job.error());
  auto st = conn.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', '/media/card')");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind(1, *job).run(); !r) return std::unexpected(r.error());
  return conn.last_insert_rowid();
}

int fail(const std::string& what, const lu::Error& e) {
  std::fprintf(stderr, "db_store: %s: %s\n", what.c_str(), e.text.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: db_store <work folder> [rows]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int rows = argc > 2 ? std::stoi(argv[2]) : 200'000;
  auto roots = lu::guard::writable_root(dir);
  if (!roots) return fail("roots", roots.error());

  auto conn = lu::db::open_job_db(*roots, dir / "lumbra.db");
  if (!conn) return fail("open", conn.error());
  auto source = prepare_db(*conn);
  if (!source) return fail("prepare", source.error());
  std::vector<FileRecord> records;
  records.reserve(rows);
  for (int i = 0; i < rows; ++i) records.push_back(make_record(*source, i));

  const auto t0 = std::chrono::steady_clock::now();
  auto stored = lu::db::store_scanned_files(*conn, 1, records);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!stored) return fail("store", stored.error());
  std::printf("store_scanned_files: %d rows in %.3f s = %.0f rows/s\n", rows, secs, rows / secs);

  std::string csv;
  for (int i = 0; i < rows; ++i) csv += csv_line(i + 1, 1, records[i]);
  if (auto w = lu::guard::write_atomic(*roots, dir / "rows.csv", csv); !w) return fail("csv", w.error());
  auto cli = lu::db::open_job_db(*roots, dir / "cli.db");
  if (!cli) return fail("open cli.db", cli.error());
  if (auto s = prepare_db(*cli); !s) return fail("prepare cli.db", s.error());
  return 0;
}
