// Google Takeout JSON sidecars: turns the bytes of a Takeout JSON file into the
// TakeoutSidecar of its own FileRecord (title, taken time, place, description, album
// title) and gives the JSON file its ledger outcome. Strict JSON with a nesting limit of
// 128 enforced inside the parser, so hostile input cannot exhaust the stack. Never logs
// the JSON's text and never fails the scan.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/store/scan_file_record.hpp"

namespace lu::sidestore {

// The deepest nesting of arrays and objects accepted.
inline constexpr int kMaxJsonDepth = 128;

// Sets the record's ledger entry (skipped_non_media with its reason) and, when the bytes
// are one JSON object followed only by white space, its TakeoutSidecar (replacing one
// that was there). The path used for the album folder and JSON name is the record's
// zip entry when not empty, else its rel_path.
void read_takeout_json(std::span<const std::uint8_t> bytes, scan::FileRecord& record);

// A "photoTakenTime" timestamp text: trimmed of white space, then an optional sign and
// ASCII digits that fit a signed 64-bit integer; else none.
std::optional<std::int64_t> parse_timestamp_text(std::string_view text);

}  // namespace lu::sidestore
