// The Takeout JSON reader: strict JSON with its nesting limit, and the sidecar fields.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/source/sidestore_takeout.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lu::scan::FileRecord record;
  record.rel_path = "Takeout/Google Photos/Album/metadata.json";
  lu::sidestore::read_takeout_json(std::span<const std::uint8_t>(data, size), record);
  return 0;
}
