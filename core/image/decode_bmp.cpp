// BMP, read by us: OS/2 core and Windows headers up to V5, 1/4/8-bit palettes (plain,
// RLE8, RLE4), 16/24/32-bit pixels with default or explicit channel masks, bottom-up or
// top-down rows, and a V5 embedded ICC profile. Every offset is checked against the
// file; an RLE stream that ends early leaves the rest black.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "core/image/decode_formats.hpp"

namespace lu::decode::detail {

namespace {

// parse relies on the order of these values when it refuses anything above kRle4 for the 64-byte
// header.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;
constexpr std::uint32_t kEmbeddedProfile = 0x4D424544;  // 'MBED'

// Neither reader checks bounds; callers make sure that the bytes exist first.
std::uint32_t u16(ByteSpan b, std::size_t at) { return b[at] | b[at + 1] << 8; }
std::uint32_t u32(ByteSpan b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

struct Bmp {
  // Counted from the start of the file, and not checked by parse.
  std::uint64_t data_offset = 0;
  std::uint32_t width = 0, height = 0;
  bool top_down = false;
  unsigned bpp = 0;
  std::uint32_t compression = kRgb;
  // A zero mask means that the channel is absent; a nonzero alpha mask selects rgba8 output.
  std::array<std::uint32_t, 4> masks{};  // R, G, B, A
  std::vector<std::array<std::uint8_t, 3>> palette;  // R, G, B
  std::optional<std::pair<std::uint64_t, std::uint64_t>> icc;  // offset, size
  ColorType color = ColorType::rgb8;
};

// Fills the channel masks and needs bpp and compression set beforehand. Without a bitfield
// compression it uses 5-5-5 for 16 bits and 8-8-8 for 32 bits, with no alpha, even when a longer
// header carries masks.
Status read_masks(ByteSpan b, std::size_t hs, Bmp& m, std::size_t& palette_at) {
  if (m.compression != kBitfields && m.compression != kAlphaBitfields) {
    if (m.bpp == 16) m.masks = {0x7C00, 0x03E0, 0x001F, 0};
    if (m.bpp == 32) m.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    return {};
  }
  if (m.bpp != 16 && m.bpp != 32) return fail(corrupt("BMP", "channel masks need 16 or 32 bits"));
  // Masks start at byte 54 in both layouts: right after a 40-byte header, or at the same place
  // inside a longer one.
  std::size_t at = 14 + 40;
  std::size_t count = m.compression == kAlphaBitfields ? 4 : 3;
  // A header of 52 bytes has room for three masks and one of 56 or more for four, so here its size
  // decides and not the compression value.
  if (hs >= 52) count = hs >= 56 ? 4 : 3;  // inside the header
  else palette_at += count * 4;             // after the header
  if (b.size() < at + count * 4) return fail(corrupt("BMP", "file is truncated"));
  for (std::size_t i = 0; i < count; ++i) m.masks[i] = u32(b, at + 4 * i);
  return {};
}

// Stops at 256 entries or at the last whole entry in the file. A short palette is no error,
// because put_index skips indexes beyond it.
void read_palette(ByteSpan b, std::size_t at, std::size_t count, std::size_t entry, Bmp& m) {
  count = std::min<std::size_t>(count, 256);
  for (std::size_t i = 0; i < count && at + entry * (i + 1) <= b.size(); ++i) {
    const std::size_t p = at + entry * i;
    // The file stores blue first, so the bytes are reversed into R, G, B.
    m.palette.push_back({b[p + 2], b[p + 1], b[p]});
  }
}

// Validates the header and settles layout and colour, but not whether the pixel data is present.
// The first test asks for 26 bytes, which is the 14-byte file header plus the smallest, 12-byte,
// info header.
Result<Bmp> parse(ByteSpan b) {
  if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return fail(corrupt("BMP", "bad header"));
  Bmp m;
  m.data_offset = u32(b, 10);
  const std::size_t hs = u32(b, 14);
  // Signed and 64-bit, because Windows headers mark top-down rows with a negative height that is
  // negated below.
  std::int64_t w = 0, h = 0;
  std::size_t clr_used = 0, entry = 4;
  if (hs == 12) {
    w = u16(b, 18), h = u16(b, 20), m.bpp = u16(b, 24), entry = 3;
  } else if (hs == 40 || hs == 52 || hs == 56 || hs == 64 || hs == 108 || hs == 124) {
    if (b.size() < 14 + hs) return fail(corrupt("BMP", "file is truncated"));
    w = static_cast<std::int32_t>(u32(b, 18));
    h = static_cast<std::int32_t>(u32(b, 22));
    m.bpp = u16(b, 28);
    m.compression = u32(b, 30);
    clr_used = u32(b, 46);
    // The profile offset counts from the info header, so 14 is added to make it a file offset. Its
    // range is checked only when the profile is copied.
    if (hs == 124 && u32(b, 14 + 56) == kEmbeddedProfile) m.icc = {{14 + std::uint64_t{u32(b, 14 + 112)}, u32(b, 14 + 116)}};
  } else {
    return fail(corrupt("BMP", "unknown header version"));
  }
  if (w <= 0 || h == 0 || h == INT32_MIN) return fail(corrupt("BMP", "bad size"));
  m.width = static_cast<std::uint32_t>(w);
  m.top_down = h < 0;
  m.height = static_cast<std::uint32_t>(h < 0 ? -h : h);
  // Bitfield compressions pass at any depth here; read_masks then narrows them to 16 or 32 bits.
  const bool ok = (m.compression == kRgb && (m.bpp == 1 || m.bpp == 4 || m.bpp == 8 || m.bpp == 16 || m.bpp == 24 || m.bpp == 32)) ||
                  (m.compression == kRle8 && m.bpp == 8) || (m.compression == kRle4 && m.bpp == 4) ||
                  (m.compression == kBitfields || m.compression == kAlphaBitfields);
  if (!ok || (hs == 64 && m.compression > kRle4)) return fail(corrupt("BMP", "unsupported compression or depth"));
  if (m.top_down && (m.compression == kRle8 || m.compression == kRle4)) return fail(corrupt("BMP", "top-down RLE"));
  std::size_t palette_at = 14 + hs;
  if (auto r = read_masks(b, hs, m, palette_at); !r) return fail(r.error());
  // A colour count of zero means the full palette for the depth, such as 16 entries at 4 bits.
  if (m.bpp <= 8) read_palette(b, palette_at, clr_used ? clr_used : std::size_t{1} << m.bpp, entry, m);
  m.color = m.masks[3] != 0 ? ColorType::rgba8 : ColorType::rgb8;
  return m;
}

// One channel of a masked pixel, scaled to 8 bits.
std::uint8_t channel(std::uint32_t v, std::uint32_t mask) {
  // Leaves early because a zero mask would make max 0 and the division below would fail.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  // The largest value is taken from the number of set bits: mask 0x03E0 has five, so max is 31. A
  // value of 16 becomes (16 * 255 + 15) / 31 = 132. The clamp below matters for masks with gaps,
  // whose shifted value can exceed max.
  const std::uint64_t max = (std::uint64_t{1} << std::popcount(mask >> shift)) - 1;
  const std::uint64_t val = std::min<std::uint64_t>((v & mask) >> shift, max);
  return static_cast<std::uint8_t>((val * 255 + max / 2) / max);
}

// Writes pixels addressed by file row and holds references to the header and the picture, so both
// must outlive it.
struct Painter {
  const Bmp& m;
  Image& out;
  void put(std::size_t x, std::uint32_t file_row, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // RLE moves and runs can leave the picture; such pixels are dropped here instead of written
    // outside the buffer.
    if (x >= out.width || file_row >= out.height) return;
    // In a bottom-up file of 10 rows, file row 0 is picture row 9.
    const std::uint32_t y = m.top_down ? file_row : out.height - 1 - file_row;
    std::uint8_t* d = out.data.data() + std::size_t{y} * out.row_bytes() + x * bytes_per_pixel(out.color);
    d[0] = r, d[1] = g, d[2] = b;
    if (out.color == ColorType::rgba8) d[3] = a;
  }
  void put_index(std::size_t x, std::uint32_t row, unsigned index) {
    // An index without a palette entry leaves the pixel black.
    if (index < m.palette.size()) put(x, row, m.palette[index][0], m.palette[index][1], m.palette[index][2], 255);
  }
};

// Rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, 9 bytes, stored as 12.
std::uint64_t stride_of(const Bmp& m) { return (std::uint64_t{m.width} * m.bpp + 31) / 32 * 4; }

// Uncompressed pixels have a known size: a file too short for them is refused before
// any pixel memory is taken (a hostile header cannot make us allocate for nothing).
Status check_plain_size(ByteSpan b, const Bmp& m) {
  // The last row counts without its padding, so a file that leaves that padding out is still
  // accepted.
  const std::uint64_t last = (std::uint64_t{m.width} * m.bpp + 7) / 8;
  // The offset is tested first so that the subtraction cannot wrap. With sides below 2^31 and at
  // most 32 bits per pixel, the left side also fits in 64 bits.
  if (m.data_offset > b.size() || stride_of(m) * (m.height - 1) + last > b.size() - m.data_offset)
    return fail(corrupt("BMP", "file is truncated"));
  return {};
}

// Reads without bounds checks and relies on check_plain_size having passed.
void read_plain(ByteSpan b, const Bmp& m, Painter& p) {
  const std::uint64_t stride = stride_of(m);
  for (std::uint32_t row = 0; row < m.height; ++row) {
    const std::uint8_t* s = b.data() + m.data_offset + stride * row;
    for (std::size_t x = 0; x < m.width; ++x) {
      if (m.bpp <= 8) {
        const std::uint64_t bit = std::uint64_t{x} * m.bpp;
        // The leftmost pixel sits in the high bits: at 4 bits, x = 0 shifts by 4 and x = 1 by 0.
        p.put_index(x, row, (s[bit / 8] >> (8 - m.bpp - bit % 8)) & ((1u << m.bpp) - 1));
      } else if (m.bpp == 24) {
        p.put(x, row, s[3 * x + 2], s[3 * x + 1], s[3 * x], 255);
      } else {
        const std::uint32_t v = m.bpp == 16 ? (s[2 * x] | s[2 * x + 1] << 8) : u32({s + 4 * x, 4}, 0);
        p.put(x, row, channel(v, m.masks[0]), channel(v, m.masks[1]), channel(v, m.masks[2]),
              m.masks[3] ? channel(v, m.masks[3]) : 255);
      }
    }
  }
}

// Run-length streams: pairs (count, value), escapes 0/0 end of row, 0/1 end of picture,
// 0/2 move, 0/n a literal run padded to an even length.
void read_rle(ByteSpan b, const Bmp& m, Painter& p) {
  const bool four = m.compression == kRle4;
  std::uint64_t at = m.data_offset;
  std::uint32_t x = 0, row = 0;
  // RLE4 packs two indexes in a byte, high half first, so count 3 with value 0x12 paints 1, 2, 1.
  auto nibble = [&](unsigned v, unsigned i) { return four ? (i % 2 == 0 ? v >> 4 : v & 15) : v; };
  while (at + 2 <= b.size() && row < m.height) {
    const unsigned n = b[at], c = b[at + 1];
    at += 2;
    if (n > 0) {
      // A run is cut at the right edge and does not wrap; the next row starts only through an
      // escape.
      for (unsigned i = 0; i < n && x < m.width; ++i, ++x) p.put_index(x, row, nibble(c, i));
    } else if (c == 0) {
      x = 0, ++row;
    } else if (c == 1) {
      return;
    } else if (c == 2) {
      if (at + 2 > b.size()) return;
      x += b[at], row += b[at + 1], at += 2;
    } else {
      const std::uint64_t len = four ? (c + 1) / 2 : c;
      // A literal run that is cut short is dropped whole, and what was painted so far stands.
      if (at + len > b.size()) return;
      for (unsigned i = 0; i < c; ++i, ++x) {
        if (x < m.width) p.put_index(x, row, nibble(b[at + (four ? i / 2 : i)], i));
      }
      // Five RLE4 pixels take 3 bytes, and the odd length adds one byte of padding, so 4 are
      // skipped.
      at += len + (len & 1);
    }
  }
}

}  // namespace

Result<Header> bmp_header(ByteSpan bytes, std::uint64_t) {
  auto m = parse(bytes);
  if (!m) return fail(m.error());
  return Header{Format::bmp, m->width, m->height, m->color, false};
}

Result<Decoded> bmp_decode(ByteSpan bytes, const Options& options) {
  auto m = parse(bytes);
  if (!m) return fail(m.error());
  auto need = pixel_bytes(m->width, m->height, bytes_per_pixel(m->color));
  if (auto r = check_limit("BMP", m->width, m->height, need, options.alloc_limit); !r) return fail(r.error());
  const bool rle = m->compression == kRle8 || m->compression == kRle4;
  // The length of an RLE stream does not follow from the picture size, so only uncompressed files
  // get this check.
  if (!rle)
    if (auto r = check_plain_size(bytes, *m); !r) return fail(r.error());
  Decoded out;
  out.image = blank_image(m->width, m->height, m->color);
  Painter painter{*m, out.image};
  if (rle) read_rle(bytes, *m, painter);
  else read_plain(bytes, *m, painter);
  // A profile that is empty or reaches past the file is left out and the decode still succeeds.
  // Testing the offset first keeps the subtraction from wrapping.
  if (options.want_metadata && m->icc && m->icc->second > 0 && m->icc->first <= bytes.size() &&
      m->icc->second <= bytes.size() - m->icc->first)
    out.icc = Bytes(bytes.begin() + m->icc->first, bytes.begin() + m->icc->first + m->icc->second);
  return out;
}

}  // namespace lu::decode::detail
