// The side-store pass: the second half of the scan's work on each file, done while its
// bytes are held in memory. Fills the record's metadata, gives decodable photos their
// pixel digest record, hands complete photos and videos to read-once staging, keeps the
// bytes of photos with a look-alike partner in the side store, reads Takeout JSON
// sidecars, and sends the finished record on. Runs on the scan's pool, many items at once.
// Never opens a source and never fails a file: every record reaches the record writer.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/source/read_source.hpp"
#include "core/scan/scan_pool.hpp"
#include "core/scan/scan_types.hpp"

namespace lu::sidestore {

// The largest decode memory estimate accepted for a pixel digest (256 MiB).
inline constexpr std::uint64_t kDecodeLimit = 268'435'456;

// "jpg", "jpe", "jpeg", "png", "tif", "tiff", "gif", "bmp", "webp", compared exactly.
bool is_decodable_ext(std::string_view ext);

// Whether the read kept the whole file: no tail and a head of exactly its size (a light
// read never does).
bool complete_in_memory(const read::SourceBytes& bytes);

// Handles one item: takes it off the waiting count, reads its metadata, computes the pixel
// digest when wanted, offers it to staging, considers it for the side store, reads a
// Takeout JSON sidecar, gives back its reservation and sends the record. The pixel digest
// is wanted in the automatic mode only while fewer items than the limit still wait.
void process_file(scan::SideItem item, scan::PassContext& ctx);

}  // namespace lu::sidestore
