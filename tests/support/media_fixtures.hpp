// Small media fixtures made by the tests: ISO boxes, TIFF/EXIF blocks, JPEG/PNG/WebP/HEIF
// containers around them, zip archives through minizip, and a helper that runs a
// command-line tool (b3sum, exiftool) and returns what it printed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lu::test {

using ByteString = std::string;  // bytes in a std::string, easy to concatenate

ByteString be16(std::uint16_t v);
ByteString be32(std::uint32_t v);
ByteString be64(std::uint64_t v);
ByteString le16(std::uint16_t v);
ByteString le32(std::uint32_t v);

// An ISO box: 32-bit size, type, payload.
ByteString box(std::string_view type, std::string_view payload);

// A TIFF block built entry by entry. Values are given as raw bytes in the block's byte
// order helpers below; offsets are laid out when built.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool big_endian = false) : big_(big_endian) {}
  enum Ifd { ifd0, exif, gps };
  TiffBuilder& ascii(Ifd ifd, std::uint16_t tag, std::string_view text);  // NUL added
  TiffBuilder& ascii_raw(Ifd ifd, std::uint16_t tag, std::string_view bytes);  // as given
  TiffBuilder& shorts(Ifd ifd, std::uint16_t tag, std::vector<std::uint16_t> v);
  TiffBuilder& longs(Ifd ifd, std::uint16_t tag, std::vector<std::uint32_t> v);
  TiffBuilder& rationals(Ifd ifd, std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v);
  TiffBuilder& undefined(Ifd ifd, std::uint16_t tag, std::string_view bytes);
  TiffBuilder& raw(Ifd ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count, std::string_view bytes);
  ByteString build() const;

 private:
  struct Entry { std::uint16_t tag, type; std::uint32_t count; ByteString data; };
  ByteString u16(std::uint16_t v) const { return big_ ? be16(v) : le16(v); }
  ByteString u32(std::uint32_t v) const { return big_ ? be32(v) : le32(v); }
  bool big_;
  std::vector<Entry> ifds_[3];
};

// A small real JPEG (libjpeg), w x h, gray gradient.
ByteString make_jpeg(int w = 16, int h = 16);
// The JPEG with an APP1 "Exif" segment holding `tiff` right after its SOI.
ByteString jpeg_with_exif(const ByteString& jpeg, const ByteString& tiff);
// A small real PNG (libpng), optionally with an eXIf chunk before its image data.
ByteString make_png(const std::optional<ByteString>& exif_tiff);
// A small real lossless WebP (libwebp) in the extended form, optionally with an EXIF chunk.
ByteString make_webp(const std::optional<ByteString>& exif_tiff);
// A minimal HEIF box structure: ftyp "heic", meta with hdlr, iinf/infe "Exif", iloc
// pointing at the Exif item in an mdat box.
ByteString make_heif_with_exif(const ByteString& tiff);

struct ZipMember {
  std::string name;
  ByteString data;
  bool compress = true;
  bool utf8_flag = false;
};
// Writes a zip through minizip; zip64 forces ZIP64 extra fields.
void make_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members, bool zip64 = false);

// Runs a shell command; its standard output, or none when it failed to run or exited
// non-zero.
std::optional<std::string> run_output(const std::string& command);
// Single-quoted for a shell.
std::string shell_quote(std::string_view s);
// b3sum's digest of a file (first word of its line).
std::string b3sum_of(const std::filesystem::path& p);

}  // namespace lu::test

namespace lu::test {
// A "moov" payload: an optional "mvhd" (version 0, creation time in seconds since 1904)
// and a "meta" box with QuickTime keys and their UTF-8 values.
ByteString moov_payload(std::optional<std::uint32_t> mvhd_time,
                        const std::vector<std::pair<std::string, std::string>>& keys);
}  // namespace lu::test
