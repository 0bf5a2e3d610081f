// Reading source files: the metered reader that every read of a source goes through,
// the full read that hashes every byte with BLAKE3 while keeping what the metadata
// reader needs, and the mark that tells a source fault from a destination fault.
// Assumes files of any size (up to many GiB); keeps at most ~48 MiB of a large file.
// Never writes: sources are opened O_RDONLY|O_CLOEXEC and never modified.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/base/error.hpp"
#include "core/store/scan_file_record.hpp"

namespace lu::read {

// A sequential byte source: a file, a zip member, or bytes in memory.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads at most buf.size() bytes into buf; 0 means the end. Interrupted system calls
  // are retried inside; any other failure is an error.
  virtual Result<std::size_t> read(std::span<std::uint8_t> buf) = 0;
};

enum class Whence { start, current, end };

// A reader that can also move: files and bytes in memory (the zip reader needs this).
class SeekReader : public Reader {
 public:
  // Moves to the offset counted from `whence`; answers the new position from the start.
  // A position before the start is an invalid-input error.
  virtual Result<std::uint64_t> seek(std::int64_t offset, Whence whence) = 0;
};

// Fills buf completely, or fails with "failed to fill whole buffer" (kind invalid-data)
// when the reader ends first.
Status read_exact(Reader& reader, std::span<std::uint8_t> buf);
// Reads until buf is full or a read answers 0; answers the count.
Result<std::size_t> read_up_to(Reader& reader, std::span<std::uint8_t> buf);

// An open source file. Every read of n > 0 bytes is reported to the metering hook and
// added to the process-wide count of source bytes read (srcio). One read asks the
// system for at most 0x7FFFFFFE bytes. The descriptor is closed on destruction.
// Reading leaves the file's access time alone where the system allows it. A read that
// meets the end checks that the file is still what was read: when it now ends before
// the furthest byte read, or was modified since it was opened, that read fails (kind
// invalid-data, "the file changed while it was read ..."), so no caller records bytes
// that are no longer there.
class MeteredFile final : public SeekReader {
 public:
  // Opens a regular file read-only. A symbolic link as the last component, a FIFO, a
  // socket or a device is refused (kind invalid-input) without blocking on it.
  static Result<MeteredFile> open(const std::filesystem::path& path);

  MeteredFile(MeteredFile&& other) noexcept;
  MeteredFile& operator=(MeteredFile&& other) noexcept;
  MeteredFile(const MeteredFile&) = delete;
  MeteredFile& operator=(const MeteredFile&) = delete;
  ~MeteredFile() override;

  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  Result<std::uint64_t> seek(std::int64_t offset, Whence whence) override;

  std::uint64_t position() const { return pos_; }
  std::uint64_t handle() const { return handle_; }
  std::optional<std::uint32_t> device() const { return device_; }
  int fd() const { return fd_; }
  // Size of the open file from fstat.
  Result<std::uint64_t> file_size() const;

 private:
  MeteredFile(int fd, std::uint64_t handle, std::optional<std::uint32_t> device, std::int64_t mtime_ns);
  Status check_unchanged() const;
  int fd_ = -1;
  std::uint64_t handle_ = 0;
  std::uint64_t pos_ = 0;
  std::optional<std::uint32_t> device_;
  std::int64_t mtime_ns_ = 0;    // modification time when opened
  std::uint64_t read_end_ = 0;   // one past the furthest byte read
};

// A seekable view of bytes in memory (not metered: the bytes were read already).
class MemoryReader final : public SeekReader {
 public:
  explicit MemoryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  Result<std::uint64_t> seek(std::int64_t offset, Whence whence) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_ = 0;
};

// A reader that ends when a stop flag is raised: each read and seek looks at the flag
// first and fails (kind other, kStopped) once it is up, so a long read (a 40 GiB file, a
// member of a large zip) ends within one chunk of a cancel. Owns the reader it guards.
inline constexpr std::string_view kStopped = "stopped";

class StopReader final : public SeekReader {
 public:
  StopReader(std::unique_ptr<SeekReader> inner, const std::atomic<bool>& stop)
      : inner_(std::move(inner)), stop_(stop) {}
  Result<std::size_t> read(std::span<std::uint8_t> buf) override;
  Result<std::uint64_t> seek(std::int64_t offset, Whence whence) override;

 private:
  std::unique_ptr<SeekReader> inner_;
  const std::atomic<bool>& stop_;
};

// What one read of a file or zip member kept (owned by the caller, handed to
// read::read_file). Exactly one of blake3 and light_key is present (once a read_whole
// answer went through finish_hash).
struct SourceBytes {
  Bytes head;                             // bytes from the start of the file
  Bytes tail;                             // bytes from tail_offset on; empty when the head holds all
  std::optional<std::string> blake3;      // full read: 64 lower-case hex digits
  std::optional<std::string> light_key;   // light read: "t"/"h" + 64 hex digits
  std::optional<Bytes> moov;              // light read of a movie: its "moov" payload
  std::uint64_t tail_offset = 0;          // offset in the file of the first tail byte
  std::uint64_t size = 0;                 // full read: bytes read; light read: recorded size
  std::uint64_t bytes_read = 0;           // bytes taken from the source by this read
};

// Sizes of the full read.
inline constexpr std::uint64_t kKeepAllLimit = 128ull << 20;  // keep every byte up to this
inline constexpr std::size_t kHeadKeep = 16u << 20;           // head kept above it
inline constexpr std::size_t kTailWindow = 32u << 20;         // tail cut back when it passes this
inline constexpr std::size_t kTailKeep = 16u << 20;           // ... to its last 16 MiB
inline constexpr std::size_t kReadChunk = 256u << 10;     // one read: hashed while in the cache

// Reads `reader` to its end, hashing every byte with BLAKE3. `pre_read` (bytes a
// declined light read of a zip member already took) counts as read first. Files whose
// recorded size is at most 128 MiB are kept whole; larger ones as the first 16 MiB and
// the last 16 MiB. A file that grows past 128 MiB while it is read is switched to the
// head-and-tail form then, so memory stays bounded whatever the recorded size said.
// The answer's size is the number of bytes actually read. Read errors pass unchanged.
Result<SourceBytes> read_and_hash(Reader& reader, Bytes pre_read, std::uint64_t recorded_size);

// Reads a file whose recorded size is at most 128 MiB whole, leaving its BLAKE3 to
// finish_hash (blake3 and light_key both absent until then): the scan has one reading
// thread per disk, and hashing there capped a disk of copies at one core while the
// hashing pool waited. Reading goes straight into the kept bytes. A larger recorded size,
// or a file that turns out longer than recorded, is read and hashed as read_and_hash does.
Result<SourceBytes> read_whole(Reader& reader, std::uint64_t recorded_size);
// Hashes the kept bytes of a read_whole answer that has no digest yet; else nothing.
void finish_hash(SourceBytes& bytes);

// What the scan worker takes from its read budget before reading a file or zip member of
// `size` bytes: the size itself (at least 1) up to 128 MiB, else 32 MiB (a larger file
// is kept as head and tail, never whole).
std::uint64_t read_share_for_size(std::uint64_t size);

// Lower-case hex of bytes.
std::string hex(std::span<const std::uint8_t> bytes);

// Marks an error of a source read (the SourceReadError mark, Error::source_read), so a
// copy can tell a source fault (the file changed or vanished under it) from a fault of
// its destination. The answer has `kind` and shows the underlying error's text.
Error source_read_error(ErrorKind kind, Error inner);
inline bool is_source_read_error(const Error& e) { return e.source_read; }

}  // namespace lu::read
