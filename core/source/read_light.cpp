/*
 * Identifies a large file by hashing its size and its two ends, or just its start, and keeps those
 * bytes for later metadata reading. light_read_file works on a seekable source, light_read_entry
 * on one that can be read forward once. Both take the head first, test it with is_light_eligible,
 * look for the "moov" box of a movie through find_moov, and compute the key last. When the light
 * read does not apply, the first answers with no value, while the second hands back the head it
 * has already consumed. Failures of the source itself are returned as errors.
 */
#include "core/source/read_light.hpp"

#include <cstring>

#include "blake3.h"
#include "core/source/read_exif.hpp"
#include "core/source/read_quicktime.hpp"

namespace lu::read {

namespace {
// Changing a byte of this text changes the resulting keys, so they would no longer match keys
// computed before.
constexpr char kDomain[] = "lumbra light key v1";  // hashed with its terminating zero byte
}

std::string light_key(std::uint64_t size, std::span<const std::uint8_t> head,
                      std::optional<std::span<const std::uint8_t>> tail) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, kDomain, sizeof kDomain);
  std::uint8_t le[8];
  // Shifting fixes the byte order whatever the host: size 327681 (0x50001) is hashed as 01 00 05
  // and five zero bytes.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(size >> (8 * i));
  blake3_hasher_update(&h, le, sizeof le);
  blake3_hasher_update(&h, head.data(), head.size());
  if (tail) blake3_hasher_update(&h, tail->data(), tail->size());
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, digest, BLAKE3_OUT_LEN);
  // The prefix depends on whether a tail was passed, not on its length, and keeps the two kinds of
  // key apart.
  return (tail ? "t" : "h") + hex(digest);
}

bool is_light_eligible(std::span<const std::uint8_t> head, MediaKind kind) {
  // Tested before the kind, so JPEG bytes labelled as a video are declined too.
  if (head.size() >= 2 && head[0] == 0xFF && head[1] == 0xD8) return false;
  if (kind == MediaKind::video) return true;
  if (kind != MediaKind::photo) return false;
  return parse_exif(head).has_value();
}

bool is_movie_container(std::span<const std::uint8_t> head) {
  if (head.size() < 8 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return false;
  if (head.size() < 12) return true;
  std::string_view brand(reinterpret_cast<const char*>(head.data()) + 8, 4);
  for (std::string_view still : {"avif", "mif1", "msf1", "heic", "heim", "heis", "heix"})
    if (brand == still) return false;
  return true;
}

Result<std::optional<SourceBytes>> light_read_file(SeekReader& file, std::uint64_t offset,
                                                   std::uint64_t size, MediaKind kind) {
  if (size <= kLightMinSize) return std::optional<SourceBytes>();
  if (offset > static_cast<std::uint64_t>(INT64_MAX) - size) return std::optional<SourceBytes>();
  SourceBytes out;
  out.head.resize(kLightHead);  // size > 320 KiB, so the head is always 256 KiB
  if (auto s = file.seek(static_cast<std::int64_t>(offset), Whence::start); !s) return fail(s.error());
  auto got = read_up_to(file, out.head);
  if (!got) return fail(got.error());
  out.bytes_read = *got;
  if (*got < kLightHead || !is_light_eligible(out.head, kind)) return std::optional<SourceBytes>();
  if (kind == MediaKind::video || is_movie_container(out.head)) {
    auto moov = find_moov(file, offset, size, out.head);
    if (!moov) return fail(moov.error());
    out.bytes_read += moov->bytes_read;
    // An oversized "moov" declines the light read, but a movie where none is found goes on without
    // one.
    if (moov->status == MoovSearch::Status::too_large) return std::optional<SourceBytes>();
    if (moov->status == MoovSearch::Status::found) out.moov = std::move(moov->payload);
  }
  out.tail.resize(kLightTail);
  // With size above 320 KiB the last 64 KiB start beyond the 256 KiB head, so the two parts do not
  // overlap.
  auto s = file.seek(static_cast<std::int64_t>(offset + size - kLightTail), Whence::start);
  if (!s) return fail(s.error());
  auto tail = read_up_to(file, out.tail);
  if (!tail) return fail(tail.error());
  out.bytes_read += *tail;
  if (*tail < kLightTail) return std::optional<SourceBytes>();
  out.light_key = light_key(size, out.head, std::span<const std::uint8_t>(out.tail));
  // Counted from the start of the media, without the archive `offset`.
  out.tail_offset = size - kLightTail;
  out.size = size;
  return std::optional<SourceBytes>(std::move(out));
}

Result<std::variant<SourceBytes, NotLight>> light_read_entry(Reader& member, std::uint64_t size, MediaKind kind) {
  Bytes head(static_cast<std::size_t>(std::min<std::uint64_t>(size, kLightHead)));
  auto got = read_up_to(member, head);
  if (!got) return fail(got.error());
  head.resize(*got);
  using Out = std::variant<SourceBytes, NotLight>;
  if (size <= kLightMinSize || head.size() < kLightHead || !is_light_eligible(head, kind))
    return Out(NotLight{std::move(head)});
  std::optional<Bytes> moov;
  if (kind == MediaKind::video || is_movie_container(head)) {
    // The member cannot be sought, so the search runs over the head alone; a "moov" that does not
    // lie whole within it gives NotLight.
    MemoryReader view(head);
    auto found = find_moov(view, 0, size, head);
    if (!found || found->status != MoovSearch::Status::found) return Out(NotLight{std::move(head)});
    moov = std::move(found->payload);
  }
  SourceBytes out;
  out.light_key = light_key(size, head, std::nullopt);
  // Must be taken before head is moved from on the next line.
  out.bytes_read = head.size();
  out.head = std::move(head);
  out.moov = std::move(moov);
  // There is no tail, so its offset is placed at the very end.
  out.tail_offset = size;
  out.size = size;
  return Out(std::move(out));
}

}  // namespace lu::read
