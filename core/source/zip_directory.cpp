#include "core/source/zip_directory.hpp"

#include <algorithm>
#include <cstring>

namespace lu::zip {

namespace {

constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint32_t kEndSig = 0x06054b50, kEnd64Sig = 0x06064b50, kLocatorSig = 0x07064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50, kLocalSig = 0x04034b50;
constexpr std::size_t kEndSize = 22, kLocatorSize = 20, kEnd64Size = 56, kCentralSize = 46, kLocalSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
// A central directory larger than this is not a photo export (about 4 million members).
constexpr std::uint64_t kMaxDirectory = 1ull << 30;
constexpr std::uint16_t kDataDescriptorFlag = 1u << 3;

Error invalid() { return Error::other("invalid zip archive"); }

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at) { return std::uint16_t(b[at] | b[at + 1] << 8); }
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t(u16(b, at)) | std::uint32_t(u16(b, at + 2)) << 16;
}
std::uint64_t u64(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint64_t(u32(b, at)) | std::uint64_t(u32(b, at + 4)) << 32;
}

// Reads exactly buf.size() bytes at `at`; false when the file ends first.
Result<bool> read_at(read::SeekReader& file, std::uint64_t at, std::span<std::uint8_t> buf) {
  if (at > static_cast<std::uint64_t>(INT64_MAX)) return false;
  auto pos = file.seek(static_cast<std::int64_t>(at), read::Whence::start);
  if (!pos) return fail(pos.error());
  auto n = read::read_up_to(file, buf);
  if (!n) return fail(n.error());
  return *n == buf.size();
}

struct Directory {
  std::uint64_t offset = 0, size = 0, count = 0;
  std::uint64_t shift = 0;  // bytes before the archive proper
};

// The classic end record: the last signature in the file's final 64 KiB whose comment
// length reaches exactly or within the end of the file.
Result<std::uint64_t> find_end(read::SeekReader& file, std::uint64_t file_size, Bytes& tail) {
  if (file_size < kEndSize) return fail(invalid());
  std::uint64_t start = file_size - std::min<std::uint64_t>(file_size, kEndSize + kMaxComment);
  tail.resize(static_cast<std::size_t>(file_size - start));
  auto got = read_at(file, start, tail);
  if (!got) return fail(got.error());
  if (!*got) return fail(invalid());
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (u32(tail, i) == kEndSig && i + kEndSize + u16(tail, i + 20) <= tail.size()) return start + i;
  }
  return fail(invalid());
}

Result<Directory> find_directory(read::SeekReader& file) {
  auto end_pos = file.seek(0, read::Whence::end);
  if (!end_pos) return fail(end_pos.error());
  std::uint64_t file_size = *end_pos;
  Bytes tail;
  auto end_at = find_end(file, file_size, tail);
  if (!end_at) return fail(end_at.error());
  std::span<const std::uint8_t> end(tail.data() + (*end_at - (file_size - tail.size())), kEndSize);
  if (u16(end, 4) != 0 || u16(end, 6) != 0) return fail(invalid());  // split archives are not read
  Directory d{u32(end, 16), u32(end, 12), u16(end, 10)};
  std::uint64_t records_at = *end_at;  // where the directory's records end
  // A ZIP64 end record, named by the locator right before the classic one, wins.
  if (*end_at >= kLocatorSize) {
    std::uint8_t loc[kLocatorSize];
    auto got = read_at(file, *end_at - kLocatorSize, loc);
    if (!got) return fail(got.error());
    if (*got && u32(loc, 0) == kLocatorSig) {
      std::uint64_t end64_at = u64(loc, 8);
      std::uint8_t end64[kEnd64Size];
      auto read64 = read_at(file, end64_at, end64);
      if (!read64) return fail(read64.error());
      if (!*read64 || u32(end64, 0) != kEnd64Sig || end64_at > *end_at - kLocatorSize) return fail(invalid());
      if (u32(end64, 16) != 0 || u32(end64, 20) != 0) return fail(invalid());
      d = Directory{u64(end64, 48), u64(end64, 40), u64(end64, 32)};
      records_at = end64_at;
    }
  }
  // Bytes before the archive proper (a self-extracting stub) shift every offset.
  std::uint64_t dir_end = 0;
  if (__builtin_add_overflow(d.offset, d.size, &dir_end) || dir_end > records_at) return fail(invalid());
  d.shift = records_at - dir_end;
  d.offset += d.shift;
  if (d.size > kMaxDirectory) return fail(invalid());
  return d;
}

