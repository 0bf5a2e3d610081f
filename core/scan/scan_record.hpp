// The scan's first look at one file: the FileRecord it starts from (names, labels and
// Takeout album from the path alone), the record of a source that cannot be opened,
// and the rules for a placeholder's kind and for when a light key may stand in for a
// full BLAKE3. Pure functions of names and sizes; they never touch the disk.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/store/scan_file_record.hpp"
#include "core/scan/scan_types.hpp"

namespace lu::scan {

// A record with the given fields (rel_path and zip_entry kept byte for byte);
// folder_name and collection from dates::folder_label and takeout_album and album from
// takeout::album_of_path, each applied to the zip entry when it is not empty, else to
// rel_path, read as text (invalid UTF-8 as U+FFFD); kind "other"; flags 0; nothing else.
FileRecord new_record(std::int64_t source_id, std::string_view rel_path, std::string_view zip_entry,
                      std::uint64_t size, std::int64_t mtime, std::string_view ext);

// The one record of a source that cannot be opened or walked: empty rel_path and zip
// entry, size 0, mtime 0, kind "other", unreadable with "cannot open source: " + error.
FileRecord source_error_record(std::int64_t source_id, std::string_view error);

// "video" for the extensions of movie files, else "photo" (a placeholder's kind).
std::string_view placeholder_kind(std::string_view ext);

enum class ReadClass { photo, video, sidecar, other };

// May a file keep only a light key during the scan? Only a video, or a photo that is
// none of jpg, jpe, jpeg, png, tif, tiff, gif, bmp, webp; larger than `min_size`; and
// with a census of sizes (`sizes` not null) that does not count its size as shared.
bool light_key_allowed(ReadClass cls, std::string_view ext, std::uint64_t size, std::uint64_t min_size,
                       const SizeCounts* sizes);

// The kind text of a class ("photo", "video", "sidecar", "other").
std::string_view kind_text(ReadClass cls);

}  // namespace lu::scan
