// Names in a Google Takeout export of Google Photos: where the Google Photos root and
// the album folder lie in a path, album metadata JSON names, per-year folders, edited
// copies ("-edited" in many languages) and duplicate indexes ("name(1).jpg",
// "name.jpg(1).json"). Pure name helpers: they never touch the disk or the database,
// and each pattern is compiled once and shared by all threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace lu::takeout {

// A name split from its duplicate index: "IMG(1).jpg" is {"IMG.jpg", 1}. The index is
// absent when the name has none, or when its digits are not ASCII or do not fit 32 bits
// (the name part is still used then).
struct DupIndex {
  std::string name;
  std::optional<std::uint32_t> index;
  bool operator==(const DupIndex&) const = default;
};

// (album folder, file name) for a path below "Takeout/<Google Photos root>/" (the path is
// split at "/" and "\", empty parts dropped; "takeout" in any ASCII case; the root name
// compared lower-cased with its localized forms). The album folder is the first folder
// below the root, as found, or empty for a file directly in the root. None when the path
// does not lie below such a root, or names the root itself.
std::optional<std::pair<std::string, std::string>> album_of_path(std::string_view path);

// True for the per-album metadata JSON ("metadata.json", its localized names, and
// numbered copies "metadata(N).json"), compared with the lower-cased whole name.
bool is_album_metadata_name(std::string_view file_name);

// True when the folder (surrounding white space removed) is a per-year folder that
// Takeout makes ("Photos from 2019", "Fotos von 2020", "2019"), not an album.
bool is_year_folder(std::string_view album_folder);

// The album of a Takeout file: none when the album folder is empty or a year folder,
// else the folder text as found (not trimmed).
std::optional<std::string> album_value(std::string_view album_folder);

// For an edited copy ("IMG_1-edited.jpg", "Foto-BEARBEITET.JPG", "note-edited") the name
// of the photo it was made from ("IMG_1.jpg", "Foto.JPG", "note"); else none.
std::optional<std::string> unedited_name(std::string_view file_name);

// "name(N).ext" -> {"name.ext", N}; any other name is returned unchanged without index.
DupIndex split_dup_index(std::string_view media_name);
// The same for a JSON file name without ".json": "img.jpg(1)" -> {"img.jpg", 1}.
DupIndex split_json_dup_index(std::string_view json_stem);

}  // namespace lu::takeout
