// Hashing reads: full-content BLAKE3 and, when asked, SHA-256 of a file in one pass over
// its bytes, for read-backs, the verify run, the backup and the manifests. Files are read
// in 4 MiB chunks with the page cache kept out (sequential read-ahead, each chunk dropped
// once consumed), so hashing a library does not evict everything else. Hashing reads are
// not source reads: they add nothing to srcio::bytes_read. Nothing here ever writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/store/srcio.hpp"

namespace lu::hashio {

inline constexpr std::size_t kChunk = 4 * 1024 * 1024;
// The chunk of a pass that hashes bytes and writes them on (a copy): small enough that a
// chunk read from the page cache is still in the processor's cache when it is hashed and
// written. With 4 MiB chunks each byte crossed memory three times and a copy of cached
// photos spent most of its time there.
inline constexpr std::size_t kCopyChunk = 256 * 1024;
// One system read asks for at most this many bytes.
inline constexpr std::size_t kMaxRead = 0x7ffffffe;

struct HashOut {
  std::string blake3;                 // 64 lower-case hex digits
  std::optional<std::string> sha256;  // present only when asked for
  std::uint64_t bytes = 0;            // bytes hashed
};

// A reader over one owned descriptor that counts what it reads (and reports each read to
// its metered device, which no reader on this platform has).
class CountingFile {
 public:
  CountingFile(int fd, std::optional<srcio::DeviceIndex> device, std::uint64_t handle)
      : fd_(fd), device_(device), handle_(handle) {}
  ~CountingFile();
  CountingFile(CountingFile&& o) noexcept;
  CountingFile& operator=(CountingFile&& o) noexcept;
  CountingFile(const CountingFile&) = delete;
  CountingFile& operator=(const CountingFile&) = delete;

  int fd() const { return fd_; }
  std::optional<srcio::DeviceIndex> device() const { return device_; }
  std::uint64_t handle() const { return handle_; }
  std::uint64_t total() const { return total_; }

  // The plain read of a generic byte reader: metered_read.
  Result<std::size_t> read(std::span<std::uint8_t> buf);
  // The vectored read: fills only the first non-empty buffer (0 when all are empty).
  Result<std::size_t> read_vectored(std::span<const std::span<std::uint8_t>> bufs);

 private:
  friend Result<std::size_t> metered_read(CountingFile& file, std::span<std::uint8_t> buf);
  int fd_;
  std::optional<srcio::DeviceIndex> device_;
  std::uint64_t handle_;
  std::uint64_t total_ = 0;
};

// Fills at most buf.size() bytes; the count (0 at the end) or the error with its kind.
using ReadFn = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;
// Accepts a whole buffer or fails.
using SinkFn = std::function<Status(std::span<const std::uint8_t>)>;

// Joins a root folder and a stored relative path, or refuses (absent) an empty path, a
// path starting with "/", and any piece between "/" that is empty, ".", ".." or holds
// a NUL byte. Nothing on the disk is read.
std::optional<std::filesystem::path> join_safe(const std::filesystem::path& root, std::string_view relative);

// Both digests of root/relative; "unsafe path" for a refused relative path (the disk is
// not touched), else the I/O error's text.
std::expected<HashOut, std::string> hash_relative(const std::filesystem::path& root, std::string_view relative);

// Hashes a whole file read-only with the page cache kept out: what is cached of the file
// (clean pages) is dropped first, so the bytes come from the disk. Errors of the open, of the
// cache advice and of reads are returned; the descriptor is closed on every path.
Result<HashOut> hash_file_uncached(const std::filesystem::path& path, bool want_sha256);

// A counting reader taking over an open descriptor: no device, handle 0, total 0.
CountingFile open_counting(const std::filesystem::path& path, int fd);

// Hashes everything `read` yields in reads of `chunk` bytes (one buffer per call; 4 MiB
// unless the caller asks otherwise), repeating interrupted reads, passing every chunk to
// `sink` when given. Any other read error, or a sink error, ends the call with that error
// and no digest.
Result<HashOut> hash_reader(const ReadFn& read, const SinkFn* sink, bool want_sha256, std::size_t chunk = kChunk);

// One system read of at most min(buf.size(), kMaxRead) bytes; an interrupted read is
// returned as such (kind interrupted), not repeated. Grows the reader's total.
Result<std::size_t> metered_read(CountingFile& file, std::span<std::uint8_t> buf);

// Lower-case hex of bytes.
std::string to_hex(std::span<const std::uint8_t> bytes);
// BLAKE3 of bytes in lower-case hex (64 digits).
std::string blake3_hex(std::span<const std::uint8_t> bytes);

}  // namespace lu::hashio
