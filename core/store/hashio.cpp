/*
 * Computes BLAKE3 and optional SHA-256 digests in one pass over a byte source, and turns stored
 * relative paths into paths under a root. For a stored path, hash_relative joins it to the root,
 * then hash_file_uncached opens the file, hands the descriptor to a CountingFile and gives
 * hash_reader a callback over metered_read. The callback relies on the reader's running total to
 * know which part of the file it has just consumed. hash_reader knows nothing of files, so another
 * source can be hashed through it, with a sink receiving the same chunks.
 */
#include "core/store/hashio.hpp"
#include "core/platform/fs_calls.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <utility>
#include <vector>

#include <openssl/evp.h>

#include "blake3.h"

namespace lu::hashio {

namespace fs = std::filesystem;

CountingFile::~CountingFile() {
  if (fd_ >= 0) platform::sys::close(fd_);
}

// The source is left with descriptor -1, which its destructor skips, so the descriptor is closed
// once, by the new owner.
CountingFile::CountingFile(CountingFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), device_(o.device_), handle_(o.handle_), total_(o.total_) {}

CountingFile& CountingFile::operator=(CountingFile&& o) noexcept {
  // Without this test a self-move would close the descriptor and lose it. Otherwise the old
  // descriptor is closed before the new one is taken over.
  if (this != &o) {
    if (fd_ >= 0) platform::sys::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    device_ = o.device_;
    handle_ = o.handle_;
    total_ = o.total_;
  }
  return *this;
}

Result<std::size_t> CountingFile::read(std::span<std::uint8_t> buf) { return metered_read(*this, buf); }

// A caller with several buffers has to call again for the rest, since one call never goes past the
// first buffer that has room.
Result<std::size_t> CountingFile::read_vectored(std::span<const std::span<std::uint8_t>> bufs) {
  for (auto b : bufs)
    if (!b.empty()) return metered_read(*this, b);
  return metered_read(*this, {});
}

Result<std::size_t> metered_read(CountingFile& file, std::span<std::uint8_t> buf) {
  // The count may be smaller than the buffer even before the end of the file; only 0 for a
  // non-empty buffer means the end.
  ssize_t n = platform::sys::read(file.fd_, buf.data(), std::min(buf.size(), kMaxRead));
  if (n < 0) return fail_errno(errno);
  auto count = static_cast<std::uint64_t>(n);
  // The total is passed as it stood before this read and grows only afterwards. The end of the
  // file and failed reads are not reported.
  if (count > 0 && file.device_) srcio::account_read(*file.device_, file.handle_, file.total_, count);
  file.total_ += count;
  return static_cast<std::size_t>(n);
}

CountingFile open_counting(const fs::path&, int fd) { return CountingFile(fd, std::nullopt, 0); }

// Writes two digits per byte, high half first: 0x0A becomes "0a", so leading zeros are kept.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  return out;
}

std::string blake3_hex(std::span<const std::uint8_t> bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  std::uint8_t out[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&h, out, sizeof out);
  return to_hex(out);
}

namespace {

struct EvpFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Sha256 = std::unique_ptr<EVP_MD_CTX, EvpFree>;

Result<Sha256> sha256_start() {
  Sha256 ctx(EVP_MD_CTX_new());
  // A context that could not be allocated and a refused algorithm give the same error; the
  // unique_ptr frees whatever was allocated.
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return fail(Error::other("SHA-256 is not available"));
  return ctx;
}

}  // namespace

