// Scanned pictures recognised by their folders, and the date of a scan read from its
// path, album or collection rather than from the scanner's clock. Pure: only the system
// clock is read (a year later than this year is not a year).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/repair/repair_types.hpp"

namespace lu::repair {

// The components of a path split at every "/" and every "\"; empty pieces count. The last
// one is the file name, the others the folders, outermost first.
std::vector<std::string_view> split_path(std::string_view path);

// True when a folder of the path (never the file name) holds a word for scans, slides,
// negatives, film, old photos or photo albums, not glued to another letter.
bool has_scan_words(std::string_view path);

// A photo with no make, no model and no EXIF capture date, in a folder named with a scan word.
bool looks_like_scan(const KeptFile& file);

// The first four-digit year 1800..2099 in the text not glued to another digit, when it is
// from 1826 up to this year (later matches are never tried).
std::optional<std::int32_t> year_in_text(std::string_view text);

// The date of a scan from, in turn: a dated folder (day or month precision), a dated file
// name (day, or second with a time), a year in the file stem, a folder (nearest first),
// the album or the collection (year precision, 1 January). None when nothing gives one.
std::optional<std::pair<Stamp, DatePrecision>> date_from_path(std::string_view path,
                                                              const std::optional<std::string>& album,
                                                              const std::optional<std::string>& collection);

}  // namespace lu::repair
