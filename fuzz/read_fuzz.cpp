// The whole per-file reader on one file's bytes, as a photo and as a video.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/source/read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lu::budget::Budget budget(64u << 20);
  lu::read::MemoryReader reader(std::span(data, size));
  auto bytes = lu::read::read_and_hash(reader, {}, size);
  if (!bytes) return 0;
  for (const char* kind : {"photo", "video"}) {
    lu::scan::FileRecord record;
    lu::read::read_file(*bytes, "heic", kind, budget, record);
  }
  return 0;
}
