// Pieces of the benchmark corpora: small JPEG photos with an EXIF block whose camera and
// date vary with the photo's number, so the corpora look like a person's collection.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace lu::bench {

std::string be32(std::uint32_t v);
std::string le16(std::uint16_t v);
std::string le32(std::uint32_t v);
// A little-endian TIFF block with Make, Model and DateTimeOriginal in its Exif IFD.
std::string exif_block(int i);
// JPEG bytes of w x h RGB pixels (rows packed), with an optional APP1 segment.
std::string encode_jpeg(const unsigned char* rgb, int w, int h, int quality, std::string_view app1 = {});
// A w x h JPEG (quality 85) carrying exif_block(i), with noisy gradients that differ per i.
std::string make_jpeg(int w, int h, std::mt19937& rng, int i);

}  // namespace lu::bench
