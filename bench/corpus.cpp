/*
 * Builds synthetic JPEG photos in memory. make_jpeg draws noisy gradients, puts the TIFF bytes
 * from exif_block into an APP1 payload and passes both to encode_jpeg, which compresses them with
 * libjpeg. The caller's random generator carries over between calls, so a photo's noise depends on
 * what was drawn before it.
 */
#include "bench/corpus.hpp"

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

#include <cstdlib>
#include <vector>

namespace lu::bench {

std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le16(std::uint16_t v) { return {char(v), char(v >> 8)}; }
std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A little-endian TIFF block with Make, Model and DateTimeOriginal in its Exif IFD.
std::string exif_block(int i) {
  char date_text[32];
  std::snprintf(date_text, sizeof date_text, "%04d:%02d:%02d 12:%02d:%02d", 2000 + i % 20, 1 + i % 12, 1 + i % 28,
                i % 60, (i / 60) % 60);
  std::string make = "BenchCam", model = "Model " + std::to_string(i % 7), date = date_text;
  make.push_back('\0');
  model.push_back('\0');
  date.push_back('\0');
  // Offsets count from the start of the TIFF block: 8, then 8+2+36+4 = 50, then 50+2+12+4 = 68. An
  // entry added to either IFD must be added here too, or the later offsets point at the wrong
  // bytes.
  std::uint32_t ifd0 = 8, exif_ifd = ifd0 + 2 + 3 * 12 + 4, data = exif_ifd + 2 + 12 + 4;
  std::string t = std::string("II*\0", 4) + le32(ifd0);  // the literal alone would stop at its NUL
  t += le16(3);
  t += le16(0x010F) + le16(2) + le32(std::uint32_t(make.size())) + le32(data);
  t += le16(0x0110) + le16(2) + le32(std::uint32_t(model.size())) + le32(data + std::uint32_t(make.size()));
  t += le16(0x8769) + le16(4) + le32(1) + le32(exif_ifd);
  t += le32(0);
  // With a 9-byte make and an 8-byte model, NULs included, the date lands at 68+17 = 85, which
  // holds only while the strings are appended in this order.
  t += le16(1) + le16(0x9003) + le16(2) + le32(std::uint32_t(date.size())) +
       le32(data + std::uint32_t(make.size() + model.size()));
  t += le32(0);
  return t + make + model + date;
}

std::string encode_jpeg(const unsigned char* rgb, int w, int h, int quality, std::string_view app1) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // libjpeg accepts extra markers only between jpeg_start_compress and the first scanline.
  if (!app1.empty())
    jpeg_write_marker(&c, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(app1.data()), unsigned(app1.size()));
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = const_cast<JSAMPROW>(rgb + std::size_t{c.next_scanline} * std::size_t(w) * 3);
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // The buffer pointer and size are final only after jpeg_finish_compress; libjpeg leaves freeing
  // the buffer to the caller.
  std::string out(reinterpret_cast<char*>(mem), size);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

std::string make_jpeg(int w, int h, std::mt19937& rng, int i) {
  std::vector<unsigned char> px(std::size_t(w) * std::size_t(h) * 3);
  std::uniform_int_distribution<int> noise(0, 30);
  int shift = i * 7;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k)
        px[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3 + std::size_t(k)] =
            (unsigned char)((x + shift + y * (k + 1) + noise(rng)) & 255);
  // The six-byte Exif prefix stays outside exif_block because TIFF offsets start after it.
  std::string app1 = "Exif" + std::string(2, '\0') + exif_block(i);
  return encode_jpeg(px.data(), w, h, 85, app1);
}

}  // namespace lu::bench
