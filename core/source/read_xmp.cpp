#include "core/source/read_xmp.hpp"

#include "core/base/error.hpp"

namespace lu::read {

namespace {

// Where a JPEG's metadata segments end: at its first scan. Its XMP lives in an APP1
// segment before that; searching the compressed picture after it was a pass over every
// byte of every photo for nothing. A file whose segments do not walk cleanly is searched
// whole, as any other format is.
std::size_t metadata_end(std::span<const std::uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return b.size();
  std::size_t p = 2;
  while (p + 4 <= b.size()) {
    if (b[p] != 0xFF) return b.size();
    const std::uint8_t m = b[p + 1];
    if (m == 0xFF) {
      ++p;
      continue;
    }
    if (m == 0xDA) return p;
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      p += 2;
      continue;
    }
    p += 2 + ((std::size_t(b[p + 2]) << 8) | b[p + 3]);
  }
  return b.size();
}

}  // namespace

std::optional<std::string_view> xmp_packet(std::span<const std::uint8_t> head) {
  if (head.size() < 10) return std::nullopt;
  std::string_view all(reinterpret_cast<const char*>(head.data()), metadata_end(head));
  std::size_t start = all.find("<x:xmpmeta");
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t end = all.find("</x:xmpmeta>", start);
  return end == std::string_view::npos ? all.substr(start) : all.substr(start, end - start);
}

namespace {

// The quoted value right after `attr` + '"', when its closing quote is there.
std::optional<std::string> quoted_after(std::string_view packet, std::string_view attr) {
  std::string key = std::string(attr) + '"';
  std::size_t at = packet.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t from = at + key.size();
  std::size_t close = packet.find('"', from);
  if (close == std::string_view::npos) return std::nullopt;
  return lossy_utf8(packet.substr(from, close - from));
}

}  // namespace

void apply_xmp(std::span<const std::uint8_t> head, scan::FileRecord& record) {
  auto packet = xmp_packet(head);
  if (!packet) return;
  auto has = [&](std::string_view s) { return packet->find(s) != std::string_view::npos; };
  if (has("MicroVideoOffset") || has("GCamera:MotionPhoto=\"1\"") || has("MotionPhoto=\"1\"") ||
      has("Camera:MotionPhoto"))
    record.embedded_payload = "motion_photo";
  if (auto v = quoted_after(*packet, "BurstUUID=")) record.burst_id = std::move(v);
  if (auto v = quoted_after(*packet, "BurstID=")) record.burst_id = std::move(v);
}

}  // namespace lu::read
