#include "core/source/read_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "blake3.h"
#include "core/platform/fs.hpp"
#include "core/platform/memory.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/srcio.hpp"

namespace lu::read {

namespace {
constexpr std::size_t kMaxSystemRead = 0x7FFFFFFE;

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}
}  // namespace

Status read_exact(Reader& reader, std::span<std::uint8_t> buf) {
  auto got = read_up_to(reader, buf);
  if (!got) return fail(got.error());
  if (*got < buf.size()) return fail(Error::invalid_data("failed to fill whole buffer"));
  return {};
}

Result<std::size_t> read_up_to(Reader& reader, std::span<std::uint8_t> buf) {
  std::size_t done = 0;
  while (done < buf.size()) {
    auto n = reader.read(buf.subspan(done));
    if (!n) return fail(n.error());
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

// ---- MeteredFile ----

Result<MeteredFile> MeteredFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps a FIFO named like a photo from hanging the open; O_NOFOLLOW refuses
  // a file swapped for a link after the walk looked at it.
  int fd = platform::open_keeping_atime(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ELOOP) return fail(Error::invalid_input("not a regular file (symbolic link)"));
    return fail_errno(err);
  }
  struct stat st {};
  if (platform::sys::fstat(fd, &st) != 0) {
    int err = errno;
    platform::sys::close(fd);
    return fail_errno(err);
  }
  if (!S_ISREG(st.st_mode)) {
    platform::sys::close(fd);
    return fail(Error::invalid_input("not a regular file"));
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::uint64_t handle = srcio::handle_counter.fetch_add(1);
  return MeteredFile(fd, handle, srcio::device_for_path(path), mtime_ns(st));
}

MeteredFile::MeteredFile(int fd, std::uint64_t handle, std::optional<std::uint32_t> device, std::int64_t mtime_ns)
    : fd_(fd), handle_(handle), device_(device), mtime_ns_(mtime_ns) {}

MeteredFile::MeteredFile(MeteredFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), handle_(other.handle_), pos_(other.pos_),
      device_(other.device_), mtime_ns_(other.mtime_ns_), read_end_(other.read_end_) {}

MeteredFile& MeteredFile::operator=(MeteredFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) platform::sys::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    handle_ = other.handle_;
    pos_ = other.pos_;
    device_ = other.device_;
    mtime_ns_ = other.mtime_ns_;
    read_end_ = other.read_end_;
  }
  return *this;
}

MeteredFile::~MeteredFile() {
  if (fd_ >= 0) platform::sys::close(fd_);
}

Result<std::size_t> MeteredFile::read(std::span<std::uint8_t> buf) {
  std::size_t want = std::min(buf.size(), kMaxSystemRead);
  for (;;) {
    ssize_t n = platform::sys::read(fd_, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_errno(errno);
    }
    if (n > 0) {
      if (device_) srcio::account_read(*device_, handle_, pos_, static_cast<std::uint64_t>(n));
      pos_ += static_cast<std::uint64_t>(n);
      read_end_ = std::max(read_end_, pos_);
      srcio::bytes_read.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
    } else if (want > 0) {
      if (auto same = check_unchanged(); !same) return fail(same.error());
    }
    return static_cast<std::size_t>(n);
  }
}

// At the end of the file: the bytes read must all still be there and unmodified. A
// file cut short or rewritten under the read would otherwise be recorded with a size
// and a fingerprint of bytes that no longer exist.
Status MeteredFile::check_unchanged() const {
  struct stat st {};
  if (platform::sys::fstat(fd_, &st) != 0) return fail_errno(errno);
  auto now = static_cast<std::uint64_t>(st.st_size);
  if (now < read_end_ || mtime_ns(st) != mtime_ns_) {
    return fail(Error::invalid_data(fmt::format("the file changed while it was read (it now holds {} bytes; {} were read)",
                                                now, read_end_)));
  }
  return {};
}

