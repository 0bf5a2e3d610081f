// ISO base media boxes (QuickTime, MP4, HEIF): splitting bytes into boxes, finding the
// top-level "moov" box, and reading the QuickTime keys of a movie (creation date and
// offset, make, model, Live Photo content identifier). Works on bytes in memory or a
// seekable reader; every size is 64-bit and checked, and walks are bounded in box count.
// Never reads outside the bytes and never allocates more than a checked payload size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/store/scan_file_record.hpp"
#include "core/source/read_source.hpp"

namespace lu::read {

struct Box {
  std::array<char, 4> type{};
  std::span<const std::uint8_t> payload;
  bool is(std::string_view t) const { return t.size() == 4 && std::string_view(type.data(), 4) == t; }
};

// The boxes of `bytes`, in order, from offset 0 while at least 8 bytes remain. Size 0
// runs to the end of the bytes; size 1 takes a 64-bit size from the next 8 bytes. A
// size smaller than its header, or a box that runs past the end, ends the list.
std::vector<Box> child_boxes(std::span<const std::uint8_t> bytes);

// Reads the "moov" payload's QuickTime keys into the record: qt_date (UTC) from "mvhd"
// or the creation-date key, qt_tz_min, make and model when the record has none, and
// live_photo_id (replacing). Malformed parts are skipped.
void quicktime_keys(std::span<const std::uint8_t> moov, scan::FileRecord& record);

// Largest "moov" payload read or accepted (64 MiB) and the box-walk limit.
inline constexpr std::uint64_t kMoovLimit = 64ull << 20;
inline constexpr int kMaxTopBoxes = 4096;

// The outcome of a search for the top-level "moov" box.
struct MoovSearch {
  enum class Status { found, none, too_large } status = Status::none;
  Bytes payload;              // when found
  std::uint64_t bytes_read = 0;  // bytes taken from the reader (headers and payload)
};

// Walks the top-level boxes of the file that starts at `offset` in `reader` and is
// `size` bytes long; header bytes inside `head` (the file's first bytes) are taken from
// there, others are read by seeking. Read errors pass to the caller.
Result<MoovSearch> find_moov(SeekReader& reader, std::uint64_t offset, std::uint64_t size,
                             std::span<const std::uint8_t> head);

// The "moov" payload of a fully read file whose bytes are `head` (from offset 0) and
// `tail` (from tail_offset), `size` bytes in all: the top-level boxes are walked over the
// bytes in memory, and the payload must lie whole in the head or whole in the tail.
std::optional<std::span<const std::uint8_t>> moov_in_memory(std::span<const std::uint8_t> head,
                                                             std::span<const std::uint8_t> tail,
                                                             std::uint64_t tail_offset, std::uint64_t size);

}  // namespace lu::read
