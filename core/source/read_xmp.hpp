// Marks read from the XMP packet in a photo's first bytes: the motion-photo mark and the
// burst identifiers. Plain byte searches over bytes in memory; nothing is parsed as XML,
// so a malformed packet cannot fail or slow the read.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <cstdint>

#include "core/store/scan_file_record.hpp"

namespace lu::read {

// The packet: from the first "<x:xmpmeta" to the first "</x:xmpmeta>" after it (or the
// end of the bytes); none for bytes shorter than 10 or without the opening tag.
std::optional<std::string_view> xmp_packet(std::span<const std::uint8_t> head);

// Sets embedded_payload to "motion_photo" when the packet marks a motion photo, and
// burst_id from a BurstUUID, then a BurstID attribute (each replacing what was there).
void apply_xmp(std::span<const std::uint8_t> head, scan::FileRecord& record);

}  // namespace lu::read
