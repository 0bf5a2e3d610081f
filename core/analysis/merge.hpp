// The metadata merge plan of a keeper: which value of each field (date, place, caption,
// title, albums, keywords) its library copy should carry, and which copy of its proven
// copies it comes from. Choosing is pure; writing stores the rows in plan order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/scan/media_record.hpp"

namespace lu::merge {

struct MergePlanRow {
  std::string field;     // "date", "gps", "caption", "title", "album", "keyword"
  nlohmann::json value;  // a text; for gps [latitude, longitude, altitude]
  std::int64_t source_file_id = 0;
  std::string source;    // "exif", "quicktime", "takeout_json", "folder", "filename", "xmp"
};

// The whole text of one XMP sidecar and the sidecar file it was read from.
struct XmpText {
  std::string text;
  const media::Media* file = nullptr;
};

struct DateCandidate {
  int rank = 0;
  std::size_t position = 0;
  const media::Media* copy = nullptr;
  std::string_view source;
};

// The copy's date offer: none without a best date or with a date source outside the
// six ranked ones (exif_original, exif_digitized, quicktime, takeout_json, file_name,
// folder_name).
std::optional<DateCandidate> date_candidate(std::size_t position, const media::Media& copy);

// The plan of one keeper: `copies` holds the keeper first, then its other copies.
std::vector<MergePlanRow> plan_for_keeper(std::span<const media::Media* const> copies, std::span<const XmpText> xmp);

// Inserts the rows in order, each as one merge_plan row of the keeper.
Status write_plan_rows(sqlite::Connection& conn, std::int64_t job_id, std::int64_t keeper_file_id,
                       std::span<const MergePlanRow> rows);

}  // namespace lu::merge
