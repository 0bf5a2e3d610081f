/*
 * Appends blobs to a pack file, notes each one in a text index, and later hands them back by hex
 * digest once their hash has been checked. create_writer reads the job's earlier pairs through
 * open_reader and then creates a fresh pair; store_blob adds to that pair under the writer's lock.
 * open_reader gathers a job's indexes into one map that points into open pack descriptors, and
 * read_blob follows an entry to its bytes. The map does not change after loading and reads are
 * positional, so reading needs no lock. The removal functions work from file names and sizes alone
 * and never look inside a pack.
 */
#include "core/source/sidestore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <set>
#include <cstring>
#include <string>
#include <system_error>

#include "blake3.h"
#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/store/guard.hpp"

namespace lu::sidestore {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxIo = 2'147'483'646;  // largest single read or write asked for
constexpr std::string_view kPackSuffix = ".pack.lu-scratch";
constexpr std::string_view kIndexSuffix = ".idx.lu-scratch";

// The closing dash keeps jobs apart: "side-1-" is not a prefix of "side-12-0.pack.lu-scratch".
std::string job_prefix(std::int64_t job) { return "side-" + std::to_string(job) + "-"; }

// Writes everything, in pieces the kernel accepts; an interrupted write is retried and a
// write that accepts nothing is an error.
Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  // Empty input makes no system call and succeeds, so a zero-length blob still gets its index
  // line.
  while (!bytes.empty()) {
    ssize_t n = platform::sys::write(fd, bytes.data(), std::min(bytes.size(), kMaxIo));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(errno);
    if (n == 0) return fail(Error::other("failed to write whole buffer"));
    // A short write is normal: if 4 of 10 bytes were accepted, the next round asks for the
    // remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Fills the buffer from the offset with positional reads; false on an error or when the
// file ends first.
bool pread_exact(int fd, std::uint8_t* out, std::uint64_t len, std::uint64_t offset) {
  while (len > 0) {
    // pread leaves the descriptor's file position alone, which lets several threads read one pack
    // at the same time.
    ssize_t n = platform::sys::pread(fd, out, std::min<std::uint64_t>(len, kMaxIo), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out += n;
    len -= static_cast<std::uint64_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Opens the path as the guard resolved it, not as it was passed in. O_EXCL makes a name that is
// already taken an error, so existing data is never truncated. The caller owns the descriptor.
Result<int> open_new(const guard::WritableRoots& roots, const fs::path& path) {
  auto resolved = guard::check_writable(roots, path);
  if (!resolved) return fail(resolved.error());
  int fd = platform::sys::open(resolved->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return fail_errno(errno);
  return fd;
}

// Every stat failure counts as "not there", a dangling link included. open_new still refuses a
// name that is in fact taken.
bool exists_following(const fs::path& p) {
  struct stat st;
  return platform::sys::stat(p.c_str(), &st) == 0;
}

// An unsigned decimal: digits with one optional leading "+", no overflow, not empty.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  // from_chars takes no plus sign, so it is cut off first; a lone "+" becomes empty and is refused
  // by the next test.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end pointer must reach the end of the text, otherwise "12x" would pass as 12.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// One index line: key, offset and length, the first three fields at single spaces.
std::optional<std::pair<std::string_view, SideEntry>> parse_line(std::string_view line) {
  std::string_view fields[3];
  // Two spaces in a row give an empty field, which parse_u64 refuses. The third field may end at a
  // space or at the end of the line, and whatever follows that space is ignored.
  for (int i = 0; i < 3; ++i) {
    std::size_t sp = line.find(' ');
    if (sp == std::string_view::npos) {
      if (i < 2) return std::nullopt;
      fields[i] = line;
      line = {};
    } else {
      fields[i] = line.substr(0, sp);
      line.remove_prefix(sp + 1);
    }
  }
  // Only the length is tested. read_blob compares the key with lower-case hex, so a key made of
  // other characters never yields bytes.
  if (fields[0].size() != 64) return std::nullopt;
  auto offset = parse_u64(fields[1]);
  auto length = parse_u64(fields[2]);
  if (!offset || !length) return std::nullopt;
  // The pack number 0 is a placeholder until add_index sets the real one.
  return std::pair{fields[0], SideEntry{0, *offset, *length}};
}

// Reads the whole file or gives none. One invalid byte rejects the entire index, not just the line
// it stands in.
std::optional<std::string> read_text_file(const fs::path& p) {
  int fd = platform::sys::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = platform::sys::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      platform::sys::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  platform::sys::close(fd);
  if (lossy_utf8(text) != text) return std::nullopt;  // not valid UTF-8
  return text;
}

// Adds the lines of one index to the store, first entry of a key winning.
void add_index(SideStore& store, std::string_view text, std::size_t pack) {
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    // Without a newline the rest of the text is the line. A last line cut from "... 4096 1234" to
    // "... 4096 12" still parses, and it is the digest check in read_blob that refuses the
    // shortened blob.
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto parsed = parse_line(line);
    if (!parsed) continue;
    parsed->second.pack = pack;
    // try_emplace leaves an existing entry as it is, also one from a pack loaded before. The key
    // is copied because the text it points into is gone once open_reader moves on.
    store.entries.try_emplace(std::string(parsed->first), parsed->second);
  }
}

// Clearing the list makes a second call harmless; otherwise it could close numbers the system has
// since given to other files.
void close_all(std::vector<int>& fds) {
  for (int fd : fds) platform::sys::close(fd);
  fds.clear();
}

}  // namespace

// High half first: 0xA7 becomes "a7". The lower case matters, since index keys are compared byte
// for byte.
std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::optional<Digest> digest_from_hex(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  Digest d{};
  for (std::size_t i = 0; i < 32; ++i) {
    auto [ptr, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, d[i], 16);
    // Both characters must be used up: "4g" parses as 4 but stops one character early and is
    // refused.
    if (ec != std::errc() || ptr != text.data() + 2 * i + 2) return std::nullopt;
  }
  return d;
}

Digest blake3_of(std::span<const std::uint8_t> bytes) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  blake3_hasher_update(&h, bytes.data(), bytes.size());
  Digest d;
  blake3_hasher_finalize(&h, d.data(), d.size());
  return d;
}

// The digest's bytes are already evenly spread, so its first few serve as the hash. memcpy avoids
// an unaligned read.
std::size_t DigestHash::operator()(const Digest& d) const noexcept {
  std::size_t h;
  std::memcpy(&h, d.data(), sizeof h);
  return h;
}

SideWriter::~SideWriter() {
  // -1 marks a file that was never opened, as when create_writer gives up early. The earlier store
  // closes its own packs.
  if (pack >= 0) platform::sys::close(pack);
  if (index >= 0) platform::sys::close(index);
}

SideStore::SideStore(SideStore&& other) noexcept
    : packs(std::move(other.packs)), entries(std::move(other.entries)) {
  // The emptied source must hold no descriptors, or its destructor would close the packs that now
  // belong to this object.
  other.packs.clear();
}

SideStore& SideStore::operator=(SideStore&& other) noexcept {
  // Self-assignment would otherwise close the very packs the store goes on using.
  if (this != &other) {
    close_all(packs);
    packs = std::move(other.packs);
    entries = std::move(other.entries);
    other.packs.clear();
  }
  return *this;
}

SideStore::~SideStore() { close_all(packs); }

fs::path side_folder(const fs::path& db_path) {
  fs::path parent = db_path.parent_path();
  if (parent.empty()) parent = "/";
  return parent / "side";
}

Result<std::shared_ptr<SideWriter>> create_writer(const guard::WritableRoots& roots,
                                                  const fs::path& db_path, std::int64_t job) {
  fs::path folder = side_folder(db_path);
  auto made = guard::create_dir_all(roots, folder);
  if (!made) return fail(made.error());
  const std::string prefix = job_prefix(job);
  fs::path pack_path, index_path;
  // Both names must be free. With a full pair 0 and a lone pack 1 left from a failed index open,
  // the new pair gets number 2.
  for (std::uint64_t n = 0;; ++n) {
    pack_path = folder / (prefix + std::to_string(n) + std::string(kPackSuffix));
    index_path = folder / (prefix + std::to_string(n) + std::string(kIndexSuffix));
    if (!exists_following(pack_path) && !exists_following(index_path)) break;
  }
  auto writer = std::make_shared<SideWriter>();
  writer->folder = folder;
  // Runs before the new files are created, so the earlier store does not take in this run's own
  // empty pair. With no earlier entries the pointer stays null.
  if (auto earlier = open_reader(folder, job)) writer->earlier = std::make_unique<SideStore>(std::move(*earlier));
  auto pack = open_new(roots, pack_path);
  if (!pack) return fail(pack.error());
  auto index = open_new(roots, index_path);
  if (!index) {
    // The writer does not own the pack descriptor yet, so its destructor would not close it.
    platform::sys::close(*pack);
    return fail(index.error());
  }
  {
    // No other thread can see the writer yet; the lock satisfies the GUARDED_BY annotations. From
    // here on the destructor closes both files.
    MutexLock hold(writer->lock);
    writer->pack = *pack;
    writer->index = *index;
  }
  return writer;
}

void store_blob(SideWriter& w, const Digest& digest, std::span<const std::uint8_t> bytes) {
  // Held by an earlier scan's pack and verified there (read back to the same digest): a
  // rescan after an interrupted scan does not write every blob once more. The earlier
  // store never changes, so it is read without the lock.
  bool held_earlier = false;
  if (w.earlier) {
    std::string key = to_hex(digest);
    auto entry = w.earlier->entries.find(key);
    // The lengths are compared first, so a mismatch costs no disk read; only then does read_blob
    // read and hash the whole blob.
    held_earlier = entry != w.earlier->entries.end() && entry->second.length == bytes.size() &&
                   read_blob(*w.earlier, key).has_value();
  }
  MutexLock hold(w.lock);
  if (held_earlier) {
    // Here the set means "needs no write", not "is in this pack": the offset count and the index
    // stay untouched.
    w.stored.insert(digest);
    return;
  }
  if (w.failed || w.stored.contains(digest)) return;
  // Testing the size first keeps the subtraction from wrapping. With a cap of 100 and 70 written,
  // 30 bytes fit and 31 do not. A refused blob does not turn the writer off, so a smaller one may
  // still go in.
  if (bytes.size() > w.cap || w.written > w.cap - bytes.size()) return;
  // The offset is the count before this blob: after blobs of 100 and 50 bytes, the third one
  // starts at 150.
  std::string line = to_hex(digest) + " " + std::to_string(w.written) + " " +
                     std::to_string(bytes.size()) + "\n";
  auto line_bytes = std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  // The bytes go first, so no line names data that was not yet written, and a failed pack write
  // skips the line. Going on after a failure would break later entries: the pack may have grown
  // without the count, and half a line would run into the next one.
  if (!write_all(w.pack, bytes) || !write_all(w.index, line_bytes)) {
    // Bytes that reached the pack without their line are never read: nothing follows them.
    w.failed = true;
    return;
  }
  w.written += bytes.size();
  w.stored.insert(digest);
}

std::optional<SideStore> open_reader(const fs::path& folder, std::int64_t job) {
  auto names = platform::list_names(folder);
  if (!names) return std::nullopt;
  const std::string prefix = job_prefix(job);
  SideStore store;
  for (const auto& entry : *names) {
    std::string name = lossy_utf8(entry);
    // The size test keeps the length computed for the middle part from going below zero.
    if (name.size() < prefix.size() + kIndexSuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kIndexSuffix))
      continue;
    std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - kIndexSuffix.size());
    const fs::path pack_path = folder / (prefix + middle + std::string(kPackSuffix));
    // The pack is opened before its index is read; an index without a pack adds nothing.
    int pack = platform::sys::open(pack_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (pack < 0) continue;
    auto text = read_text_file(folder / entry);
    if (!text) {
      platform::sys::close(pack);
      continue;
    }
    store.packs.push_back(pack);
    // Entries refer to the position in packs, not to the number in the file name, because skipped
    // pairs take no position.
    add_index(store, *text, store.packs.size() - 1);
  }
  // Packs opened so far are closed by the store's destructor.
  if (store.entries.empty()) return std::nullopt;
  return store;
}

// Looks only at the index. read_blob can still give none for a key that is found here.
bool has_blob(const SideStore* store, std::string_view key) {
  return store && store->entries.contains(std::string(key));
}

std::optional<Bytes> read_blob(const SideStore& store, std::string_view key) {
  auto found = store.entries.find(std::string(key));
  if (found == store.entries.end()) return std::nullopt;
  const SideEntry& e = found->second;
  if (e.pack >= store.packs.size()) return std::nullopt;
  int fd = store.packs[e.pack];
  // The index is only trusted as far as the pack and the cap reach: a bad line must not
  // make us allocate what cannot be there.
  struct stat st;
  if (platform::sys::fstat(fd, &st) != 0) return std::nullopt;
  auto pack_size = static_cast<std::uint64_t>(st.st_size);
  // The order matters: once the length is within the cap, neither the subtraction nor the sum on
  // the next line can wrap. Unchecked, offset 18446744073709551615 with length 2 would add up to 1
  // and look valid.
  if (e.length > kPackCap || e.offset > kPackCap - e.length) return std::nullopt;
  if (e.offset + e.length > pack_size) return std::nullopt;
  Bytes buf(e.length);
  if (!pread_exact(fd, buf.data(), e.length, e.offset)) return std::nullopt;
  // This also catches a pack that changed after its size was taken. An upper-case key never
  // matches.
  if (to_hex(blake3_of(buf)) != key) return std::nullopt;
  return buf;
}

// The store's destructor closes the packs; an empty optional is left as it is.
void drop_reader(std::optional<SideStore>& store) { store.reset(); }

Result<std::uint64_t> remove_job_files(const guard::WritableRoots& roots, const fs::path& folder,
                                       std::int64_t job) {
  auto names = platform::list_names(folder);
  if (!names && names.error().kind == ErrorKind::not_found) return 0;
  if (!names) return fail(names.error());
  const std::string prefix = job_prefix(job);
  std::vector<fs::path> doomed;
  for (const auto& entry : *names) {
    std::string name = lossy_utf8(entry);
    // The decoded name serves only for matching; the path is built from the name as listed, so it
    // still points at the real entry.
    if (name.starts_with(prefix) && name.ends_with(kScratchSuffix)) doomed.push_back(folder / entry);
  }
  std::uint64_t removed = 0;
  for (const auto& p : doomed) {
    auto r = guard::remove_scratch_dir(roots, p);
    // Stops at the first failure: files already removed stay removed, and their count is not
    // reported.
    if (!r) return fail(r.error());
    removed += *r ? 1 : 0;
  }
  return removed;
}

namespace {

// The size of a regular file that is there; none when it is missing or something else.
std::optional<std::uint64_t> regular_size(const fs::path& path) {
  // lstat does not follow links, so a link counts as "something else" even when it points to a
  // regular file.
  struct stat st {};
  if (platform::sys::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

Result<std::uint64_t> remove_empty_pairs(const guard::WritableRoots& roots, const fs::path& folder) {
  auto names = platform::list_names(folder);
  if (!names && names.error().kind == ErrorKind::not_found) return 0;
  if (!names) return fail(names.error());
  // Each pair once, by the name both files share before their suffixes.
  std::set<std::string> stems;
  for (const auto& entry : *names) {
    std::string_view name = entry;
    if (!name.starts_with("side-")) continue;
    for (std::string_view suffix : {kPackSuffix, kIndexSuffix}) {
      // "side-7-0.pack.lu-scratch" and "side-7-0.idx.lu-scratch" both give "side-7-0", and the set
      // keeps it once.
      if (name.ends_with(suffix)) stems.emplace(name.substr(0, name.size() - suffix.size()));
    }
  }
  std::uint64_t removed = 0;
  for (const auto& stem : stems) {
    const fs::path pack = folder / (stem + std::string(kPackSuffix));
    const fs::path index = folder / (stem + std::string(kIndexSuffix));
    auto pack_size = regular_size(pack), index_size = regular_size(index);
    // A missing partner counts as empty. A pack of 500 bytes beside an empty index is left alone,
    // and so are both of its files.
    if (pack_size.value_or(0) != 0 || index_size.value_or(0) != 0) continue;
    for (const auto* path : {&pack, &index}) {
      // The address tells which of the two sizes applies; a file that is missing or not regular is
      // not passed to the guard.
      if (path == &pack ? !pack_size : !index_size) continue;
      auto r = guard::remove_scratch_dir(roots, *path);
      if (!r) return fail(r.error());
      removed += *r ? 1 : 0;
    }
  }
  return removed;
}

}  // namespace lu::sidestore
