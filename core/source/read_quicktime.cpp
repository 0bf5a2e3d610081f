/*
 * Reads movie metadata (dates, UTC offset, camera, live-photo identifier) from the nested,
 * length-prefixed boxes of a QuickTime or MP4 file. find_moov fetches the "moov" payload through a
 * reader and moov_in_memory finds it in bytes already held; both share walk_to_moov, which gets
 * its bytes through a Fetch callback. quicktime_keys then takes that payload apart with
 * child_boxes and fills the record. Boxes and in-memory results are views, so the underlying bytes
 * must outlive them.
 */
#include "core/source/read_quicktime.hpp"

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "core/image/read_bytes.hpp"
#include "core/source/dates.hpp"
#include "core/source/read_exif.hpp"

namespace lu::read {

// Lists the boxes at one level without descending into them. The first malformed or cut-off box
// ends the walk, and the boxes before it are still returned.
std::vector<Box> child_boxes(std::span<const std::uint8_t> bytes) {
  std::vector<Box> out;
  std::uint64_t p = 0;
  while (has_range(bytes, p, 8)) {
    std::uint64_t size = *load_u32(bytes, p, true);
    std::uint64_t header = 8;
    // Size 0 means the box runs to the end of the bytes; size 1 means the real size follows as 64
    // bits, making the header 16 bytes long.
    if (size == 0) {
      size = bytes.size() - p;
    } else if (size == 1) {
      auto big = load_u64(bytes, p + 8, true);
      if (!big) break;
      size = *big;
      header = 16;
    }
    // A size below the header would make the payload length wrap around, and a size of 0 from the
    // 64-bit field would keep the loop in place.
    if (size < header || !has_range(bytes, p, size)) break;
    Box b;
    std::memcpy(b.type.data(), bytes.data() + p + 4, 4);
    b.payload = bytes.subspan(p + header, size - header);
    out.push_back(b);
    p += size;
  }
  return out;
}

namespace {

// Seconds from the start of 1904, where "mvhd" times begin, to the Unix epoch: 24,107 days of
// 86,400 seconds.
constexpr std::int64_t kMacToUnix = 2'082'844'800;

std::string text_of(std::span<const std::uint8_t> b) {
  return lossy_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
}

std::optional<dates::DateTime> mvhd_date(std::span<const std::uint8_t> p) {
  if (p.empty()) return std::nullopt;
  std::uint64_t t = 0;
  // Version 1 holds a 64-bit creation time at byte 4; other versions are read as 32-bit.
  if (p[0] == 1) {
    if (p.size() < 12) return std::nullopt;
    t = *load_u64(p, 4, true);
    // Such a value would turn negative in the signed cast below.
    if (t >> 63) return std::nullopt;
  } else {
    if (p.size() < 8) return std::nullopt;
    t = *load_u32(p, 4, true);
  }
  if (t == 0) return std::nullopt;
  auto dt = dates::from_unix(static_cast<std::int64_t>(t) - kMacToUnix);
  // Catches clocks that were not set and writers that stored Unix time: 1,500,000,000 would land
  // in 1951.
  if (!dt || !dates::is_plausible(*dt, 1991)) return std::nullopt;
  return dt;
}

using KeyValues = std::vector<std::pair<std::string, std::string>>;

std::vector<std::string> key_names(std::span<const std::uint8_t> keys) {
  std::vector<std::string> names;
  // 8 bytes before the entries plus one 8-byte entry header is the least that can hold a key. The
  // declared entry count is not used; the sizes drive the walk.
  if (keys.size() <= 15) return names;
  std::uint64_t p = 8;
  while (has_range(keys, p, 8)) {
    std::uint64_t size = *load_u32(keys, p, true);
    // An entry's size includes its own 8 header bytes, so a smaller one would wrap the name length
    // below.
    if (size < 8 || !has_range(keys, p, size)) break;
    names.push_back(text_of(keys.subspan(p + 8, size - 8)));
    p += size;
  }
  return names;
}

void meta_pairs(std::span<const std::uint8_t> meta, KeyValues& out) {
  // "meta" comes in two forms. If "hdlr" stands at byte 4, the first child box starts at once;
  // otherwise 4 bytes come before it.
  if (meta.size() < 8 || std::memcmp(meta.data() + 4, "hdlr", 4) != 0) {
    if (meta.size() < 4) return;
    meta = meta.subspan(4);  // version and flags of a full box
  }
  auto children = child_boxes(meta);
  std::vector<std::string> names;
  // A separate pass, so that the names are known even when "ilst" comes before "keys".
  for (const Box& b : children)
    if (b.is("keys")) names = key_names(b.payload);
  for (const Box& b : children) {
    if (!b.is("ilst")) continue;
    for (const Box& item : child_boxes(b.payload)) {
      // The type field of an "ilst" item is read here as a big-endian number, a position in the
      // key list counted from 1: bytes 00 00 00 02 select names[1].
      std::uint32_t k = (std::uint32_t(std::uint8_t(item.type[0])) << 24) | (std::uint32_t(std::uint8_t(item.type[1])) << 16) |
                        (std::uint32_t(std::uint8_t(item.type[2])) << 8) | std::uint8_t(item.type[3]);
      if (k == 0 || k > names.size()) continue;
      for (const Box& data : child_boxes(item.payload)) {
        auto d = data.payload;
        // The payload starts with a 4-byte type, where 1 is UTF-8 text, and 4 more bytes that are
        // skipped. Exactly 8 bytes give an empty value.
        if (!data.is("data") || d.size() <= 7 || std::memcmp(d.data(), "\0\0\0\1", 4) != 0) continue;
        out.emplace_back(names[k - 1], text_of(d.subspan(8)));
      }
    }
  }
}

}  // namespace

void quicktime_keys(std::span<const std::uint8_t> moov, scan::FileRecord& record) {
  std::optional<dates::DateTime> date;
  bool from_mvhd = false;
  KeyValues pairs;
  auto children = child_boxes(moov);
  for (const Box& b : children) {
    if (!b.is("mvhd")) continue;
    if (auto d = mvhd_date(b.payload)) {
      date = d;
      from_mvhd = true;
    }
  }
  for (const Box& b : children)
    if (b.is("meta")) meta_pairs(b.payload, pairs);
  for (auto& [key, value] : pairs) {
    if (key == "com.apple.quicktime.make") {
      // Fills a gap only: a make already in the record, or from an earlier pair, stays.
      if (!record.make) record.make = value;
    } else if (key == "com.apple.quicktime.model") {
      if (!record.model) record.model = value;
    } else if (key == "com.apple.quicktime.creationdate") {
      // The first 19 characters are local time and the rest is the offset:
      // "2019-07-04T18:22:05+0200" gives 18:22:05 and 120 minutes, hence 16:22:05 UTC.
      if (value.size() < 19) continue;
      auto local = parse_exif_datetime(std::string_view(value).substr(0, 19));
      auto offset = dates::parse_offset(std::string_view(value).substr(19));
      if (!local || !offset) continue;
      record.qt_tz_min = *offset;
      // The offset is recorded either way, but the date from "mvhd" takes precedence over this
      // one.
      if (!from_mvhd) {
        if (auto utc = dates::add_minutes(*local, -static_cast<std::int64_t>(*offset))) date = utc;
      }
    } else if (key == "com.apple.quicktime.content.identifier") {
      record.live_photo_id = value;
    }
  }
  if (date) record.qt_date = dates::format_date_time(*date);
}

namespace {

// Gets n bytes at a file offset into dst: true when done, false when the bytes are not
// available (past what can be read), or a read error.
using Fetch = std::function<Result<bool>(std::uint64_t at, std::span<std::uint8_t> dst)>;

struct MoovPlace {
  MoovSearch::Status status = MoovSearch::Status::none;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

// The top-level walk shared by the file search and the in-memory search.
Result<MoovPlace> walk_to_moov(std::uint64_t size, const Fetch& fetch) {
  std::uint64_t p = 0;
  // The box limit bounds the number of reads when a file consists of many tiny boxes.
  for (int boxes = 0; boxes < kMaxTopBoxes && p < size; ++boxes) {
    std::uint8_t h[16];
    if (p > size || size - p < 8) return MoovPlace{};
    auto got = fetch(p, std::span(h, 8));
    if (!got) return fail(got.error());
    if (!*got) return MoovPlace{};
    std::uint64_t box = *load_u32(std::span<const std::uint8_t>(h, 8), 0, true);
    std::uint64_t header = 8;
    if (box == 1) {
      if (size - p < 16) return MoovPlace{};
      auto more = fetch(p + 8, std::span(h + 8, 8));
      if (!more) return fail(more.error());
      if (!*more) return MoovPlace{};
      box = *load_u64(std::span<const std::uint8_t>(h, 16), 8, true);
      header = 16;
    } else if (box == 0) {
      box = size - p;
    } else if (box < 8) {
      return MoovPlace{};
    }
    // Still needed for the 64-bit form, whose size must cover 16 bytes.
    if (box < header) return MoovPlace{};
    std::uint64_t end = 0;
    // With the size checks above, end is greater than p, so each round moves forward.
    if (__builtin_add_overflow(p, box, &end)) return MoovPlace{};
    if (std::memcmp(h + 4, "moov", 4) == 0) {
      if (end > size) return MoovPlace{};
      std::uint64_t len = box - header;
      // Checked before the caller allocates a buffer of this length.
      if (len > kMoovLimit) return MoovPlace{MoovSearch::Status::too_large, 0, 0};
      return MoovPlace{MoovSearch::Status::found, p + header, len};
    }
    p = end;
  }
  return MoovPlace{};
}

}  // namespace

Result<MoovSearch> find_moov(SeekReader& reader, std::uint64_t offset, std::uint64_t size,
                             std::span<const std::uint8_t> head) {
  MoovSearch out;
  // Reads [at, at + dst.size()) of the file: from the head when it lies there, else from
  // the reader. A short read means the bytes are not there (the file shrank).
  Fetch fetch = [&](std::uint64_t at, std::span<std::uint8_t> dst) -> Result<bool> {
    if (dst.empty()) return true;  // an empty payload: nothing to copy, and no buffer to copy into
    // `at` counts from the start of the media, as `head` does; `offset` is added just for the
    // reader.
    if (has_range(head, at, dst.size())) {
      std::memcpy(dst.data(), head.data() + at, dst.size());
      return true;
    }
    std::uint64_t pos = 0;
    if (__builtin_add_overflow(offset, at, &pos) || pos > static_cast<std::uint64_t>(INT64_MAX)) return false;
    auto s = reader.seek(static_cast<std::int64_t>(pos), Whence::start);
    if (!s) return fail(s.error());
    auto n = read_up_to(reader, dst);
    if (!n) return fail(n.error());
    // Counts what came from the reader; bytes copied from the head are left out because the caller
    // has counted them.
    out.bytes_read += *n;
    return *n == dst.size();
  };
  auto place = walk_to_moov(size, fetch);
  if (!place) return fail(place.error());
  out.status = place->status;
  if (place->status != MoovSearch::Status::found) return out;
  out.payload.resize(static_cast<std::size_t>(place->length));
  auto got = fetch(place->start, out.payload);
  if (!got) return fail(got.error());
  // The payload could not be read whole, so it is reported as not found; bytes_read still includes
  // the attempt.
  if (!*got) {
    out.status = MoovSearch::Status::none;
    out.payload = Bytes();
  }
  return out;
}

std::optional<std::span<const std::uint8_t>> moov_in_memory(std::span<const std::uint8_t> head,
                                                             std::span<const std::uint8_t> tail,
                                                             std::uint64_t tail_offset, std::uint64_t size) {
  // The bytes of [at, at + len) when they lie whole in the head or whole in the tail.
  auto view = [&](std::uint64_t at, std::uint64_t len) -> std::optional<std::span<const std::uint8_t>> {
    if (has_range(head, at, len)) return head.subspan(at, len);
    // The first test keeps the unsigned subtraction from wrapping. A range that straddles the gap
    // between head and tail gives none.
    if (at >= tail_offset && has_range(tail, at - tail_offset, len)) return tail.subspan(at - tail_offset, len);
    return std::nullopt;
  };
  Fetch fetch = [&](std::uint64_t at, std::span<std::uint8_t> dst) -> Result<bool> {
    auto v = view(at, dst.size());
    if (!v) return false;
    if (dst.empty()) return true;
    std::memcpy(dst.data(), v->data(), dst.size());
    return true;
  };
  auto place = walk_to_moov(size, fetch);
  if (!place || place->status != MoovSearch::Status::found) return std::nullopt;
  // Nothing is copied: the result points into head or tail.
  return view(place->start, place->length);
}

}  // namespace lu::read
