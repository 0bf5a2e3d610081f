// Our JPEG segment walker, the head facts with the TIFF reader behind them, and the head
// rewrite with its media check: any input answers an error or a result, never a read
// outside the bytes, and a rewrite that succeeds keeps the scan data and every
// non-metadata segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "core/repair/jpeg.hpp"
#include "core/repair/jpeg_rewrite.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  (void)lu::jpeg::walk_segments(bytes);
  (void)lu::jpeg::read_head_facts(bytes);
  // The same bytes as an EXIF block after its prefix.
  if (auto block = lu::jpeg::parse_tiff_header(bytes)) {
    for (std::uint16_t tag : {270, 34665, 34853, 36867})
      (void)lu::jpeg::read_ascii_tag(*block, lu::jpeg::ifd0_offset(*block), tag);
    if (auto e = lu::jpeg::sub_ifd_offset(*block, lu::jpeg::kExifIfdPointer))
      (void)lu::jpeg::read_tag_value(*block, *e, 36867);
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    lu::enrich::ExifValues v;
    v.date_time_original = "2019:07:14 15:02:11";
    v.gps = lu::enrich::GpsPoint{52.3798, 4.8997, 1.0};
    (void)lu::jpeg::apply_tiff_tags(copy, block->big_endian, lu::jpeg::build_entries(v, block->big_endian));
  }
  lu::enrich::ExifValues v;
  v.date_time_original = "2019:07:14 15:02:11";
  v.offset_time_original = "+02:00";
  v.image_description = "caption";
  v.gps = lu::enrich::GpsPoint{-33.8568, 151.2153, -12.5};
  v.xmp_packet = "<x:xmpmeta/>";
  if (auto out = lu::jpeg::rewrite_head(bytes, v)) {
    if (!lu::jpeg::check_media_unchanged(bytes, out->bytes)) std::abort();
  }
  return 0;
}
