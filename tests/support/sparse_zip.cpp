/*
 * Builds a zip by hand in one forward pass, keeping a running offset. Each member gets a local
 * header and its data, while its central directory entry is collected in memory. The directory and
 * the end records are then written in one piece behind the last member. Checksums for the zero
 * runs are computed arithmetically, so a stored member of many GiB needs neither the memory nor
 * the writes.
 */
#include "support/sparse_zip.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

namespace lu::test {

namespace {

// In a 32-bit header field this value means "look in the ZIP64 extra", so a real size or offset
// equal to it must move there too; hence the >= tests below.
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;

ByteString le64(std::uint64_t v) { return le32(std::uint32_t(v)) + le32(std::uint32_t(v >> 32)); }

// CRC-32 of n zero bytes, by doubling (n may be many GiB).
std::uint32_t crc_of_zeros(std::uint64_t n) {
  // Walks the bits of n. For n = 5 (binary 101) it takes the CRC of 1 zero, skips the 2, then
  // appends the CRC of 4 zeros, ending with result_len 5.
  std::uint32_t result = crc32(0, nullptr, 0);
  std::uint64_t result_len = 0;
  const unsigned char zero = 0;
  std::uint32_t power = crc32(0, &zero, 1);  // CRC of 2^k zero bytes
  std::uint64_t power_len = 1;
  for (; n; n >>= 1) {
    if (n & 1) {
      result = result_len ? crc32_combine64(result, power, power_len) : power;
      result_len += power_len;
    }
    power = crc32_combine64(power, power, power_len);
    power_len *= 2;
  }
  return result;
}

std::uint32_t crc_of(const SparseMember& m) {
  // zlib takes a 32-bit length here, so head and tail must each stay below 4 GiB; only `zeros` may
  // be larger.
  std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(m.head.data()), uInt(m.head.size()));
  if (m.zeros) crc = crc32_combine64(crc, crc_of_zeros(m.zeros), m.zeros);
  std::uint32_t tail = crc32(0, reinterpret_cast<const Bytef*>(m.tail.data()), uInt(m.tail.size()));
  return m.tail.empty() ? crc : crc32_combine64(crc, tail, m.tail.size());
}

ByteString deflated(const SparseMember& m) {
  ByteString plain = m.head + ByteString(m.zeros, '\0') + m.tail;
  // Negative window bits give a raw deflate stream without the zlib header and trailer, as zip
  // members require. The deflateBound buffer lets a single Z_FINISH call complete.
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  ByteString out(deflateBound(&z, uLong(plain.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(plain.data());
  z.avail_in = uInt(plain.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct Placed {
  std::uint64_t offset, csize, usize;
  std::uint32_t crc;
  bool zip64;
};

// The ZIP64 extra field with the values whose 32-bit fields hold 0xFFFFFFFF.
ByteString zip64_extra(const Placed& p, bool with_offset) {
  // The format fixes this order: uncompressed size, compressed size, offset. A local header
  // carries the two sizes (16 bytes), a central entry all three (24).
  ByteString values = le64(p.usize) + le64(p.csize) + (with_offset ? le64(p.offset) : "");
  return le16(1) + le16(std::uint16_t(values.size())) + values;
}

// pwrite may write less than asked, so the loop resumes after the bytes done. Empty input succeeds
// without a write.
bool pwrite_all(int fd, const ByteString& bytes, std::uint64_t at) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, off_t(at + done));
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

}  // namespace

std::uint64_t free_bytes(const std::filesystem::path& folder) {
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) != 0) return 0;
  return std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
}

bool write_sparse_zip(const std::filesystem::path& path, const std::vector<SparseMember>& members) {
  // O_TRUNC matters beyond tidiness: the skipped ranges read as zeros only if no older content
  // lies there.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  std::uint64_t at = 0;
  ByteString central;
  for (const SparseMember& m : members) {
    ByteString packed = m.deflate ? deflated(m) : ByteString();
    // `at` still points at the local header here, which is the offset the central entry must
    // record.
    Placed p{at, m.deflate ? packed.size() : m.size(), m.size(), crc_of(m), false};
    p.zip64 = m.zip64 || p.usize >= kMax32 || p.csize >= kMax32 || p.offset >= kMax32;
    std::uint16_t method = m.deflate ? 8 : 0;
    ByteString local_extra = p.zip64 ? zip64_extra(p, false) : "";
    ByteString local = le32(0x04034b50) + le16(45) + le16(0) + le16(method) + le16(0) + le16(0x21) + le32(p.crc) +
                       le32(p.zip64 ? kMax32 : std::uint32_t(p.csize)) +
                       le32(p.zip64 ? kMax32 : std::uint32_t(p.usize)) + le16(std::uint16_t(m.name.size())) +
                       le16(std::uint16_t(local_extra.size())) + m.name + local_extra;
    ok = ok && pwrite_all(fd, local, at);
    at += local.size();
    if (m.deflate) {
      ok = ok && pwrite_all(fd, packed, at);
    } else {
      // Only head and tail are written. With a 10-byte head, 5 GiB of zeros and a 3-byte tail, the
      // tail lands 5368709130 bytes into the data and the member's size is 5368709133, which
      // forces ZIP64.
      ok = ok && pwrite_all(fd, m.head, at) && pwrite_all(fd, m.tail, at + m.head.size() + m.zeros);
    }
    at += p.csize;
    ByteString extra = p.zip64 ? zip64_extra(p, true) : "";
    central += le32(0x02014b50) + le16(45) + le16(45) + le16(0) + le16(method) + le16(0) + le16(0x21) + le32(p.crc) +
               le32(p.zip64 ? kMax32 : std::uint32_t(p.csize)) + le32(p.zip64 ? kMax32 : std::uint32_t(p.usize)) +
               le16(std::uint16_t(m.name.size())) + le16(std::uint16_t(extra.size())) + le16(0) + le16(0) + le16(0) +
               le32(0) + le32(p.zip64 ? kMax32 : std::uint32_t(p.offset)) + m.name + extra;
  }
  std::uint64_t cd_at = at, count = members.size();
  ByteString end = central;
  std::uint64_t eocd64_at = cd_at + central.size();
  // 44 counts the bytes of this record after its signature and this length field: 2+2+4+4+8+8+8+8.
  end += le32(0x06064b50) + le64(44) + le16(45) + le16(45) + le32(0) + le32(0) + le64(count) + le64(count) +
         le64(central.size()) + le64(cd_at);
  end += le32(0x07064b50) + le32(0) + le64(eocd64_at) + le32(1);
  // The classic end record holds only all-ones values, even for a small archive, so readers must
  // follow the locator to the ZIP64 record.
  end += le32(0x06054b50) + le16(0) + le16(0) + le16(0xFFFF) + le16(0xFFFF) + le32(kMax32) + le32(kMax32) + le16(0);
  ok = ok && pwrite_all(fd, end, cd_at);
  // close comes first so the descriptor is released even after a failed write.
  return ::close(fd) == 0 && ok;
}

}  // namespace lu::test
