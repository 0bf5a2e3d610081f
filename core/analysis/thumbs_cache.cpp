// The thumbnail cache: one JPEG per file, content key and size, written once and kept.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "core/base/thread_safety.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/analysis/thumbs.hpp"

namespace lu::thumbs {

namespace fs = std::filesystem;

namespace {

bool is_hex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Reads a whole regular file; none when it is missing, unreadable or not a regular file.
std::optional<Bytes> read_whole(const fs::path& path) {
  platform::Fd f(platform::sys::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!f || platform::sys::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Bytes out(static_cast<std::size_t>(st.st_size));
  std::size_t at = 0;
  while (at < out.size()) {
    const ssize_t n = platform::sys::read(f.get(), out.data() + at, out.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // an error, or a file cut short while we read
    at += static_cast<std::size_t>(n);
  }
  return out;
}

bool cache_file_exists(const fs::path& path) {
  struct stat st {};
  return platform::sys::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Clears the temporaries that crashed writers left in `folder`, once per folder and
// process. A failure only leaves them for the next process.
struct ClearedFolders {
  Mutex lock;
  std::set<fs::path> folders GUARDED_BY(lock);
};

void clear_stale_once(const guard::WritableRoots& roots, const fs::path& folder) {
  static ClearedFolders cleared;
  {
    MutexLock g(cleared.lock);
    if (!cleared.folders.insert(folder).second) return;
  }
  (void)guard::remove_stale_partials(roots, folder);
}

}  // namespace

bool valid_content_key(std::string_view key) {
  if (is_hex64(key)) return true;
  return key.size() == 66 && key[0] == 'u' && (key[1] == 't' || key[1] == 'h') && is_hex64(key.substr(2));
}

Result<fs::path> cache_path(const guard::WritableRoots& roots, const ThumbSource& source, std::uint32_t size) {
  if (roots.roots.empty()) return fail(Error::denied("no writable roots"));
  if (!valid_content_key(source.content_key))
    return fail(Error::invalid_data("not a content key: " + lossy_utf8(source.content_key)));
  const std::string_view key = source.content_key;
  const std::string name = std::to_string(source.file_id) + "-" + std::string(key.substr(0, 16)) + "-" +
                           std::to_string(size) + ".jpg";
  return roots.roots.front() / std::string(key.substr(0, 2)) / name;
}

Status write_cached(const guard::WritableRoots& roots, const ThumbSource& source, std::uint32_t size,
                    std::span<const std::uint8_t> jpeg) {
  auto path = cache_path(roots, source, size);
  if (!path) return fail(std::move(path.error()));
  auto folder = guard::create_dir_all(roots, path->parent_path());
  if (!folder) return fail(std::move(folder.error()));
  clear_stale_once(roots, *folder);
  auto written = guard::write_atomic_shared(roots, *path, jpeg);
  // Another writer stored this thumbnail first: its file is kept.
  if (!written && written.error().kind != ErrorKind::already_exists) return fail(std::move(written.error()));
  return {};
}

Result<Bytes> render_file(const guard::WritableRoots& roots, const ThumbSource& source, std::uint32_t size,
                          OpenArchive& archive) {
  auto path = cache_path(roots, source, size);
  if (!path) return fail(std::move(path.error()));
  if (auto cached = read_whole(*path); cached && !cached->empty()) return std::move(*cached);
  auto bytes = read_source(archive, source);
  if (!bytes) return fail(std::move(bytes.error()));
  auto jpeg = encode_jpeg(*bytes, source.orientation, size);
  if (!jpeg) return fail(std::move(jpeg.error()));
  (void)write_cached(roots, source, size, *jpeg);  // not stored: shown all the same, rendered again next time
  return jpeg;
}

Result<bool> render_bytes(const guard::WritableRoots& roots, const ThumbSource& source, std::uint32_t size,
                          std::span<const std::uint8_t> bytes) {
  auto path = cache_path(roots, source, size);
  if (!path) return fail(std::move(path.error()));
  if (cache_file_exists(*path)) return false;
  auto jpeg = encode_jpeg(bytes, source.orientation, size);
  if (!jpeg) return fail(std::move(jpeg.error()));
  if (auto s = write_cached(roots, source, size, *jpeg); !s) return fail(std::move(s.error()));
  return true;
}

}  // namespace lu::thumbs
