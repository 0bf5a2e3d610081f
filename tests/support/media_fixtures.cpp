/*
 * Builds media files byte by byte in strings, so a test controls exactly which metadata they
 * carry. Integer helpers and box() make the pieces, TiffBuilder lays out an EXIF block, and the
 * container functions wrap that block around or into images encoded by the real libraries. Sizes
 * and offsets are computed from finished pieces, so inner parts are built before outer ones. Zip
 * archives go to disk through minizip, and the shell helpers let tests compare results with
 * outside tools.
 */
#include "support/media_fixtures.hpp"

#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <minizip/zip.h>
#include <png.h>
#include <webp/encode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace lu::test {

ByteString be16(std::uint16_t v) { return {char(v >> 8), char(v)}; }
ByteString be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
ByteString be64(std::uint64_t v) { return be32(std::uint32_t(v >> 32)) + be32(std::uint32_t(v)); }
ByteString le16(std::uint16_t v) { return {char(v), char(v >> 8)}; }
ByteString le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// The size field counts its own 8 header bytes: a 16-byte payload gives 24. `type` must be four
// characters, since it is copied without a check.
ByteString box(std::string_view type, std::string_view payload) {
  return be32(std::uint32_t(8 + payload.size())) + std::string(type) + std::string(payload);
}

// ---- TIFF ----

TiffBuilder& TiffBuilder::raw(Ifd ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                              std::string_view bytes) {
  // The bytes must already be in the block's byte order and agree with `count`; nothing here
  // converts or compares them.
  ifds_[ifd].push_back({tag, type, count, ByteString(bytes)});
  return *this;
}
TiffBuilder& TiffBuilder::ascii(Ifd ifd, std::uint16_t tag, std::string_view text) {
  ByteString b(text);
  b.push_back('\0');
  // The count includes the added NUL: "abc" is stored with count 4 and still fits inside its
  // entry.
  return raw(ifd, tag, 2, std::uint32_t(b.size()), b);
}
TiffBuilder& TiffBuilder::ascii_raw(Ifd ifd, std::uint16_t tag, std::string_view bytes) {
  return raw(ifd, tag, 2, std::uint32_t(bytes.size()), bytes);
}
TiffBuilder& TiffBuilder::shorts(Ifd ifd, std::uint16_t tag, std::vector<std::uint16_t> v) {
  ByteString b;
  for (auto x : v) b += u16(x);
  // TIFF counts values, not bytes: two shorts have count 2 and take 4 bytes.
  return raw(ifd, tag, 3, std::uint32_t(v.size()), b);
}
TiffBuilder& TiffBuilder::longs(Ifd ifd, std::uint16_t tag, std::vector<std::uint32_t> v) {
  ByteString b;
  for (auto x : v) b += u32(x);
  return raw(ifd, tag, 4, std::uint32_t(v.size()), b);
}
TiffBuilder& TiffBuilder::rationals(Ifd ifd, std::uint16_t tag,
                                    std::vector<std::pair<std::uint32_t, std::uint32_t>> v) {
  ByteString b;
  for (auto [n, d] : v) b += u32(n) + u32(d);
  return raw(ifd, tag, 5, std::uint32_t(v.size()), b);
}
TiffBuilder& TiffBuilder::undefined(Ifd ifd, std::uint16_t tag, std::string_view bytes) {
  return raw(ifd, tag, 7, std::uint32_t(bytes.size()), bytes);
}