// Needs a chunk_size above 0, because an empty buffer makes a reader answer 0, which the loop
// takes as the end. A source with no bytes still yields valid digests, with a byte count of 0.
Result<HashOut> hash_reader(const ReadFn& read, const SinkFn* sink, bool want_sha256, std::size_t chunk_size) {
  // Left uninitialised: every byte used is read into it first. Zeroing 4 MiB per file
  // cost more than reading and hashing a typical photo.
  auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(chunk_size);
  blake3_hasher b3;
  blake3_hasher_init(&b3);
  Sha256 sha;
  if (want_sha256) {
    auto s = sha256_start();
    if (!s) return fail(s.error());
    sha = std::move(*s);
  }
  HashOut out;
  while (true) {
    auto n = read(std::span(buf.get(), chunk_size));
    if (!n) {
      // An interrupted read delivered nothing, so repeating it neither skips nor doubles bytes in
      // the digests.
      if (n.error().kind == ErrorKind::interrupted) continue;
      return fail(n.error());
    }
    if (*n == 0) break;
    // The clamp keeps a reader that answers more than it was offered from making the hashers read
    // past the buffer.
    std::span<const std::uint8_t> chunk(buf.get(), std::min(*n, chunk_size));
    blake3_hasher_update(&b3, chunk.data(), chunk.size());
    if (sha && EVP_DigestUpdate(sha.get(), chunk.data(), chunk.size()) != 1)
      return fail(Error::other("SHA-256 update failed"));
    out.bytes += chunk.size();
    // The sink sees a chunk only after it was hashed and counted, and the chunk is valid only
    // during the call, since the next read overwrites the buffer.
    if (sink) {
      if (auto s = (*sink)(chunk); !s) return fail(s.error());
    }
  }
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&b3, digest, sizeof digest);
  out.blake3 = to_hex(digest);
  if (sha) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(sha.get(), md, &len) != 1) return fail(Error::other("SHA-256 final failed"));
    out.sha256 = to_hex(std::span<const std::uint8_t>(md, len));
  }
  return out;
}

Result<HashOut> hash_file_uncached(const fs::path& path, bool want_sha256) {
  int fd = platform::sys::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  // From here the reader owns the descriptor, so the early returns below close it too.
  CountingFile file = open_counting(path, fd);
  // A proof must come from the disk: pages still cached from writing the file (synced,
  // so clean) are dropped before the first read. Then read-ahead for a sequential pass;
  // each consumed chunk is dropped again below, so hashing a whole library does not push
  // out everything else.
  if (int err = ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); err != 0) return fail_errno(err);
  if (int err = ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); err != 0) return fail_errno(err);
  ReadFn read = [&file](std::span<std::uint8_t> buf) -> Result<std::size_t> {
    // Taken before the read, which grows the total. The descriptor starts at offset 0 and is read
    // in order, so the total is also the file offset: after one full 4 MiB chunk the next start is
    // 4194304. A refused drop is ignored here, as it cannot change the digest.
    std::uint64_t start = file.total();
    auto n = metered_read(file, buf);
    if (n && *n > 0)
      ::posix_fadvise(file.fd(), static_cast<off_t>(start), static_cast<off_t>(*n), POSIX_FADV_DONTNEED);
    return n;
  };
  return hash_reader(read, nullptr, want_sha256);
}

// Works on the text alone, so symbolic links below the root are not noticed. With root "/lib",
// "a/b" gives "/lib/a/b", while "a//b" and "a/" are refused for their empty piece.
std::optional<fs::path> join_safe(const fs::path& root, std::string_view relative) {
  if (relative.empty() || relative.front() == '/') return std::nullopt;
  std::string out = root.native();
  size_t pos = 0;
  while (true) {
    size_t slash = relative.find('/', pos);
    std::string_view piece = relative.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos)
      return std::nullopt;
    // A root that already ends in "/" gets no second one: "/" and "a" give "/a".
    if (!out.empty() && out.back() != '/') out += '/';
    out += piece;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return fs::path(out);
}

std::expected<HashOut, std::string> hash_relative(const fs::path& root, std::string_view relative) {
  auto joined = join_safe(root, relative);
  if (!joined) return std::unexpected(std::string("unsafe path"));
  auto out = hash_file_uncached(*joined, true);
  if (!out) return std::unexpected(out.error().text);
  return *out;
}

}  // namespace lu::hashio
