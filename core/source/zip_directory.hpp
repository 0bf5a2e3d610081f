// The zip format's own records, read straight from the archive file: the end records
// (classic and ZIP64), the central directory, and each member's local header. Every size
// and offset that the classic fields cannot hold (0xFFFFFFFF) is taken from the member's
// ZIP64 extra field, in the central directory and in the local header alike, so members
// of any size and at any offset are listed and found. Assumes a single-disk archive.
// Never trusts a field: every offset and length is checked against the file before use.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/source/read_source.hpp"

namespace lu::zip {

// One member as the central directory records it.
struct DirectoryEntry {
  std::string name_bytes;
  std::uint16_t flags = 0;         // general purpose flags (bit 0 encrypted, bit 11 UTF-8 name)
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;
  std::uint64_t local_header = 0;  // offset of its local header in the file
};

// The 64-bit values of a ZIP64 extra field (header id 1) found in `extra`, for the
// classic fields that hold 0xFFFFFFFF, in the format's order: size, compressed size,
// local header offset. A value the field does not carry keeps what it was.
void apply_zip64_extra(std::span<const std::uint8_t> extra, std::uint64_t& size, std::uint64_t& compressed_size,
                       std::uint64_t* local_header);

// Reads the end records and the whole central directory. Fails with "invalid zip
// archive" (kind other) when the records are missing, inconsistent or point outside
// the file, and with the read error when the file cannot be read.
Result<std::vector<DirectoryEntry>> read_directory(read::SeekReader& file);

// Offset of the member's data: checks its local header (signature, method, and the CRC
// and sizes when the header carries them, ZIP64 included) and steps over its name and
// extra field. Fails with "invalid zip archive" when the header does not match.
Result<std::uint64_t> data_offset(read::SeekReader& file, const DirectoryEntry& entry);

}  // namespace lu::zip