ByteString TiffBuilder::build() const {
  // Works on copies, so the pointer entries added below don't pile up when build() is called
  // again.
  std::vector<Entry> ifd[3] = {ifds_[0], ifds_[1], ifds_[2]};
  auto size_of = [](const std::vector<Entry>& e) { return std::uint32_t(2 + 12 * e.size() + 4); };
  // The pointers go in before any size is computed, because each makes IFD0 12 bytes longer. Their
  // zero values are replaced once the offsets are known.
  if (!ifd[1].empty()) ifd[0].push_back({0x8769, 4, 1, u32(0)});
  if (!ifd[2].empty()) ifd[0].push_back({0x8825, 4, 1, u32(0)});
  // TIFF wants entries in ascending tag order. The stable sort keeps repeated tags in the order
  // they were added.
  for (auto& e : ifd) std::stable_sort(e.begin(), e.end(), [](auto& a, auto& b) { return a.tag < b.tag; });
  std::uint32_t off[3];
  off[0] = 8;
  // With one entry each in IFD0 and the EXIF IFD, IFD0 holds two entries with its pointer and
  // takes 2 + 24 + 4 = 30 bytes. The EXIF IFD then starts at 38, takes 18 bytes, and the value
  // data begins at 56.
  off[1] = off[0] + size_of(ifd[0]);
  off[2] = off[1] + (ifd[1].empty() ? 0 : size_of(ifd[1]));
  std::uint32_t data_at = off[2] + (ifd[2].empty() ? 0 : size_of(ifd[2]));
  for (auto& e : ifd[0]) {
    if (e.tag == 0x8769) e.data = u32(off[1]);
    if (e.tag == 0x8825) e.data = u32(off[2]);
  }
  // The explicit length keeps the NUL, which would otherwise end the literal early. The same holds
  // for the other literals with embedded NULs.
  ByteString head = big_ ? ByteString("MM\0*", 4) : ByteString("II*\0", 4);
  head += u32(8);
  ByteString data;
  for (int i = 0; i < 3; ++i) {
    // An empty EXIF or GPS IFD has no pointer and no reserved space, so it must be skipped. IFD0
    // is written even when it has no entries.
    if (i > 0 && ifd[i].empty()) continue;
    head += u16(std::uint16_t(ifd[i].size()));
    for (const auto& e : ifd[i]) {
      head += u16(e.tag) + u16(e.type) + u32(e.count);
      // Values of up to 4 bytes sit in the entry itself, left-justified and zero-filled in either
      // byte order. Longer ones go to the data area and the entry holds their offset.
      if (e.data.size() <= 4) {
        ByteString v = e.data;
        v.resize(4, '\0');
        head += v;
      } else {
        head += u32(std::uint32_t(data_at + data.size()));
        data += e.data;
        // Keeps the next value on an even offset, as TIFF asks; the padding is not part of the
        // entry's count.
        if (data.size() % 2) data.push_back('\0');
      }
    }
    // A next-IFD offset of zero ends the chain; the EXIF and GPS IFDs are reached by pointer only.
    head += u32(0);
  }
  return head + data;
}

// ---- containers ----

ByteString make_jpeg(int w, int h) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long mem_size = 0;
  // libjpeg allocates the output buffer and may replace it as it grows, so `mem` and `mem_size`
  // are final only after jpeg_finish_compress.
  jpeg_mem_dest(&c, &mem, &mem_size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(w));
  while (c.next_scanline < c.image_height) {
    // For w = 16 the levels run 0, 17, 34 up to 255. The max() avoids a division by zero for a
    // one-pixel row.
    for (int x = 0; x < w; ++x) row[std::size_t(x)] = static_cast<unsigned char>((x * 255) / std::max(1, w - 1));
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  ByteString out(reinterpret_cast<char*>(mem), mem_size);
  jpeg_destroy_compress(&c);
  // Destroying the compressor doesn't release the memory destination's buffer; that is left to the
  // caller, after the copy into `out`.
  free(mem);
  return out;
}

ByteString jpeg_with_exif(const ByteString& jpeg, const ByteString& tiff) {
  ByteString payload = ByteString("Exif\0\0", 6) + tiff;
  // The segment length counts its own two bytes but not the marker: a 26-byte TIFF block gives 6 +
  // 26 + 2 = 34. The field has 16 bits, so `tiff` can be at most 65527 bytes.
  ByteString seg = "\xFF\xE1" + be16(std::uint16_t(payload.size() + 2)) + payload;
  return jpeg.substr(0, 2) + seg + jpeg.substr(2);
}

