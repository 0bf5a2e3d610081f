/*
 * Reads a source once and decides from those same bytes whether it still matches its recorded key.
 * A plain file or a zip member is wrapped in a checking reader, which the hasher pulls from while
 * it feeds the optional sink; the key is compared after the last byte. For light keys the wrapper
 * also keeps the start and end of the stream, so no second read is needed. Zip archives stay open
 * in the caller's slot, which makes consecutive members of one archive cheap.
 */
#include "core/copy/library_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/source/read_light.hpp"
#include "core/store/srcio.hpp"

namespace lu::library {
namespace fs = std::filesystem;

namespace {

// Both lengths must agree with those used when the light keys were made, or unchanged sources
// would be refused.
constexpr std::uint64_t kHeadBudget = 262'144;  // the light key's head
constexpr std::uint64_t kTailBytes = 65'536;    // the light key's tail

constexpr const char* kChanged = "the source changed since the scan (its size, start or end differ); scan again";

// Sits between the source and the hasher: counts the bytes, keeps what a light key needs,
// and marks every read error as the source's.
class CheckingReader final : public read::Reader {
 public:
  CheckingReader(read::Reader& inner, const ContentKey& key, std::uint64_t size,
                 const std::atomic<bool>* stop = nullptr)
      : inner_(inner), size_(size), keep_(key.kind == ContentKey::Kind::light), stop_(stop) {
    head_budget_ = std::min(size, kHeadBudget);
    keep_tail_ = keep_ && key.text.starts_with("t");
    // The tail never overlaps the head. For 1,000,000 bytes it starts at 934,464; for 300,000
    // bytes it starts at 262,144, where the head ends, and holds 37,856 bytes. A file shorter than
    // 64 KiB lies wholly in the head and has an empty tail.
    tail_start_ = size < kTailBytes ? head_budget_ : std::max(head_budget_, size - kTailBytes);
  }

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    // The flag is looked at before each read, so a read already under way completes first.
    if (stop_ && stop_->load()) return fail(Error::other("stopped"));
    // Against a light key, one byte past the recorded size is enough to know the source
    // changed: never read more. (A full BLAKE3 key is decided by the digest alone.)
    if (keep_) {
      if (count_ > size_) return fail(Error::invalid_data(kChanged));
      // The check above keeps the subtraction from wrapping. With a size of 100 and 100 bytes
      // counted, one more byte is requested: getting none is a normal end, while getting one makes
      // the count 101 and the next call fails.
      buf = buf.first(static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size_ + 1 - count_)));
    }
    auto n = inner_.read(buf);
    // Passed on unmarked, and before anything is counted, so that the repeated read continues at
    // the same position.
    if (!n && n.error().kind == ErrorKind::interrupted) return n;  // repeated by the hasher
    if (!n) return fail(read::source_read_error(n.error().kind, n.error()));
    const std::uint64_t start = count_;
    count_ += *n;
    if (keep_ && count_ <= size_) keep(buf.first(*n), start);
    return n;
  }

  std::uint64_t count() const { return count_; }
  const Bytes& head() const { return head_; }
  // None means the key has no tail part, which differs from the empty tail of a short file with a
  // "t" key.
  std::optional<std::span<const std::uint8_t>> tail() const {
    if (!keep_tail_) return std::nullopt;
    return std::span<const std::uint8_t>(tail_);
  }

 private:
  // Relies on pieces arriving in order without gaps. One piece may feed both buffers: in a file of
  // 300,000 bytes, the piece from 262,000 to 263,000 gives its first 144 bytes to the head and the
  // other 856 to the tail.
  void keep(std::span<const std::uint8_t> piece, std::uint64_t start) {
    const std::uint64_t end = start + piece.size();
    if (start < head_budget_) {
      auto upto = std::min(end, head_budget_) - start;
      head_.insert(head_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(upto));
    }
    if (keep_tail_ && end > tail_start_) {
      auto from = std::max(start, tail_start_) - start;
      tail_.insert(tail_.end(), piece.begin() + static_cast<std::ptrdiff_t>(from), piece.end());
    }
  }

  // Held by reference, so the wrapped reader must outlive this object.
  read::Reader& inner_;
  std::uint64_t size_;
  bool keep_;
  const std::atomic<bool>* stop_;
  bool keep_tail_ = false;
  std::uint64_t head_budget_ = 0, tail_start_ = 0, count_ = 0;
  Bytes head_, tail_;
};

