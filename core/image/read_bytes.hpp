// Bounds-checked loads of fixed-width integers from bytes in memory, for the readers of
// untrusted file structures (EXIF, JPEG markers, ISO boxes, zip). Offsets are 64-bit and
// checked before any byte is touched; a load outside the bytes answers none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace lu::read {

// True when [at, at + len) lies inside `b`, without overflow.
inline bool has_range(std::span<const std::uint8_t> b, std::uint64_t at, std::uint64_t len) {
  return at <= b.size() && len <= b.size() - at;
}

inline std::optional<std::uint64_t> load_uint(std::span<const std::uint8_t> b, std::uint64_t at,
                                              unsigned width, bool big_endian) {
  if (!has_range(b, at, width)) return std::nullopt;
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    unsigned k = big_endian ? i : width - 1 - i;
    v = (v << 8) | b[at + k];
  }
  return v;
}

inline std::optional<std::uint16_t> load_u16(std::span<const std::uint8_t> b, std::uint64_t at, bool big_endian) {
  auto v = load_uint(b, at, 2, big_endian);
  return v ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v)) : std::nullopt;
}

inline std::optional<std::uint32_t> load_u32(std::span<const std::uint8_t> b, std::uint64_t at, bool big_endian) {
  auto v = load_uint(b, at, 4, big_endian);
  return v ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*v)) : std::nullopt;
}

inline std::optional<std::uint64_t> load_u64(std::span<const std::uint8_t> b, std::uint64_t at, bool big_endian) {
  return load_uint(b, at, 8, big_endian);
}

}  // namespace lu::read
