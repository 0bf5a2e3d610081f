#include "core/source/sources_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/platform/fs_calls.hpp"
#include "core/store/srcio.hpp"

namespace lu::sources {

namespace {

constexpr std::int64_t kNanos = 1'000'000'000;

EntryMeta meta_of(std::string name, const struct stat& st) {
  EntryMeta m;
  m.kind = S_ISREG(st.st_mode) ? EntryMeta::regular : EntryMeta::other;
  m.device = static_cast<std::uint64_t>(st.st_dev);
  m.inode = static_cast<std::uint64_t>(st.st_ino);
  m.size = static_cast<std::uint64_t>(st.st_size);
  m.mtime = unix_seconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  m.is_dir = S_ISDIR(st.st_mode);
  m.is_symlink = S_ISLNK(st.st_mode);
  m.name = std::move(name);
  return m;
}

EntryMeta failed_meta(std::string name, int err) {
  EntryMeta m;
  m.kind = EntryMeta::status_error;
  m.error = Error::from_errno(err);
  m.name = std::move(name);
  return m;
}

struct DirCloser {
  void operator()(DIR* d) const { platform::sys::closedir(d); }
};

}  // namespace

std::int64_t unix_seconds(std::int64_t sec, std::int64_t nsec) {
  if (sec <= 0 && nsec < 0 && nsec > -kNanos) {
    sec -= 1;
    nsec += kNanos;
  }
  if (nsec < 0 || nsec >= kNanos) return 0;
  return sec;  // the fraction is in [0, 1 s): whole seconds round down already
}

Listing list_entries(const std::filesystem::path& folder) {
  int fd = platform::sys::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail_errno(errno);
  std::unique_ptr<DIR, DirCloser> dir(platform::sys::fdopendir(fd));
  if (!dir) {
    int err = errno;
    platform::sys::close(fd);
    return fail_errno(err);
  }
  std::vector<EntryMeta> out;
  for (;;) {
    errno = 0;
    const dirent* e = platform::sys::readdir(dir.get());
    if (e == nullptr) break;  // the end, or a read error: keep what was read
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st;
    if (platform::sys::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
      out.push_back(meta_of(std::string(name), st));
    else
      out.push_back(failed_meta(std::string(name), errno));
  }
  return out;
}

Listing list_and_pace(const std::filesystem::path& folder) {
  Listing listing = list_entries(folder);
  if (listing) srcio::pace_listing(folder, listing->size());
  return listing;
}

Listing ListingCache::get_or_list(const std::filesystem::path& folder) {
  const std::string& key = folder.native();
  MutexLock lock(mu_);
  for (;;) {
    if (auto it = ready_.find(key); it != ready_.end()) {
      Listing listing = std::move(it->second);
      ready_.erase(it);
      wakeup_.notify_all();
      return listing;
    }
    if (in_flight_.contains(key)) {
      lock.wait(wakeup_);
      continue;
    }
    // Not held by any worker: list it here. The folder the walk needs next is almost
    // always the newest queued one, so the search from the newest end is short.
    auto it = std::find(queue_.rbegin(), queue_.rend(), key);
    if (it != queue_.rend()) queue_.erase(std::next(it).base());
    lock.unlock();
    return list_and_pace(folder);
  }
}

void ListingCache::enqueue(const std::vector<std::filesystem::path>& folders) {
  if (folders.empty()) return;
  MutexLock lock(mu_);
  for (const auto& f : folders) queue_.push_back(f.native());
  wakeup_.notify_all();
}

void ListingCache::run_worker() {
  MutexLock lock(mu_);
  while (!stop_) {
    if (queue_.empty() || in_flight_.size() + ready_.size() >= kMaxHeld) {
      lock.wait(wakeup_);
      continue;
    }
    std::string folder = std::move(queue_.back());
    queue_.pop_back();
    in_flight_.insert(folder);
    lock.unlock();
    std::optional<Listing> listing;
    try {
      listing = list_and_pace(folder);
    } catch (...) {
      // Out of memory while listing: give the folder back to the walk, which lists it
      // itself when it finds it nowhere, and end this worker.
      lock.lock();
      in_flight_.erase(folder);
      wakeup_.notify_all();
      return;
    }
    lock.lock();
    in_flight_.erase(folder);
    ready_.insert_or_assign(std::move(folder), std::move(*listing));
    wakeup_.notify_all();
  }
}

void ListingCache::stop() {
  MutexLock lock(mu_);
  stop_ = true;
  queue_.clear();
  wakeup_.notify_all();
}

}  // namespace lu::sources
