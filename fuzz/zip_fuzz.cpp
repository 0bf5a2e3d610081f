// The zip reader over arbitrary archive bytes: the central directory, member names,
// data offsets, and every member read to its end with its checks.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/source/zip_read.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = lu::zip::Archive::open(std::make_unique<lu::read::MemoryReader>(std::span(data, size)));
  if (!archive) return 0;
  std::vector<std::uint8_t> buf(1 << 16);
  for (std::size_t i = 0; i < archive->count() && i < 64; ++i) {
    (void)archive->data_offset(i);
    auto member = archive->open_member(i);
    if (!member) continue;
    for (int reads = 0; reads < 256; ++reads) {
      auto n = (*member)->read(buf);
      if (!n || *n == 0) break;
    }
  }
  return 0;
}