namespace {
ByteString png_chunk(std::string_view type, std::string_view data) {
  ByteString td = std::string(type) + std::string(data);
  // A PNG chunk's CRC covers the type and data but not the length, hence the joined `td`.
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(td.data()), uInt(td.size()));
  return be32(std::uint32_t(data.size())) + td + be32(std::uint32_t(crc));
}
}  // namespace

ByteString make_png(const std::optional<ByteString>& exif_tiff) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = 8;
  img.height = 8;
  img.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> px(64, 128);
  png_alloc_size_t size = 0;
  // With no buffer, this call only reports the size needed; the second call does the writing.
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  ByteString out(size, '\0');
  if (!png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr))
    throw std::runtime_error("png encode failed");
  out.resize(size);
  // Offset 33 is the 8-byte signature plus IHDR's 25 bytes: length 4, type 4, data 13 and CRC 4.
  if (exif_tiff) out.insert(33, png_chunk("eXIf", *exif_tiff));  // after the signature and IHDR
  return out;
}

ByteString make_webp(const std::optional<ByteString>& exif_tiff) {
  std::vector<std::uint8_t> px(8 * 8 * 4, 200);
  std::uint8_t* enc = nullptr;
  // The stride of 32 is 8 pixels of 4 bytes.
  std::size_t n = WebPEncodeLosslessRGBA(px.data(), 8, 8, 32, &enc);
  ByteString simple(reinterpret_cast<char*>(enc), n);
  WebPFree(enc);
  ByteString vp8x_payload;
  // Bit 0x08 of the VP8X flags announces an EXIF chunk, so it must agree with the chunk appended
  // below.
  vp8x_payload.push_back(exif_tiff ? char(0x08) : char(0));
  vp8x_payload += ByteString(3, '\0');
  vp8x_payload += ByteString("\x07\0\0", 3) + ByteString("\x07\0\0", 3);  // canvas 8 x 8
  // Dropping 12 bytes removes the simple file's own "RIFF", size and "WEBP", leaving its image
  // chunk. The canvas sides above are stored minus one, hence 7 for 8.
  ByteString body = "WEBP" + ByteString("VP8X") + le32(10) + vp8x_payload + simple.substr(12);
  if (exif_tiff) {
    body += "EXIF" + le32(std::uint32_t(exif_tiff->size())) + *exif_tiff;
    // RIFF chunks are padded to even length. The pad byte is left out of the EXIF size but counted
    // in the RIFF size.
    if (exif_tiff->size() % 2) body.push_back('\0');
  }
  return "RIFF" + le32(std::uint32_t(body.size())) + body;
}

ByteString make_heif_with_exif(const ByteString& tiff) {
  ByteString ftyp = box("ftyp", ByteString("heic") + be32(0) + "mif1heic");
  ByteString hdlr = box("hdlr", be32(0) + be32(0) + "pict" + ByteString(12, '\0') + ByteString(1, '\0'));
  ByteString infe = box("infe", ByteString("\x02\0\0\0", 4) + be16(1) + be16(0) + "Exif" + ByteString(1, '\0'));
  ByteString iinf = box("iinf", be32(0) + be16(1) + infe);
  // The leading 6 is the distance from the end of this field to the TIFF header, skipping
  // "Exif\0\0".
  ByteString item = be32(6) + ByteString("Exif\0\0", 6) + tiff;
  auto iloc_with = [&](std::uint32_t offset) {
    // 0x44 declares 4-byte offsets and lengths. The single extent covers the whole item, including
    // its leading offset field.
    return box("iloc", be32(0) + "\x44" + ByteString(1, '\0') + be16(1) + be16(1) + be16(0) + be16(1) +
                           be32(offset) + be32(std::uint32_t(item.size())));
  };
  // The item's file offset depends on the size of meta, which contains that offset. A first build
  // with 0 gives the size, and the fixed-width field keeps it unchanged in the second. Here ftyp
  // is 24 bytes and meta 110, so with mdat's 8-byte header the item starts at 142.
  ByteString meta0 = box("meta", be32(0) + hdlr + iinf + iloc_with(0));
  std::uint32_t item_at = std::uint32_t(ftyp.size() + meta0.size() + 8);
  ByteString meta = box("meta", be32(0) + hdlr + iinf + iloc_with(item_at));
  return ftyp + meta + box("mdat", item);
}

