// The QuickTime box walks: top-level moov search (in memory and through a reader), child
// boxes and the keys of a moov payload.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/source/read_quicktime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  lu::scan::FileRecord record;
  lu::read::quicktime_keys(bytes, record);
  // The same bytes as a file kept as head and tail with a gap between them.
  std::size_t head = size / 3, tail_at = size - size / 3;
  (void)lu::read::moov_in_memory(bytes.first(head), bytes.subspan(tail_at), tail_at, size);
  if (auto moov = lu::read::moov_in_memory(bytes, {}, size, size)) lu::read::quicktime_keys(*moov, record);
  lu::read::MemoryReader reader(bytes);
  (void)lu::read::find_moov(reader, 0, size, bytes.first(head));
  return 0;
}
