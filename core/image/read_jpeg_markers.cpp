/*
 * Finds where a JPEG's primary image ends and lists what else the file carries. jpeg_end() goes
 * from marker to marker by segment length, and skip_entropy() carries it over scan data, which has
 * no length. embedded_payload() then applies that result to the file's bytes to count what follows
 * the end marker.
 */
#include "core/image/read_jpeg_markers.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/image/read_bytes.hpp"

namespace lu::read {

namespace {

// These markers stand alone, with no length field after them.
bool is_rst_or_tem(std::uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

// From inside entropy-coded data at p: the position of the FF of the next marker, or
// none when the bytes end first.
std::optional<std::uint64_t> skip_entropy(std::span<const std::uint8_t> b, std::uint64_t p) {
  while (p < b.size()) {
    if (b[p] != 0xFF) {
      const void* ff = std::memchr(b.data() + p, 0xFF, b.size() - p);
      if (!ff) return std::nullopt;
      p = static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(ff) - b.data());
      continue;
    }
    if (p + 1 >= b.size()) return std::nullopt;
    std::uint8_t n = b[p + 1];
    if (n == 0x00 || (n >= 0xD0 && n <= 0xD7)) p += 2;  // stuffed byte or restart marker
    else if (n == 0xFF) p += 1;                         // fill byte
    else return p;
  }
  return std::nullopt;
}

}  // namespace

JpegEnd jpeg_end(std::span<const std::uint8_t> b) {
  JpegEnd out;
  if (b.size() <= 3 || b[0] != 0xFF || b[1] != 0xD8) return out;
  std::uint64_t p = 2;
  while (p < b.size()) {
    if (b[p] != 0xFF) return out;
    if (p + 1 >= b.size()) return out;
    std::uint8_t m = b[p + 1];
    if (m == 0xFF) { p += 1; continue; }
    if (is_rst_or_tem(m)) { p += 2; continue; }
    if (m == 0xD9) {
      out.found = true;
      out.offset = p;
      return out;
    }
    auto len = load_u16(b, p + 2, true);
    if (!len) return out;
    // The length counts its own two bytes, so 6 is the least that holds the four-byte name.
    if (m == 0xE2 && *len >= 6 && has_range(b, p + 4, 4) && std::memcmp(b.data() + p + 4, "MPF\0", 4) == 0)
      out.mpf = true;
    // With the FF at 2 and L = 16 the next marker is at 20. Even L = 0 moves p on by 2, so the
    // walk always ends.
    std::uint64_t next = p + 2 + *len;  // the marker code byte + 1 + L
    // Scan data follows this segment. A progressive file has several scans, so the walk goes on at
    // the marker after each.
    if (m == 0xDA) {
      auto after = skip_entropy(b, next);
      if (!after) return out;
      next = *after;
    }
    p = next;
  }
  return out;
}

std::optional<std::string> embedded_payload(const std::optional<std::string>& current, const JpegEnd& end,
                                            std::span<const std::uint8_t> bytes) {
  std::vector<std::string> items;
  if (current && !current->empty()) items.push_back(*current);
  if (end.mpf) items.emplace_back("mpf");
  if (end.found && end.offset + 2 <= bytes.size()) {
    auto after = bytes.subspan(end.offset + 2);
    std::size_t nonzero = after.size() - static_cast<std::size_t>(std::count(after.begin(), after.end(), 0));
    if (nonzero >= 17) items.push_back("trailing:" + std::to_string(after.size()));
  }
  // Sorting puts duplicates side by side, as unique needs. Items "motion" and "mpf" with 4096
  // counted trailing bytes give "motion,mpf,trailing:4096".
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
  if (items.empty()) return std::nullopt;
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ',';
    out += i;
  }
  return out;
}

}  // namespace lu::read