Result<std::uint64_t> MeteredFile::seek(std::int64_t offset, Whence whence) {
  int w = whence == Whence::start ? SEEK_SET : whence == Whence::current ? SEEK_CUR : SEEK_END;
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), w);
  if (r < 0) return fail_errno(errno);
  pos_ = static_cast<std::uint64_t>(r);
  return pos_;
}

Result<std::uint64_t> MeteredFile::file_size() const {
  struct stat st {};
  if (platform::sys::fstat(fd_, &st) != 0) return fail_errno(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

// ---- MemoryReader ----

Result<std::size_t> StopReader::read(std::span<std::uint8_t> buf) {
  if (stop_.load()) return fail(Error::other(std::string(kStopped)));
  return inner_->read(buf);
}

Result<std::uint64_t> StopReader::seek(std::int64_t offset, Whence whence) {
  if (stop_.load()) return fail(Error::other(std::string(kStopped)));
  return inner_->seek(offset, whence);
}

Result<std::size_t> MemoryReader::read(std::span<std::uint8_t> buf) {
  if (pos_ >= bytes_.size()) return std::size_t{0};
  std::size_t n = std::min<std::uint64_t>(buf.size(), bytes_.size() - pos_);
  std::memcpy(buf.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

Result<std::uint64_t> MemoryReader::seek(std::int64_t offset, Whence whence) {
  std::int64_t base = whence == Whence::start ? 0
                      : whence == Whence::current ? static_cast<std::int64_t>(pos_)
                                                  : static_cast<std::int64_t>(bytes_.size());
  std::int64_t to = 0;
  if (__builtin_add_overflow(base, offset, &to) || to < 0)
    return fail(Error::invalid_input("invalid seek to a negative or overflowing position"));
  pos_ = static_cast<std::uint64_t>(to);
  return pos_;
}

// ---- full read ----

namespace {

// The bytes a full read keeps while it hashes: everything (keep-all mode), or the first
// 16 MiB and a moving window of the last bytes.
class Keeper {
 public:
  Keeper(std::uint64_t recorded_size, std::size_t pre_len) : keep_all_(recorded_size <= kKeepAllLimit) {
    std::uint64_t first = keep_all_ ? std::max<std::uint64_t>(recorded_size, pre_len)
                                    : std::max<std::uint64_t>(kHeadKeep, pre_len);
    head_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(first, kKeepAllLimit)));
    platform::advise_huge_pages(head_.data(), head_.capacity());
  }

  void add(std::span<const std::uint8_t> piece) {
    total_ += piece.size();
    if (keep_all_ && head_.size() + piece.size() > kKeepAllLimit) leave_keep_all();
    if (keep_all_) {
      head_.insert(head_.end(), piece.begin(), piece.end());
      return;
    }
    std::size_t to_head = head_.size() < kHeadKeep ? std::min(piece.size(), kHeadKeep - head_.size()) : 0;
    head_.insert(head_.end(), piece.begin(), piece.begin() + to_head);
    tail_.insert(tail_.end(), piece.begin() + to_head, piece.end());
    if (tail_.size() > kTailWindow) cut_tail();
  }

  SourceBytes finish(std::string blake3) {
    if (!keep_all_ && tail_.size() > kTailKeep) cut_tail();
    if (head_.size() + tail_.size() == total_) {
      head_.insert(head_.end(), tail_.begin(), tail_.end());
      tail_.clear();
      tail_.shrink_to_fit();
    }
    SourceBytes out;
    out.tail_offset = total_ - tail_.size();
    out.head = std::move(head_);
    out.tail = std::move(tail_);
    out.blake3 = std::move(blake3);
    out.size = total_;
    out.bytes_read = total_;
    return out;
  }

 private:
  // The file grew past what its recorded size promised: go over to head and tail, so a
  // growing file cannot pin more than the bounded window in memory.
  void leave_keep_all() {
    keep_all_ = false;
    if (head_.size() > kHeadKeep) {
      std::size_t from = std::max(kHeadKeep, head_.size() - std::min(head_.size(), kTailKeep));
      tail_.assign(head_.begin() + from, head_.end());
      head_.resize(kHeadKeep);
      head_.shrink_to_fit();
    }
  }

  void cut_tail() { tail_.erase(tail_.begin(), tail_.end() - kTailKeep); }

  bool keep_all_;
  Bytes head_;
  Bytes tail_;
  std::uint64_t total_ = 0;
};

}  // namespace

std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::uint64_t read_share_for_size(std::uint64_t size) {
  constexpr std::uint64_t kKeepAll = 128ull << 20;
  if (size > kKeepAll) return 32ull << 20;
  return std::max<std::uint64_t>(size, 1);
}

Result<SourceBytes> read_and_hash(Reader& reader, Bytes pre_read, std::uint64_t recorded_size) {
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  Keeper keeper(recorded_size, pre_read.size());
  blake3_hasher_update(&hasher, pre_read.data(), pre_read.size());
  keeper.add(pre_read);
  pre_read = Bytes();
  // Each slice is read into one small buffer, hashed while it is still in the processor's
  // cache, and then appended to the kept bytes, which were reserved for the recorded size
  // and so are written once. Reading straight into the kept bytes made every byte cross
  // memory three times (zeroed when the vector grew, written by the read, read again by
  // the hash once 4 MiB had pushed it out of the cache).
  auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
  for (;;) {
    auto n = reader.read({buf.get(), kReadChunk});
    if (!n) return fail(n.error());
    if (*n == 0) break;
    std::span<const std::uint8_t> piece(buf.get(), *n);
    blake3_hasher_update(&hasher, piece.data(), piece.size());
    keeper.add(piece);
  }
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  return keeper.finish(hex(digest));
}

Result<SourceBytes> read_whole(Reader& reader, std::uint64_t recorded_size) {
  if (recorded_size > kKeepAllLimit) return read_and_hash(reader, {}, recorded_size);
  // Read a chunk at a time into a buffer that stays in the cache and appended from there:
  // a head sized up front is zeroed first, one more pass over memory than the read, and
  // that pass took a quarter of a scan of copies. Huge pages are asked for before the
  // first write: a photo of a few MiB otherwise costs a page fault per 4 KiB.
  const auto want = static_cast<std::size_t>(recorded_size);
  Bytes head;
  head.reserve(want);
  platform::advise_huge_pages(head.data(), head.capacity());
  thread_local const std::unique_ptr<std::uint8_t[]> chunk(new std::uint8_t[kReadChunk]);
  while (head.size() < want) {
    auto n = reader.read({chunk.get(), std::min(want - head.size(), kReadChunk)});
    if (!n) return fail(n.error());
    if (*n == 0) break;
    head.insert(head.end(), chunk.get(), chunk.get() + *n);
  }
  const std::size_t got = head.size();
  if (got == recorded_size) {
    // A file that grew while it was read goes on as a streamed read, so its memory stays
    // bounded whatever it grows to.
    std::uint8_t probe[4096];
    auto more = reader.read(probe);
    if (!more) return fail(more.error());
    if (*more > 0) {
      head.insert(head.end(), probe, probe + *more);
      return read_and_hash(reader, std::move(head), recorded_size);
    }
  }
  SourceBytes out;
  out.size = head.size();
  out.bytes_read = head.size();
  out.head = std::move(head);
  return out;
}

void finish_hash(SourceBytes& bytes) {
  if (bytes.blake3 || bytes.light_key) return;
  // A digest of part of a file would let two different files pass as one content.
  LU_ASSERT(bytes.tail.empty() && bytes.head.size() == bytes.size);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, bytes.head.data(), bytes.head.size());
  std::uint8_t digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, BLAKE3_OUT_LEN);
  bytes.blake3 = hex(digest);
}

Error source_read_error(ErrorKind kind, Error inner) {
  Error e{kind, std::move(inner.text)};
  e.source_read = true;
  return e;
}

}  // namespace lu::read
