// Media rows for analysis tests: files rows written straight into a test job database
// (with an optional ledger row and matched Takeout JSON), loaded back as media records.
// Only what the analysis reads is set; every other column keeps its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/scan/media_record.hpp"
#include "support/jobdb.hpp"

namespace lu::test {

// Every member has an initializer: g++ 12 leaves members that a designated initializer
// omits uninitialized when they have none, in this large aggregate.
struct MediaRow {
  std::int64_t source = 0;
  std::string rel{};
  std::string entry{};                 // zip member, empty for a plain file
  std::optional<std::string> blake3{};  // content key; a default one is made from rel+entry
  std::optional<std::string> light_key{};
  std::string kind{};                  // empty: from the extension (photo, video, sidecar)
  std::uint64_t size = 1000;
  std::optional<std::int64_t> width{}, height{}, orientation{};
  std::optional<std::int64_t> decode_ok{}, ends_with_eoi{};
  std::optional<std::string> payload{}, make{}, model{};
  std::optional<std::string> best_date{}, date_source{}, exif_dto{};
  std::optional<double> gps_lat{}, gps_lon{}, gps_alt{};
  std::optional<std::string> burst_id{}, live_id{};
  std::optional<std::int64_t> dev{}, inode{};
  std::optional<double> sc_lat{}, sc_lon{};  // a matched Takeout JSON with this place
  std::optional<std::string> album{}, folder_name{}, collection{};
  std::optional<std::string> outcome{};  // ledger outcome word; none: no ledger row
  bool placeholder = false;
  bool package = false;
};

// A 64-digit content key made of one repeated hex digit (or a short tag, padded).
std::string key(std::string_view tag);

// Inserts the row into the job's files (and ledger, sidecars) and answers its id.
std::int64_t add_media(JobDb& db, const MediaRow& row);

// media::load_media of the job; throws on failure.
media::MediaList load(JobDb& db);

// The index in `list` of the file with this rel (and entry); throws when absent.
std::size_t index_of(const media::MediaList& list, std::string_view rel, std::string_view entry = "");

}  // namespace lu::test
