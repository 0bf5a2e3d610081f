#include "core/source/read_xmp.hpp"

#include "core/base/error.hpp"

namespace lu::read {

std::optional<std::string_view> xmp_packet(std::span<const std::uint8_t> head) {
  if (head.size() < 10) return std::nullopt;
  std::string_view all(reinterpret_cast<const char*>(head.data()), head.size());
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
