// The EXIF block of a HEIF (or other ISO base media) still image: the item of type
// "Exif" named in the "iinf" box of the top-level "meta" box, located by "iloc" in the
// file or in the "idat" box. Only single-extent items are read.
#include <cstring>

#include "core/image/read_bytes.hpp"
#include "core/source/read_exif.hpp"
#include "core/source/read_quicktime.hpp"

namespace lu::read {

namespace {

std::optional<Box> find_box(std::span<const std::uint8_t> bytes, std::string_view type) {
  for (const Box& b : child_boxes(bytes))
    if (b.is(type)) return b;
  return std::nullopt;
}

// The item id of the first "infe" entry of type "Exif".
std::optional<std::uint32_t> exif_item_id(std::span<const std::uint8_t> iinf) {
  if (iinf.size() < 4) return std::nullopt;
  std::uint64_t skip = 4 + (iinf[0] == 0 ? 2 : 4);
  if (skip > iinf.size()) return std::nullopt;
  for (const Box& infe : child_boxes(iinf.subspan(skip))) {
    if (!infe.is("infe") || infe.payload.size() < 4) continue;
    auto p = infe.payload;
    std::uint8_t version = p[0];
    if (version != 2 && version != 3) continue;
    std::uint64_t id_len = version == 2 ? 2 : 4;
    auto id = load_uint(p, 4, static_cast<unsigned>(id_len), true);
    std::uint64_t type_at = 4 + id_len + 2;
    if (!id || !has_range(p, type_at, 4)) continue;
    if (std::memcmp(p.data() + type_at, "Exif", 4) == 0) return static_cast<std::uint32_t>(*id);
  }
  return std::nullopt;
}

struct ItemLocation {
  std::uint8_t method = 0;   // 0: file offset, 1: inside "idat"
  std::uint64_t offset = 0;
  std::uint64_t length = 0;  // 0: to the end
};

// Reads the fields of "iloc" in order; `at` advances, every read is bounds-checked.
class IlocReader {
 public:
  explicit IlocReader(std::span<const std::uint8_t> p) : p_(p) {}
  std::optional<std::uint64_t> take(unsigned width) {
    if (width == 0) return 0;
    auto v = load_uint(p_, at_, width, true);
    if (v) at_ += width;
    return v;
  }

  std::optional<ItemLocation> find(std::uint32_t item) {
    auto vf = take(4);
    auto sizes = take(1), sizes2 = take(1);
    if (!vf || !sizes || !sizes2) return std::nullopt;
    unsigned version = static_cast<unsigned>(*vf >> 24);
    if (version > 2) return std::nullopt;
    unsigned off_size = static_cast<unsigned>(*sizes >> 4), len_size = static_cast<unsigned>(*sizes & 15);
    unsigned base_size = static_cast<unsigned>(*sizes2 >> 4);
    unsigned index_size = version >= 1 ? static_cast<unsigned>(*sizes2 & 15) : 0;
    for (unsigned s : {off_size, len_size, base_size, index_size})
      if (s != 0 && s != 4 && s != 8) return std::nullopt;
    auto count = take(version < 2 ? 2 : 4);
    if (!count) return std::nullopt;
    for (std::uint64_t i = 0; i < *count; ++i) {
      auto id = take(version < 2 ? 2 : 4);
      std::optional<std::uint64_t> method = version >= 1 ? take(2) : std::optional<std::uint64_t>(0);
      auto dref = take(2), base = take(base_size), extents = take(2);
      if (!id || !method || !dref || !base || !extents) return std::nullopt;
      ItemLocation loc{static_cast<std::uint8_t>(*method & 15), 0, 0};
      for (std::uint64_t e = 0; e < *extents; ++e) {
        auto idx = take(index_size), off = take(off_size), len = take(len_size);
        if (!idx || !off || !len) return std::nullopt;
        if (e == 0) {
          if (__builtin_add_overflow(*base, *off, &loc.offset)) return std::nullopt;
          loc.length = *len;
        }
      }
      if (*id == item) return *extents == 1 ? std::optional(loc) : std::nullopt;
    }
    return std::nullopt;
  }

 private:
  std::span<const std::uint8_t> p_;
  std::uint64_t at_ = 0;
};

}  // namespace

std::optional<std::span<const std::uint8_t>> heif_exif(std::span<const std::uint8_t> b) {
  auto meta = find_box(b, "meta");
  if (!meta || meta->payload.size() < 4) return std::nullopt;
  auto children = meta->payload.subspan(4);
  auto iinf = find_box(children, "iinf");
  auto iloc = find_box(children, "iloc");
  if (!iinf || !iloc) return std::nullopt;
  auto id = exif_item_id(iinf->payload);
  if (!id) return std::nullopt;
  auto loc = IlocReader(iloc->payload).find(*id);
  if (!loc || loc->method > 1) return std::nullopt;
  std::span<const std::uint8_t> space = b;
  if (loc->method == 1) {
    auto idat = find_box(children, "idat");
    if (!idat) return std::nullopt;
    space = idat->payload;
  }
  if (loc->offset > space.size()) return std::nullopt;
  std::uint64_t len = loc->length == 0 ? space.size() - loc->offset : loc->length;
  if (!has_range(space, loc->offset, len)) return std::nullopt;
  auto item = space.subspan(loc->offset, len);
  // The item starts with the offset of the TIFF header counted from after these 4 bytes.
  auto skip = load_u32(item, 0, true);
  if (!skip || *skip > item.size() - 4) return std::nullopt;
  return item.subspan(4 + *skip);
}

}  // namespace lu::read