void make_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members, bool zip64) {
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!zf) throw std::runtime_error("zipOpen64 failed");
  for (const auto& m : members) {
    zip_fileinfo zi{};
    int method = m.compress ? Z_DEFLATED : 0;
    // Bit 11 of the zip flags marks the member name as UTF-8; the name's bytes are passed on as
    // given either way.
    uLong flags = m.utf8_flag ? (1u << 11) : 0;
    // Negative window bits make zlib write raw deflate data without its own header, as the zip
    // format needs.
    if (zipOpenNewFileInZip4_64(zf, m.name.c_str(), &zi, nullptr, 0, nullptr, 0, nullptr, method,
                                m.compress ? 6 : 0, 0, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, nullptr, 0, 0, flags,
                                zip64 ? 1 : 0) != ZIP_OK)
      throw std::runtime_error("zipOpenNewFileInZip failed");
    // An empty member skips the write but still gets its entry in the archive.
    if (!m.data.empty() && zipWriteInFileInZip(zf, m.data.data(), unsigned(m.data.size())) != ZIP_OK)
      throw std::runtime_error("zipWriteInFileInZip failed");
    zipCloseFileInZip(zf);
  }
  // Closing writes the central directory, without which the file is not a readable zip.
  zipClose(zf, nullptr);
}

std::optional<std::string> run_output(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  // Reading to the end comes first, so the command can't block on a full pipe while pclose waits
  // for it.
  int rc = pclose(p);
  if (rc != 0) return std::nullopt;
  return out;
}

std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // A single quote can't be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::string b3sum_of(const std::filesystem::path& p) {
  auto out = run_output("b3sum --no-names " + shell_quote(p.string()));
  // A failed run gives an empty string, not an exception.
  if (!out) return {};
  return out->substr(0, out->find_first_of(" \n"));
}

}  // namespace lu::test

namespace lu::test {
ByteString moov_payload(std::optional<std::uint32_t> mvhd_time,
                        const std::vector<std::pair<std::string, std::string>>& keys) {
  ByteString out;
  // The time serves as both creation and modification time. The 88 zero bytes fill the version 0
  // body to its 100 bytes, so the timescale and duration are zero too.
  if (mvhd_time) out += box("mvhd", ByteString(4, '\0') + be32(*mvhd_time) + be32(*mvhd_time) + ByteString(88, '\0'));
  if (!keys.empty()) {
    ByteString hdlr = box("hdlr", ByteString(8, '\0') + "mdta" + ByteString(13, '\0'));
    ByteString key_entries, items;
    std::uint32_t i = 1;
    for (const auto& [k, v] : keys) {
      key_entries += be32(std::uint32_t(8 + k.size())) + "mdta" + k;
      ByteString data = box("data", be32(1) + be32(0) + v);
      // Each item's type field holds the 1-based position of its key in the keys box, so both
      // lists must grow together. A 3-byte value makes a 19-byte data box and a 27-byte item.
      items += be32(std::uint32_t(8 + data.size())) + be32(i++) + data;
    }
    ByteString keys_box = box("keys", be32(0) + be32(std::uint32_t(keys.size())) + key_entries);
    // This meta box starts directly with its children, without the version and flags word that the
    // HEIF one has.
    out += box("meta", hdlr + keys_box + box("ilst", items));
  }
  return out;
}
}  // namespace lu::test
