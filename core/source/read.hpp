// The per-file reader: turns the bytes a scan worker read from one file or zip member
// into the metadata of its FileRecord (fingerprint, EXIF, XMP, JPEG marker walk,
// QuickTime keys, and for photos whole in memory the decode results). Runs on the scan's
// pool, many calls at once; takes no lock of its own, opens no file, and writes nothing
// but the record. Never fails: every fault stays local to its step.
#pragma once

#include <string_view>

#include "core/store/scan_file_record.hpp"
#include "core/base/budget.hpp"
#include "core/source/read_source.hpp"

namespace lu::read {

// Fills `record` from `bytes`, in order: the hand-over of size, BLAKE3 and light key;
// EXIF (photos); XMP marks (photos); the JPEG marker walk (any file starting FF D8);
// QuickTime keys (videos and movie containers); the decode of complete photos of a
// decodable format, whose share of `budget` is held for the time of the decode. `ext` is
// the lower-case extension without its dot, `kind` the record's kind text ("photo",
// "video", "sidecar", "other"). A field no step fills keeps the value it had.
void read_file(const SourceBytes& bytes, std::string_view ext, std::string_view kind,
               const budget::Budget& budget, scan::FileRecord& record);

// Every step of read_file but the last, the decode: what a copy of an already decoded
// content still reads from its own bytes before it takes the decode results. With
// JpegWalk::skip the JPEG marker walk is left out too, for a copy that takes its
// results from the content's first file.
enum class JpegWalk { walk, skip };
void read_metadata(const SourceBytes& bytes, std::string_view kind, scan::FileRecord& record,
                   JpegWalk jpeg = JpegWalk::walk);

}  // namespace lu::read
