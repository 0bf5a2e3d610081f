// The analysis's record of one scanned file (`Media`) and the state one thread keeps
// between whole-file reads (`MediaReader`). A list of records is loaded once per analysis
// run and read-only afterwards; a record is named by its position in that list. The order
// of the fields is part of the resume fingerprint: never reorder them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/source/zip_read.hpp"

namespace lu::media {

// A position from the metadata: latitude, longitude and an optional altitude.
struct Geo {
  double lat = 0;
  double lon = 0;
  std::optional<double> alt;
  bool operator==(const Geo&) const = default;
};

struct Media {
  std::int64_t id = 0;
  std::int64_t source_id = 0;
  std::string source_kind;
  std::shared_ptr<const std::filesystem::path> root;  // shared by the records of one source
  std::string rel;
  std::string entry;  // zip member name, empty for a plain file
  std::string display;
  std::uint64_t size = 0;
  std::string blake3;  // the content key
  std::string kind;    // "photo", "video" or "sidecar"
  std::string ext;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::uint32_t> orientation;
  std::optional<bool> decode_ok;
  std::optional<bool> ends_with_eoi;
  std::optional<std::string> payload;
  std::optional<std::vector<std::uint8_t>> phash;
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> best_date;
  std::optional<std::string> date_source;
  std::optional<std::string> exif_dto;
  std::optional<Geo> gps;
  std::optional<std::string> burst_id;
  std::optional<std::string> live_id;
  std::optional<std::string> takeout_album;
  std::optional<std::string> album;
  std::optional<std::string> folder_name;
  std::optional<std::string> collection;
  std::optional<std::int64_t> dev;
  std::optional<std::int64_t> inode;
  std::optional<std::string> sc_title;
  std::optional<std::string> sc_description;
  std::optional<Geo> sc_geo;
  std::optional<bool> has_exif;
  std::optional<bool> camera_exposure;
  std::optional<std::string> user_comment;
  std::optional<std::string> capture_id;
};

// What one reading thread keeps open between whole-file reads: the zip archive opened
// last (with its full path), and how many reads and bytes it has done.
struct MediaReader {
  std::filesystem::path zip_path;
  std::unique_ptr<zip::Archive> archive;
  std::uint64_t reads = 0;
  std::uint64_t bytes = 0;
};

}  // namespace lu::media
