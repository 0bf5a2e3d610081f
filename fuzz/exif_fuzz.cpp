// The EXIF reader over any container bytes: finding the block, the IFD walk, and turning
// values into record fields.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/source/read_exif.hpp"
#include "core/source/read_light.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  lu::scan::FileRecord record;
  if (auto exif = lu::read::parse_exif(bytes)) lu::read::apply_exif(*exif, record);
  if (auto tiff = lu::read::parse_tiff(bytes)) lu::read::apply_exif(*tiff, record);
  (void)lu::read::is_light_eligible(bytes, lu::read::MediaKind::photo);
  return 0;
}
