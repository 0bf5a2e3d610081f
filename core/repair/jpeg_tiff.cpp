// The TIFF primitives over an EXIF block. Every offset and size is computed in 64 bits
// and checked against the block before a byte is read: type size x count cannot wrap, and
// an offset plus a size past the block answers "nothing".
#include <string>

#include "core/base/error.hpp"
#include "core/base/text.hpp"
#include "core/repair/jpeg.hpp"

namespace lu::jpeg {

namespace {

bool inside(const TiffBlock& b, std::uint64_t at, std::uint64_t len) {
  return at <= b.bytes.size() && len <= b.bytes.size() - at;
}

// The IFD's first entry with the tag and its index in the IFD.
struct Found {
  IfdEntry entry;
  std::uint64_t index = 0;
};

std::optional<Found> first_entry(const TiffBlock& block, std::uint64_t ifd_offset, std::uint16_t tag) {
  auto ifd = read_ifd(block, ifd_offset);
  if (!ifd) return std::nullopt;
  for (std::size_t k = 0; k < ifd->entries.size(); ++k)
    if (ifd->entries[k].tag == tag) return Found{ifd->entries[k], k};
  return std::nullopt;
}

}  // namespace

std::uint16_t get_u16(const std::uint8_t* p, bool be) {
  return be ? static_cast<std::uint16_t>((p[0] << 8) | p[1]) : static_cast<std::uint16_t>((p[1] << 8) | p[0]);
}

std::uint32_t get_u32(const std::uint8_t* p, bool be) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | p[be ? i : 3 - i];
  return v;
}

void put_u16(std::uint8_t* p, std::uint16_t v, bool be) {
  p[be ? 0 : 1] = static_cast<std::uint8_t>(v >> 8);
  p[be ? 1 : 0] = static_cast<std::uint8_t>(v);
}

void put_u32(std::uint8_t* p, std::uint32_t v, bool be) {
  for (int i = 0; i < 4; ++i) p[be ? i : 3 - i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

std::uint32_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

std::optional<TiffBlock> parse_tiff_header(ByteView block) {
  if (block.size() < 8) return std::nullopt;
  TiffBlock b{block, false};
  if (block[0] == 'I' && block[1] == 'I' && block[2] == 0x2A && block[3] == 0x00) b.big_endian = false;
  else if (block[0] == 'M' && block[1] == 'M' && block[2] == 0x00 && block[3] == 0x2A) b.big_endian = true;
  else return std::nullopt;
  if (!read_ifd(b, ifd0_offset(b))) return std::nullopt;
  return b;
}

std::uint32_t ifd0_offset(const TiffBlock& block) {
  return block.bytes.size() < 8 ? 0 : get_u32(block.bytes.data() + 4, block.big_endian);
}

std::optional<Ifd> read_ifd(const TiffBlock& block, std::uint64_t offset) {
  if (!inside(block, offset, 2)) return std::nullopt;
  const std::uint64_t count = get_u16(block.bytes.data() + offset, block.big_endian);
  // The entries and the next-IFD offset: 2 + 12n + 4 bytes, at most 786,426.
  if (!inside(block, offset, 2 + 12 * count + 4)) return std::nullopt;
  Ifd ifd;
  ifd.entries.reserve(count);
  const std::uint8_t* p = block.bytes.data() + offset + 2;
  for (std::uint64_t k = 0; k < count; ++k, p += 12) {
    IfdEntry e;
    e.tag = get_u16(p, block.big_endian);
    e.type = get_u16(p + 2, block.big_endian);
    e.count = get_u32(p + 4, block.big_endian);
    for (int i = 0; i < 4; ++i) e.value[i] = p[8 + i];
    ifd.entries.push_back(e);
  }
  ifd.next = get_u32(p, block.big_endian);
  return ifd;
}

std::optional<std::uint32_t> sub_ifd_offset(const TiffBlock& block, std::uint16_t pointer_tag) {
  auto f = first_entry(block, ifd0_offset(block), pointer_tag);
  if (!f) return std::nullopt;
  const std::uint32_t offset = get_u32(f->entry.value, block.big_endian);
  if (!read_ifd(block, offset)) return std::nullopt;
  return offset;
}

std::optional<TagValue> read_tag_value(const TiffBlock& block, std::uint64_t ifd_offset, std::uint16_t tag) {
  auto f = first_entry(block, ifd_offset, tag);
  if (!f) return std::nullopt;
  // At most 8 x (2^32 - 1): no wrap in 64 bits.
  const std::uint64_t size = std::uint64_t{type_size(f->entry.type)} * f->entry.count;
  // Inline values are the first bytes of the entry's value field, inside the IFD that
  // read_ifd has checked; longer ones lie at the offset the field holds.
  const std::uint64_t at =
      size > 4 ? get_u32(f->entry.value, block.big_endian) : ifd_offset + 2 + 12 * f->index + 8;
  if (!inside(block, at, size)) return std::nullopt;
  return TagValue{block.bytes.subspan(at, size), f->entry.count, f->entry.type};
}

std::optional<std::string> read_ascii_tag(const TiffBlock& block, std::uint64_t ifd_offset, std::uint16_t tag) {
  auto v = read_tag_value(block, ifd_offset, tag);
  if (!v || v->type != 2) return std::nullopt;
  std::string s = lossy_utf8(std::string_view(reinterpret_cast<const char*>(v->bytes.data()), v->bytes.size()));
  // Cameras pad with NULs and blanks in either order: trim, drop the NULs, trim again.
  std::string out(text::trim_white_space(s));
  while (!out.empty() && out.back() == '\0') out.pop_back();
  out = std::string(text::trim_white_space(out));
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace lu::jpeg