// Parses one central record at `at` of the directory bytes; answers its length.
Result<std::size_t> parse_central(std::span<const std::uint8_t> dir, std::size_t at, DirectoryEntry& e) {
  if (dir.size() - at < kCentralSize || u32(dir, at) != kCentralSig) return fail(invalid());
  auto rec = dir.subspan(at);
  std::size_t name_len = u16(rec, 28), extra_len = u16(rec, 30), comment_len = u16(rec, 32);
  std::size_t total = kCentralSize + name_len + extra_len + comment_len;
  if (rec.size() < total) return fail(invalid());
  e.flags = u16(rec, 8);
  e.method = u16(rec, 10);
  e.crc = u32(rec, 16);
  e.compressed_size = u32(rec, 20);
  e.size = u32(rec, 24);
  e.local_header = u32(rec, 42);
  e.name_bytes.assign(reinterpret_cast<const char*>(rec.data() + kCentralSize), name_len);
  apply_zip64_extra(rec.subspan(kCentralSize + name_len, extra_len), e.size, e.compressed_size, &e.local_header);
  return total;
}

}  // namespace

void apply_zip64_extra(std::span<const std::uint8_t> extra, std::uint64_t& size, std::uint64_t& compressed_size,
                       std::uint64_t* local_header) {
  for (std::size_t at = 0; extra.size() - at >= 4;) {
    std::uint16_t id = u16(extra, at), len = u16(extra, at + 2);
    if (extra.size() - at - 4 < len) return;
    if (id == 1) {
      auto field = extra.subspan(at + 4, len);
      std::size_t p = 0;
      // Only the fields whose classic value is 0xFFFFFFFF are present, in this order.
      for (std::uint64_t* v : {&size, &compressed_size, local_header}) {
        if (!v || *v != kMax32) continue;
        if (field.size() - p < 8) return;
        *v = u64(field, p);
        p += 8;
      }
      return;
    }
    at += 4 + std::size_t(len);
  }
}

Result<std::vector<DirectoryEntry>> read_directory(read::SeekReader& file) {
  auto d = find_directory(file);
  if (!d) return fail(d.error());
  Bytes dir(static_cast<std::size_t>(d->size));
  auto got = read_at(file, d->offset, dir);
  if (!got) return fail(got.error());
  if (!*got) return fail(invalid());
  std::vector<DirectoryEntry> out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(d->count, dir.size() / kCentralSize)));
  for (std::size_t at = 0; at < dir.size();) {
    DirectoryEntry e;
    auto len = parse_central(dir, at, e);
    if (!len) return fail(len.error());
    if (__builtin_add_overflow(e.local_header, d->shift, &e.local_header)) return fail(invalid());
    out.push_back(std::move(e));
    at += *len;
  }
  // The classic count holds only the low 16 bits when a ZIP64 record is missing.
  if (out.size() != d->count && (out.size() & 0xFFFF) != d->count) return fail(invalid());
  return out;
}

Result<std::uint64_t> data_offset(read::SeekReader& file, const DirectoryEntry& e) {
  std::uint8_t h[kLocalSize];
  auto got = read_at(file, e.local_header, h);
  if (!got) return fail(got.error());
  if (!*got || u32(h, 0) != kLocalSig || u16(h, 8) != e.method) return fail(invalid());
  std::size_t name_len = u16(h, 26), extra_len = u16(h, 28);
  if (name_len != e.name_bytes.size()) return fail(invalid());
  if (!(u16(h, 6) & kDataDescriptorFlag)) {
    // The header carries the CRC and sizes: they must be the directory's.
    Bytes extra(extra_len);
    auto read_extra = read_at(file, e.local_header + kLocalSize + name_len, extra);
    if (!read_extra) return fail(read_extra.error());
    if (!*read_extra) return fail(invalid());
    std::uint64_t csize = u32(h, 18), size = u32(h, 22);
    apply_zip64_extra(extra, size, csize, nullptr);
    // A size left at 0xFFFFFFFF (no ZIP64 field in this header) is not compared.
    bool sizes_differ = (csize != kMax32 && csize != e.compressed_size) || (size != kMax32 && size != e.size);
    if (u32(h, 14) != e.crc || sizes_differ) return fail(invalid());
  }
  return e.local_header + kLocalSize + name_len + extra_len;
}

}  // namespace lu::zip