// A source file opened read-only as a counting reader (a fresh handle id, its metered
// device, none here), seekable so the zip reader can stand on it.
class SourceFile final : public read::SeekReader {
 public:
  static Result<std::unique_ptr<SourceFile>> open(const fs::path& path) {
    // As the scan opens sources: no link followed, no wait on a FIFO, regular files only,
    // and the access time kept where the system allows it.
    int fd = platform::open_keeping_atime(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0 && errno == ELOOP) return fail(Error::invalid_input("not a regular file (symbolic link)"));
    if (fd < 0) return fail_errno(errno);
    // From here the descriptor is closed on every early return, until release hands it to the
    // counting file.
    platform::Fd owned(fd);
    struct stat st {};
    if (platform::sys::fstat(fd, &st) != 0) return fail_errno(errno);
    if (!S_ISREG(st.st_mode)) return fail(Error::invalid_input("not a regular file"));
    // Non-blocking mode was needed only for the open; it is cleared so that later reads wait for
    // data normally.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd = owned.release();
    return std::unique_ptr<SourceFile>(
        new SourceFile(hashio::CountingFile(fd, srcio::device_for_path(path), srcio::next_handle())));
  }

  Result<std::size_t> read(std::span<std::uint8_t> buf) override {
    // Interrupted reads are repeated here, so users of this reader, the zip reader included, do
    // not see them.
    for (;;) {
      auto n = hashio::metered_read(file_, buf);
      if (n || n.error().kind != ErrorKind::interrupted) return n;
    }
  }

  Result<std::uint64_t> seek(std::int64_t offset, read::Whence whence) override {
    int how = whence == read::Whence::start ? SEEK_SET : whence == read::Whence::current ? SEEK_CUR : SEEK_END;
    off_t at = ::lseek(file_.fd(), static_cast<off_t>(offset), how);
    if (at < 0) return fail_errno(errno);
    return static_cast<std::uint64_t>(at);
  }

 private:
  explicit SourceFile(hashio::CountingFile file) : file_(std::move(file)) {}
  hashio::CountingFile file_;
};

}  // namespace

Result<zip::Archive*> open_source_file(OpenZip& slot, const fs::path& zip_path) {
  // The returned pointer leads into the slot and is valid only until the slot is given another
  // archive or destroyed.
  if (slot.archive && slot.path == zip_path) return &*slot.archive;
  slot.archive.reset();  // the old archive's file is closed first
  auto file = SourceFile::open(zip_path);
  if (!file) return fail(file.error());
  auto archive = zip::Archive::open(std::move(*file));
  if (!archive) return fail(Error::other(archive.error().text));
  // The path is stored only after a successful open. After a failure the slot is empty, and the
  // old path left in it cannot match because the archive is tested first.
  slot.path = zip_path;
  slot.archive.emplace(std::move(*archive));
  return &*slot.archive;
}

Result<hashio::HashOut> hash_source_file(const CopyRequest& request, OpenZip& slot, const hashio::SinkFn* sink) {
  if (request.is_member()) {
    auto archive = open_source_file(slot, request.source);
    if (!archive) return fail(archive.error());
    auto member = (*archive)->open_member(std::string_view(*request.zip_entry));
    if (!member) return fail(Error::other(member.error().text));
    return hash_and_check(**member, sink, request.key, request.size, request.stop);
  }
  auto file = SourceFile::open(request.source);
  if (!file) return fail(file.error());
  return hash_and_check(**file, sink, request.key, request.size, request.stop);
}

Result<hashio::HashOut> hash_and_check(read::Reader& reader, const hashio::SinkFn* sink,
                                       const ContentKey& expected, std::uint64_t expected_size,
                                       const std::atomic<bool>* stop) {
  CheckingReader checking(reader, expected, expected_size, stop);
  // The sink receives bytes before the key is checked, so a caller must discard what it wrote if
  // this function fails.
  auto out = hashio::hash_reader([&](std::span<std::uint8_t> buf) { return checking.read(buf); }, sink, false,
                                 hashio::kCopyChunk);
  if (!out) return fail(out.error());
  if (expected.kind == ContentKey::Kind::light) {
    // The count catches a source that became shorter or longer, and the rebuilt key catches
    // changed bytes in the head or tail.
    if (checking.count() != expected_size ||
        read::light_key(expected_size, checking.head(), checking.tail()) != expected.text)
      return fail(Error::invalid_data(kChanged));
  } else if (out->blake3 != expected.text) {
    return fail(Error::invalid_data("BLAKE3 mismatch after copy: expected " + expected.text + ", got " + out->blake3));
  }
  return out;
}

std::uint64_t available_space(const fs::path& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  // Available blocks are counted in units of f_frsize: 1,000 blocks of 4,096 bytes give 4,096,000.
  // A full volume also answers 0, so callers cannot tell it from an error.
  return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace lu::library
