// The scan's record of one source file or zip member: one row of `files`, plus the
// optional ledger entry and Takeout JSON part that are stored beside it. Records travel
// by value from the scan workers through the side-store pass to db::store_scanned_files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/store/db_ledger_outcome.hpp"

namespace lu {

using Bytes = std::vector<std::uint8_t>;

struct GeoPoint {
  double lat = 0;
  double lon = 0;
  std::optional<double> alt;
};

// What a Google Takeout JSON file says about its photo or album (one `sidecars` row).
struct TakeoutSidecar {
  std::string album_dir;
  std::string json_name;
  std::optional<std::string> title;
  std::optional<std::int64_t> photo_taken_ts;
  std::optional<GeoPoint> geo;
  std::optional<std::string> album_title;
  std::optional<std::string> description;
};

namespace scan {

// Field order is the column order of the INSERT INTO files statement (?1 is the job id,
// bound by the store; the fields below are ?2 .. ?46).
struct FileRecord {
  std::int64_t source_id = 0;
  std::string rel_path;   // raw name bytes below the source root, "/"-joined (not always UTF-8)
  std::string zip_entry;  // the member's key (zip::MemberInfo::key); empty for a plain file, never absent
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::optional<std::string> blake3;
  std::string kind = "other";  // "photo", "video", "sidecar" or "other"
  std::string ext;
  std::optional<std::string> exif_dto;
  std::optional<std::string> exif_digitized;
  std::optional<std::int32_t> exif_tz_min;
  std::optional<std::string> qt_date;
  std::optional<std::int32_t> qt_tz_min;
  bool is_scan = false;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> serial;
  std::optional<GeoPoint> gps;  // gps_lat, gps_lon, gps_alt
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> orientation;
  std::optional<std::string> burst_id;
  std::optional<std::string> live_photo_id;
  std::optional<bool> decode_ok;
  std::optional<bool> ends_with_eoi;
  std::optional<std::string> embedded_payload;
  std::optional<Bytes> phash;
  bool is_placeholder = false;
  bool is_package = false;
  std::optional<std::string> takeout_album;
  std::optional<std::string> album;
  std::optional<std::string> folder_name;
  std::optional<std::string> collection;
  std::optional<std::string> error;
  std::optional<std::int64_t> dev;
  std::optional<std::int64_t> inode;
  std::optional<bool> has_exif;
  std::optional<bool> camera_exposure;
  std::optional<std::string> user_comment;  // at most 64 characters
  std::optional<std::string> light_key;
  std::optional<Bytes> pixel_digest;
  std::optional<Bytes> signature;
  std::optional<std::string> capture_id;

  // Not columns: written as the file's ledger row and its sidecars row.
  std::optional<std::pair<LedgerOutcome, std::string>> ledger;
  std::optional<TakeoutSidecar> takeout;
};

}  // namespace scan
}  // namespace lu
