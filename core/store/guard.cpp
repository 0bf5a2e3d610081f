#include "core/store/guard.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <tuple>
#include <utility>

#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/srcio.hpp"

namespace lu::guard {

namespace fs = std::filesystem;
using platform::Fd;
namespace sys = platform::sys;

namespace {

constexpr std::string_view kPartialSuffix = ".partial";
constexpr std::string_view kScratchSuffix = ".lu-scratch";

std::unexpected<Error> deny(std::string_view what, const fs::path& p) {
  return fail(Error::denied(std::string(what) + path_text(p)));
}

bool has_dotdot(const fs::path& p) {
  for (const auto& n : platform::path_names(p))
    if (n == "..") return true;
  return false;
}

bool is_absolute(const fs::path& p) { return !p.native().empty() && p.native()[0] == '/'; }

Result<fs::path> real_path(const fs::path& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return fail_errno(errno);
  fs::path out(r);
  std::free(r);
  return out;
}

// mkdir with missing parents, like `mkdir -p`: parents get 0777, the folder itself
// `mode`; an existing folder (links followed) is fine.
Status make_dirs(const fs::path& dir, mode_t mode) {
  if (sys::mkdir(dir.c_str(), mode) == 0) return {};
  int err = errno;
  if (err == ENOENT && dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto s = make_dirs(dir.parent_path(), 0777); !s) return s;
    if (sys::mkdir(dir.c_str(), mode) == 0) return {};
    err = errno;
  }
  struct stat st {};
  if (sys::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail_errno(err);
}

Result<WritableRoots> build_roots(std::span<const fs::path> folders, RootPerms perms) {
  if (folders.empty()) return fail(Error::denied("no writable roots"));
  WritableRoots out;
  for (const auto& folder : folders) {
    if (!is_absolute(folder) || has_dotdot(folder))
      return deny("writable root must be an absolute path without '..': ", folder);
    fs::path clean = platform::join_names(platform::path_names(folder));
    if (auto s = make_dirs(clean, perms == RootPerms::owner_only ? 0700 : 0777); !s) return fail(s.error());
    auto canon = real_path(clean);
    if (!canon) return fail(canon.error());
    if (*canon == "/") return deny("a volume root cannot be writable: ", *canon);
    out.roots.push_back(std::move(*canon));
  }
  return out;
}

// Whether `root` is a component-wise prefix of `p` (equality included).
bool is_under(const fs::path& p, const fs::path& root) {
  auto pn = platform::path_names(p), rn = platform::path_names(root);
  if (rn.size() > pn.size()) return false;
  for (size_t i = 0; i < rn.size(); ++i)
    if (pn[i] != rn[i]) return false;
  return true;
}

// The final name of a resolved path, or "no file name".
Result<std::string> final_name(const fs::path& resolved) {
  auto names = platform::path_names(resolved);
  if (names.empty()) return fail(Error::denied("no file name"));
  return names.back();
}

// Opens the folder of a resolved path for work relative to it.
Result<Fd> open_parent(const fs::path& resolved) { return platform::open_dir_nofollow(resolved.parent_path()); }

// Whether dir/name is a regular file holding exactly `bytes`.
bool holds_bytes(int dir, const std::string& name, std::span<const std::uint8_t> bytes) {
  Fd f(sys::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!f || sys::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
  std::vector<std::uint8_t> buf(std::min<size_t>(bytes.size(), 1 << 20) + 1);
  size_t pos = 0;
  while (true) {
    ssize_t n = sys::read(f.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return pos == bytes.size();
    if (pos + static_cast<size_t>(n) > bytes.size()) return false;
    if (std::memcmp(buf.data(), bytes.data() + pos, static_cast<size_t>(n)) != 0) return false;
    pos += static_cast<size_t>(n);
  }
}

// Files that a write moved into place but whose folder sync then failed, so the write
// answered an error. Their writer may repeat the write once: that retry finds its own
// file under the name and only the folder sync is left to do. Any other write onto the
// name, and a second retry, is a conflict like every existing file.
class Unsynced {
 public:
  // A file by its identity and its modification time: a file that replaced a removed one
  // may get its inode number again, but not also its time to the nanosecond, so a
  // leftover entry of a file since removed never vouches for a newcomer.
  using Id = std::tuple<dev_t, ino_t, std::int64_t, std::int64_t>;
  static Id id_of(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec}; }

  void add(const Id& id) {
    MutexLock hold(mutex_);
    files_.push_back(id);
  }
  // Takes the entry of dir/name when it is one of ours and holds exactly `bytes`, and
  // answers its identity; at most one caller gets an entry.
  std::optional<Id> claim(int dir, const std::string& name, std::span<const std::uint8_t> bytes) {
    struct stat st {};
    if (sys::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const Id id = id_of(st);
    MutexLock hold(mutex_);
    auto it = std::find(files_.begin(), files_.end(), id);
    if (it == files_.end() || !holds_bytes(dir, name, bytes)) return std::nullopt;
    files_.erase(it);
    return id;
  }

 private:
  Mutex mutex_;
  std::vector<Id> files_ GUARDED_BY(mutex_);
};

Unsynced& unsynced() {
  static Unsynced* files = new Unsynced();  // never destroyed: writers may run at exit
  return *files;
}

std::unique_lock<Mutex> take_commit_lock(const WritableRoots& roots) {
  if (!roots.commit_lock) return {};
  return std::unique_lock<Mutex>(*roots.commit_lock);
}

// Whether a write that finds its target taken may count the file there as its own.
enum class Taken { conflict, same_bytes_ok };

// Steps after the exclusive create of the temporary: fill, sync, move into place, sync
// the folder. The caller removes the temporary when this fails.
Status finish_write(const WritableRoots& roots, int dir, Fd& file, const std::string& name,
                    const std::string& tmp_name, const fs::path& resolved, std::span<const std::uint8_t> bytes,
                    Taken taken = Taken::conflict) {
  if (auto s = platform::write_all(file.get(), bytes); !s) return s;
  auto lock = take_commit_lock(roots);
  if (srcio::is_under_target(resolved)) srcio::account_write(resolved, bytes.size());
  if (auto s = platform::fsync_retry(file.get()); !s) return s;
  struct stat st {};
  if (sys::fstat(file.get(), &st) != 0) return fail_errno(errno);
  if (auto s = file.close(); !s) return s;
  if (auto s = commit_rename_at(dir, tmp_name, dir, name); !s) {
    // Only the retry of a write whose folder sync failed may find its file in place.
    if (s.error().kind != ErrorKind::already_exists) return s;
    // A shared writer whose bytes are already there has nothing left to do but remove its
    // temporary (one left by a failed removal is unlocked once we are gone: the cleaner's).
    if (taken == Taken::same_bytes_ok && holds_bytes(dir, name, bytes)) {
      (void)sys::unlinkat(dir, tmp_name.c_str(), 0);
      return {};
    }
    auto mine = unsynced().claim(dir, name, bytes);
    if (!mine) return s;
    if (sys::unlinkat(dir, tmp_name.c_str(), 0) != 0) {
      unsynced().add(*mine);
      return fail_errno(errno);
    }
    if (auto synced = platform::fsync_retry(dir); !synced) {
      unsynced().add(*mine);
      return synced;
    }
    return {};
  }
  if (auto synced = platform::fsync_retry(dir); !synced) {
    unsynced().add(Unsynced::id_of(st));
    return synced;
  }
  return {};
}

// Numbers the temporaries of write_atomic_shared within this process.
std::atomic<std::uint64_t> shared_temp_counter{0};

// Creates a temporary of this writer's own beside the target and locks it. A name that
// exists already (a leftover of an earlier process with our pid) is skipped, and so is
// one that a cleaner removed between the create and the lock (its link count is 0).
Result<std::pair<Fd, std::string>> create_own_temporary(int dir, const std::string& name) {
  const std::string prefix = name + "." + std::to_string(::getpid()) + "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string tmp_name = prefix + std::to_string(shared_temp_counter.fetch_add(1)) + std::string(kPartialSuffix);
    Fd file(sys::openat(dir, tmp_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) {
      if (errno == EEXIST) continue;
      return fail_errno(errno);
    }
    struct stat st {};
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || sys::fstat(file.get(), &st) != 0 || st.st_nlink == 0) {
      sys::unlinkat(dir, tmp_name.c_str(), 0);  // nothing when a cleaner removed it already
      continue;
    }
    return std::pair{std::move(file), std::move(tmp_name)};
  }
  return fail(Error::other("could not create a temporary beside " + lossy_utf8(name)));
}

// Whether dir/name is a temporary that no writer holds: a regular file (not a link) whose
// lock can be taken. The lock is held by `held` while the caller removes it.
bool is_abandoned(int dir, const char* name, Fd& held) {
  held = Fd(sys::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {}, now {};
  if (!held || sys::fstat(held.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // The name must still lead to the file we locked.
  return sys::fstatat(dir, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino;
}

bool ends_with_partial(std::string_view name) {
  return name.size() > kPartialSuffix.size() && name.substr(name.size() - kPartialSuffix.size()) == kPartialSuffix;
}

}  // namespace

Result<WritableRoots> writable_root(std::optional<fs::path> folder, RootPerms perms) {
  if (!folder) return fail(Error::denied("no writable roots"));
  return build_roots(std::span<const fs::path>(&*folder, 1), perms);
}

Result<WritableRoots> writable_root_from_str(const fs::path& folder, RootPerms perms) {
  return writable_root(folder, perms);
}

Result<WritableRoots> library_writable_roots(const fs::path& library, RootPerms perms) {
  const fs::path folders[] = {library, library / "_Recovery"};
  return build_roots(folders, perms);
}

Result<fs::path> check_writable(const WritableRoots& roots, const fs::path& target) {
  if (!is_absolute(target)) return deny("not an absolute path: ", target);
  std::vector<std::string> names = platform::path_names(target);
  for (const auto& n : names)
    if (n == "..") return deny("'..' is not allowed: ", target);
  // Walk up to the nearest ancestor whose status can be read; any failure counts as missing.
  // An entry that vanishes between the walk and its resolution (another writer's
  // temporary, renamed away meanwhile) makes the walk start again.
  Result<fs::path> resolved = fail(Error::other("unresolved"));
  size_t k = names.size();
  for (int attempt = 0;; ++attempt) {
    k = names.size();
    struct stat st {};
    while (sys::lstat(platform::join_names(std::span(names).first(k)).c_str(), &st) != 0) {
      if (k == 0) return deny("no existing ancestor: ", target);
      --k;
    }
    if (k == names.size() && S_ISLNK(st.st_mode)) return deny("target is a symlink: ", target);
    resolved = real_path(platform::join_names(std::span(names).first(k)));
    if (resolved || resolved.error().kind != ErrorKind::not_found || attempt == 8) break;
  }
  if (!resolved) return resolved;
  for (size_t i = k; i < names.size(); ++i) *resolved /= names[i];
  for (const auto& root : roots.roots)
    if (is_under(*resolved, root)) return resolved;
  return deny("outside the writable roots: ", target);
}

Result<fs::path> create_dir_all(const WritableRoots& roots, const fs::path& folder) {
  auto resolved = check_writable(roots, folder);
  if (!resolved) return resolved;
  Fd cur(sys::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return fail_errno(errno);
  fs::path prefix = "/";
  for (const auto& name : platform::path_names(*resolved)) {
    prefix /= name;
    struct stat st {};
    if (sys::fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!S_ISDIR(st.st_mode)) return fail(Error{ErrorKind::already_exists, "not a folder: " + path_text(prefix)});
    } else if (errno != ENOENT) {
      return fail_errno(errno);
    } else if (sys::mkdirat(cur.get(), name.c_str(), 0777) != 0) {
      int err = errno;  // made meanwhile by someone else: fine when it is a folder
      if (err != EEXIST || sys::fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        return fail_errno(err);
    }
    Fd next(sys::openat(cur.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail_errno(errno);
    cur = std::move(next);
  }
  return resolved;
}

Result<fs::path> write_atomic(const WritableRoots& roots, const fs::path& target, std::span<const std::uint8_t> bytes) {
  auto resolved = check_writable(roots, target);
  if (!resolved) return resolved;
  auto name = final_name(*resolved);
  if (!name) return fail(name.error());
  std::string tmp_name = *name + std::string(kPartialSuffix);
  if (auto t = check_writable(roots, resolved->parent_path() / tmp_name); !t) return t;
  auto dir = open_parent(*resolved);
  if (!dir) return fail(dir.error());
  Fd file(sys::openat(dir->get(), tmp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return fail_errno(errno);  // a leftover temporary stays where it is
  if (auto s = finish_write(roots, dir->get(), file, *name, tmp_name, *resolved, bytes); !s) {
    file.reset();
    sys::unlinkat(dir->get(), tmp_name.c_str(), 0);
    return fail(s.error());
  }
  return resolved;
}

Result<fs::path> write_atomic(const WritableRoots& roots, const fs::path& target, std::string_view text) {
  return write_atomic(roots, target,
                      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

Result<fs::path> write_atomic_shared(const WritableRoots& roots, const fs::path& target,
                                     std::span<const std::uint8_t> bytes) {
  auto resolved = check_writable(roots, target);
  if (!resolved) return resolved;
  auto name = final_name(*resolved);
  if (!name) return fail(name.error());
  auto dir = open_parent(*resolved);
  if (!dir) return fail(dir.error());
  auto temp = create_own_temporary(dir->get(), *name);
  if (!temp) return fail(temp.error());
  auto& [file, tmp_name] = *temp;
  // The lock belongs to the open file, not to one descriptor: this second one keeps it
  // while finish_write closes the first before the rename.
  Fd keep_lock(::dup(file.get()));
  if (!keep_lock) {
    const int err = errno;
    sys::unlinkat(dir->get(), tmp_name.c_str(), 0);
    return fail_errno(err);
  }
  if (auto s = finish_write(roots, dir->get(), file, *name, tmp_name, *resolved, bytes, Taken::same_bytes_ok); !s) {
    file.reset();
    sys::unlinkat(dir->get(), tmp_name.c_str(), 0);
    return fail(s.error());
  }
  return resolved;
}

Result<std::size_t> remove_stale_partials(const WritableRoots& roots, const fs::path& folder) {
  auto resolved = check_writable(roots, folder);
  if (!resolved) return fail(resolved.error());
  auto dir = platform::open_dir_nofollow(*resolved);
  if (!dir) {
    if (dir.error().kind == ErrorKind::not_found) return std::size_t{0};
    return fail(dir.error());
  }
  const int list_fd = ::dup(dir->get());
  DIR* listing = list_fd < 0 ? nullptr : sys::fdopendir(list_fd);
  if (!listing) {
    const int err = errno;
    if (list_fd >= 0) sys::close(list_fd);
    return fail_errno(err);
  }
  std::size_t removed = 0;
  while (const dirent* e = sys::readdir(listing)) {
    if (!ends_with_partial(e->d_name)) continue;
    Fd held;
    if (is_abandoned(dir->get(), e->d_name, held) && sys::unlinkat(dir->get(), e->d_name, 0) == 0) ++removed;
  }
  sys::closedir(listing);
  return removed;
}

Status commit_rename_at(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  // A name already taken is a clash before anything moves, so even a file system that
  // ignored the no-replace flag could not put a file over it. The move itself refuses a
  // name taken after this look; a name freed after it is a clash all the same, and the
  // caller picks another.
  struct stat st {};
  if (sys::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
    return fail_errno(EEXIST);
  if (errno != ENOENT) return fail_errno(errno);
  return platform::rename_noreplace_at(from_dir, from, to_dir, to);
}

Status rename_no_replace(const fs::path& from, const fs::path& to) {
  if (from.native().find('\0') != std::string::npos || to.native().find('\0') != std::string::npos)
    return fail(Error::denied("path contains NUL"));
  return commit_rename_at(AT_FDCWD, from.native(), AT_FDCWD, to.native());
}

Result<bool> remove_partial(const WritableRoots& roots, const fs::path& target) {
  auto resolved = check_writable(roots, target);
  if (!resolved) return fail(resolved.error());
  auto name = final_name(*resolved);
  if (!name) return fail(name.error());
  std::string tmp_name = *name + std::string(kPartialSuffix);
  auto dir = open_parent(*resolved);
  if (!dir) {
    if (dir.error().kind == ErrorKind::not_found) return false;
    return fail(dir.error());
  }
  struct stat st {};
  if (sys::fstatat(dir->get(), tmp_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail_errno(errno);
  }
  if (!S_ISREG(st.st_mode)) return deny("not a partial file: ", resolved->parent_path() / tmp_name);
  if (sys::unlinkat(dir->get(), tmp_name.c_str(), 0) != 0) return fail_errno(errno);
  return true;
}

Result<fs::path> check_scratch(const WritableRoots& roots, const fs::path& path) {
  auto resolved = check_writable(roots, path);
  if (!resolved) return resolved;
  auto names = platform::path_names(*resolved);
  const std::string name = names.empty() ? std::string() : names.back();
  bool ok = name.size() > kScratchSuffix.size() && name.ends_with(kScratchSuffix) && lossy_utf8(name) == name;
  if (!ok) return deny("not a scratch file: ", *resolved);
  return resolved;
}

Result<bool> remove_scratch_dir(const WritableRoots& roots, const fs::path& path) {
  auto resolved = check_scratch(roots, path);
  if (!resolved) return fail(resolved.error());
  auto dir = open_parent(*resolved);
  if (!dir) {
    if (dir.error().kind == ErrorKind::not_found) return false;
    return fail(dir.error());
  }
  std::string name = resolved->filename().native();
  struct stat st {};
  if (sys::fstatat(dir->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return fail_errno(errno);
  }
  int flags = 0;
  if (S_ISDIR(st.st_mode)) flags = AT_REMOVEDIR;  // only an empty folder goes; the system refuses others
  else if (!S_ISREG(st.st_mode)) return deny("not a scratch file: ", *resolved);
  if (sys::unlinkat(dir->get(), name.c_str(), flags) != 0) return fail_errno(errno);
  return true;
}

Result<std::uint64_t> commit_staged(const WritableRoots& roots, const fs::path& staged, const fs::path& target,
                                    std::uint64_t expected_size) {
  auto staged_res = check_scratch(roots, staged);
  if (!staged_res) return fail(staged_res.error());
  auto staged_dir = open_parent(*staged_res);
  if (!staged_dir) return fail(staged_dir.error());
  std::string staged_name = staged_res->filename().native();
  struct stat st {};
  if (sys::fstatat(staged_dir->get(), staged_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno(errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != expected_size)
    return fail(Error::invalid_data("staged file is not " + std::to_string(expected_size) +
                                    " bytes: " + path_text(*staged_res)));
  auto target_res = check_writable(roots, target);
  if (!target_res) return fail(target_res.error());
  auto target_name = final_name(*target_res);
  if (!target_name) return fail(target_name.error());
  auto target_dir = open_parent(*target_res);
  if (!target_dir) return fail(target_dir.error());
  auto lock = take_commit_lock(roots);
  if (auto s = commit_rename_at(staged_dir->get(), staged_name, target_dir->get(), *target_name); !s)
    return fail(s.error());
  if (auto s = platform::fsync_retry(target_dir->get()); !s) return fail(s.error());
  return expected_size;
}

}  // namespace lu::guard
