// The JPEG marker walk, the embedded-payload list and the XMP marks.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/image/read_jpeg_markers.hpp"
#include "core/source/read_xmp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  lu::scan::FileRecord record;
  lu::read::apply_xmp(bytes, record);
  lu::read::JpegEnd end = lu::read::jpeg_end(bytes);
  if (end.found && end.offset + 2 > size) __builtin_trap();
  (void)lu::read::embedded_payload(record.embedded_payload, end, bytes);
  return 0;
}
