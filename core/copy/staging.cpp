#include "core/copy/staging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <system_error>

#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/guard.hpp"
#include "core/store/srcio.hpp"

namespace lu::staging {
namespace fs = std::filesystem;

// The channel to the worker: unbounded, closed when the sending side is dropped.
struct StageQueue {
  Mutex lock;
  std::condition_variable ready;
  std::deque<StageJob> jobs GUARDED_BY(lock);
  bool closed GUARDED_BY(lock) = false;

  void send(StageJob job) {
    {
      MutexLock hold(lock);
      jobs.push_back(std::move(job));
    }
    ready.notify_one();
  }
  void close() {
    {
      MutexLock hold(lock);
      closed = true;
    }
    ready.notify_all();
  }
  // The next job, waiting for one; none once closed and empty.
  std::optional<StageJob> receive() {
    MutexLock hold(lock);
    while (!closed && jobs.empty()) hold.wait(ready);
    if (jobs.empty()) return std::nullopt;
    StageJob job = std::move(jobs.front());
    jobs.pop_front();
    return job;
  }
};

struct WorkerReport {
  bool finished = false;  // false when the worker ended by an exception
  std::vector<std::string> keys;
  std::uint64_t files = 0, bytes = 0, failed = 0;
};

namespace {

constexpr std::string_view kScratch = ".lu-scratch";

bool is_hex_key(std::string_view key) {
  if (key.size() != 64) return false;
  for (char c : key)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string subfolder_name(std::string_view name) {
  bool boundary = name.size() == 2 || (name.size() > 2 && (static_cast<unsigned char>(name[2]) & 0xC0) != 0x80);
  return std::string(name.size() >= 2 && boundary ? name.substr(0, 2) : "00") + std::string(kScratch);
}

// Writes one staged copy: a new file under its final scratch name, not synced here.
Status write_copy(const guard::WritableRoots& roots, const fs::path& target, const Bytes& bytes) {
  auto resolved = guard::check_writable(roots, target);
  if (!resolved) return fail(resolved.error());
  platform::Fd fd(platform::sys::open(resolved->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (!fd) return fail_errno(errno);
  if (auto w = platform::write_all(fd.get(), bytes); !w) return w;
  srcio::account_write(*resolved, bytes.size());
  return fd.close();
}

// Whether the regular file at `path` (no link followed) holds exactly `bytes`.
Result<bool> holds_bytes(const fs::path& path, const Bytes& bytes) {
  platform::Fd fd(platform::sys::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) return fail_errno(errno);
  struct stat st {};
  if (platform::sys::fstat(fd.get(), &st) != 0) return fail_errno(errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
  std::vector<std::uint8_t> buf(std::min<std::size_t>(bytes.size(), 1u << 20));
  for (std::size_t at = 0; at < bytes.size();) {
    ssize_t n = platform::sys::read(fd.get(), buf.data(), std::min(buf.size(), bytes.size() - at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(errno);
    if (n == 0 || std::memcmp(buf.data(), bytes.data() + at, static_cast<std::size_t>(n)) != 0) return false;
    at += static_cast<std::size_t>(n);
  }
  return true;
}

enum class Existing { reused, rewritten, left };

// A copy already under the key's name: left by an earlier scan, perhaps one killed
// before it listed (or finished writing) it. One that holds the file's bytes is reused
// as it is; one that does not is removed and written again; one that cannot be checked
// or removed (a link, a folder) is left alone. Errors: the new write's.
Result<Existing> reuse_or_replace(const guard::WritableRoots& roots, const fs::path& target, const Bytes& bytes) {
  auto resolved = guard::check_writable(roots, target);
  if (!resolved) return Existing::left;
  auto same = holds_bytes(*resolved, bytes);
  if (!same) return Existing::left;
  if (*same) return Existing::reused;
  if (!guard::remove_scratch_dir(roots, target).value_or(false)) return Existing::left;
  auto written = write_copy(roots, target, bytes);
  if (!written) return fail(written.error());
  return Existing::rewritten;
}

// The body of the "staging" thread.
void stage_worker(std::shared_ptr<StageQueue> queue, fs::path folder, guard::WritableRoots roots,
                  std::shared_ptr<std::atomic<std::uint64_t>> in_flight, std::shared_ptr<WorkerReport> out,
                  std::shared_ptr<Mutex> disk_lock) {
  WorkerReport report;
  bool stopped = false;
  std::set<fs::path> made;
  while (auto job = queue->receive()) {
    const std::uint64_t size = job->bytes ? job->bytes->size() : 0;
    if (!stopped && job->bytes) {
      MutexLock writing(*disk_lock);
      fs::path sub = folder / subfolder_name(job->key);
      fs::path target = scratch_path(folder, job->key);
      Status st;
      bool reused = false;
      if (!made.contains(sub)) {
        auto m = guard::create_dir_all(roots, sub);
        if (m) made.insert(sub);
        else st = fail(m.error());
      }
      if (st) st = write_copy(roots, target, *job->bytes);
      if (!st && st.error().kind == ErrorKind::already_exists) {
        auto r = reuse_or_replace(roots, target, *job->bytes);
        if (!r) st = fail(r.error());
        else if (*r != Existing::left) st = {};
        reused = r && *r == Existing::reused;
      }
      if (st && reused) {
        report.keys.push_back(job->key);  // listed, not counted: this scan wrote nothing
      } else if (st) {
        report.keys.push_back(job->key);
        report.files += 1;
        report.bytes += size;
      } else if (st.error().kind != ErrorKind::already_exists) {
        // A copy of this content staged by an earlier scan is not an error; anything else
        // (a full disk) stops writing for the rest of the scan. A cut copy stays unlisted.
        report.failed += 1;
        stopped = true;
      }
    }
    in_flight->fetch_sub(size);
  }
  report.finished = true;
  *out = std::move(report);
}

fs::path completion_path(const fs::path& folder, std::uint64_t n) {
  return folder / ("complete-" + std::to_string(n) + std::string(kScratch));
}

// Flushes every listed copy to stable storage before any completion file names it.
Status sync_copies(const guard::WritableRoots& roots, const fs::path& folder, const std::vector<std::string>& keys) {
  for (const auto& key : keys) {
    auto resolved = guard::check_writable(roots, scratch_path(folder, key));
    if (!resolved) return fail(resolved.error());
    platform::Fd fd(platform::sys::open(resolved->c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) return fail_errno(errno);
    if (auto s = platform::fsync_retry(fd.get()); !s) return s;
    if (auto s = fd.close(); !s) return s;
  }
  return {};
}

Status write_completion(const guard::WritableRoots& roots, const fs::path& folder, const std::string& text) {
  for (std::uint64_t n = 0;; ++n) {
    fs::path target = completion_path(folder, n);
    struct stat st;
    if (platform::sys::lstat(target.c_str(), &st) == 0) continue;  // taken: the first free number is used
    auto w = guard::write_atomic(roots, target, std::string_view(text));
    if (w) return {};
    if (w.error().kind != ErrorKind::already_exists) return fail(w.error());
  }
}

void close_sending_side(Staging& s) {
  MutexLock hold(s.send_lock);
  if (s.sender) s.sender->close();
  s.sender.reset();
}

// Libraries are compared by their path components ("/a//b/" is "/a/b").
fs::path component_key(const fs::path& p) {
  auto names = platform::path_names(p);
  fs::path out = p.is_absolute() ? fs::path("/") : fs::path();
  for (const auto& n : names) out /= n;
  return out;
}

// The registries of the libraries this process looked up, by component_key.
struct RegistryList {
  Mutex lock;
  std::map<fs::path, std::shared_ptr<StagingRegistry>> registries GUARDED_BY(lock);
};

RegistryList& registry_list() {
  static RegistryList list;
  return list;
}

std::optional<std::string> read_text(const fs::path& p) {
  platform::Fd fd(platform::sys::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t n = platform::sys::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (lossy_utf8(text) != text) return std::nullopt;
  return text;
}

// Adds the keys of one completion file whose copies still exist as regular files.
void register_completion(StagingRegistry& reg, const fs::path& folder, std::string_view text) REQUIRES(reg.lock) {
  while (true) {
    std::size_t nl = text.find('\n');
    std::string_view piece = text.substr(0, nl);
    if (is_hex_key(piece)) {
      fs::path copy = scratch_path(folder, piece);
      struct stat st {};
      if (platform::sys::stat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode)) reg.entries[std::string(piece)] = copy;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

std::shared_ptr<StagingRegistry> build_registry(const fs::path& library) {
  auto reg = std::make_shared<StagingRegistry>();
  fs::path folder = library / kStagingFolder;
  auto names = platform::list_names(folder);
  if (!names) return reg;
  MutexLock hold(reg->lock);
  for (const auto& entry : *names) {
    std::string name = lossy_utf8(entry);
    if (!name.starts_with("complete-") || !name.ends_with(kScratch)) continue;
    if (auto text = read_text(folder / entry)) register_completion(*reg, folder, *text);
  }
  return reg;
}

// Whether a folder stands at p. A look that fails for any reason but its absence is an
// error: the clean-up would otherwise call staged copies it never saw removed.
Result<bool> is_folder(const fs::path& p) {
  struct stat st {};
  if (platform::sys::stat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail_errno(errno);
}

// Removes one subfolder of staged copies, counting the copies and their bytes.
Status clean_subfolder(const guard::WritableRoots& roots, const fs::path& sub, CleanCount& count) {
  auto names = platform::list_names(sub);
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    const fs::path e = sub / name;
    struct stat st;
    std::uint64_t size = platform::sys::lstat(e.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    auto r = guard::remove_scratch_dir(roots, e);
    if (!r) return fail(r.error());
    if (*r) {
      count.copies += 1;
      count.bytes += size;
    }
  }
  auto r = guard::remove_scratch_dir(roots, sub);
  if (!r) return fail(r.error());
  return {};
}

// A top-level entry that is not a folder: a completion file, or the leftover temporary of
// one that an interrupted finish left behind.
Status clean_file(const guard::WritableRoots& roots, const fs::path& entry) {
  static constexpr std::string_view kPartial = ".partial";
  const std::string name = entry.filename().native();
  if (name.ends_with(kPartial)) {
    std::string target = name.substr(0, name.size() - kPartial.size());
    if (target.size() > kScratch.size() && target.ends_with(kScratch)) {
      auto r = guard::remove_partial(roots, entry.parent_path() / target);
      if (!r) return fail(r.error());
      return {};
    }
  }
  auto r = guard::remove_scratch_dir(roots, entry);
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

Staging::~Staging() {
  close_sending_side(*this);
  MutexLock hold(finish_lock);
  if (worker && worker->joinable()) worker->join();
}

fs::path scratch_path(const fs::path& folder, std::string_view name) {
  return folder / subfolder_name(name) / (std::string(name) + std::string(kScratch));
}

Result<std::shared_ptr<Staging>> open_staging(const fs::path& library) {
  auto roots = guard::library_writable_roots(library);
  if (!roots) return fail(roots.error());
  fs::path folder = roots->roots.front() / kStagingFolder;
  auto made = guard::create_dir_all(*roots, folder);
  if (!made) return fail(made.error());
  auto s = std::make_shared<Staging>();
  s->folder = folder;
  auto queue = std::make_shared<StageQueue>();
  s->in_flight = std::make_shared<std::atomic<std::uint64_t>>(0);
  s->report = std::make_shared<WorkerReport>();
  // A panic inside the worker is logged by the guard and leaves the report unfinished,
  // which finishing answers with "staging writer panicked".
  auto thread = diag::spawn_named("staging", [queue, folder, roots = *roots, in_flight = s->in_flight,
                                              out = s->report, lock = s->disk_lock] {
    stage_worker(queue, folder, roots, in_flight, out, lock);
  });
  if (!thread) return fail(thread.error());
  {
    MutexLock sending(s->send_lock);
    s->sender = std::move(queue);
  }
  MutexLock finishing(s->finish_lock);
  s->worker.emplace(std::move(*thread));
  return s;
}

void offer(Staging& s, const std::optional<std::string>& key, SharedBytes bytes) {
  if (!key || !is_hex_key(*key) || !bytes) return;
  const std::uint64_t size = bytes->size();
  if (s.in_flight->load() + size > s.budget) {
    s.over_budget.fetch_add(1);
    return;
  }
  {
    MutexLock hold(s.offered_lock);
    if (!s.offered.insert(*key).second) return;  // equal content is staged once per scan
  }
  s.in_flight->fetch_add(size);
  MutexLock hold(s.send_lock);
  if (!s.sender) {
    s.in_flight->fetch_sub(size);
    return;
  }
  s.sender->send(StageJob{*key, std::move(bytes)});
}

Result<StagingSummary> finish_staging(Staging& s) {
  MutexLock hold(s.finish_lock);
  if (s.result) return *s.result;
  close_sending_side(s);
  if (!s.worker) return StagingSummary{};
  std::thread worker = std::move(*s.worker);
  s.worker.reset();
  if (worker.joinable()) worker.join();
  const WorkerReport& report = *s.report;
  if (!report.finished) return fail(Error::other("staging writer panicked"));
  auto roots = guard::writable_root(s.folder);
  if (!roots) return fail(roots.error());
  if (auto synced = sync_copies(*roots, s.folder, report.keys); !synced) return fail(synced.error());
  std::string text;
  for (std::size_t i = 0; i < report.keys.size(); ++i) text += (i ? "\n" : "") + report.keys[i];
  StagingSummary summary{report.files, report.bytes, s.over_budget.load(), report.failed};
  auto written = write_completion(*roots, s.folder, text);
  s.result = written ? Result<StagingSummary>(summary) : Result<StagingSummary>(fail(written.error()));
  return *s.result;
}

std::shared_ptr<StagingRegistry> registry_for(const fs::path& library) {
  RegistryList& list = registry_list();
  MutexLock hold(list.lock);
  fs::path key = component_key(library);
  if (auto found = list.registries.find(key); found != list.registries.end()) return found->second;
  auto reg = build_registry(library);
  list.registries.emplace(key, reg);
  return reg;
}

std::optional<StagedCopy> find_staged(const guard::WritableRoots& roots, std::string_view key) {
  if (roots.roots.empty()) return std::nullopt;
  const fs::path& library = roots.roots.front();
  if (!is_folder(library / kStagingFolder).value_or(false)) return std::nullopt;  // copied afresh instead
  auto reg = registry_for(library);
  MutexLock hold(reg->lock);
  auto found = reg->entries.find(std::string(key));
  if (found == reg->entries.end()) return std::nullopt;
  StagedCopy copy{found->first, std::move(found->second)};
  reg->entries.erase(found);
  return copy;
}

void record_staged(const guard::WritableRoots& roots, std::string key, fs::path path) {
  if (roots.roots.empty()) return;
  auto reg = registry_for(roots.roots.front());
  MutexLock hold(reg->lock);
  reg->entries.insert_or_assign(std::move(key), std::move(path));
}

void release_staged(std::optional<StagedCopy> staged, const guard::WritableRoots& roots, bool remove) {
  if (!staged) return;
  if (remove) {
    (void)guard::remove_scratch_dir(roots, staged->path);  // the clean-up removes it otherwise
    return;
  }
  record_staged(roots, std::move(staged->key), std::move(staged->path));
}

std::shared_ptr<StagingRegistry> forget_registry(const fs::path& library) {
  RegistryList& list = registry_list();
  MutexLock hold(list.lock);
  auto found = list.registries.find(component_key(library));
  if (found == list.registries.end()) return nullptr;
  auto reg = std::move(found->second);
  list.registries.erase(found);
  return reg;
}

Result<CleanCount> clean_staging(const guard::WritableRoots& roots, const fs::path& library) {
  forget_registry(library);
  fs::path folder = library / kStagingFolder;
  CleanCount count;
  auto there = is_folder(folder);
  if (!there) return fail(std::move(there.error()));
  if (!*there) return count;
  auto names = platform::list_names(folder);
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    const fs::path e = folder / name;
    struct stat lst {};
    bool dir = platform::sys::lstat(e.c_str(), &lst) == 0 && S_ISDIR(lst.st_mode);
    Status st = dir ? clean_subfolder(roots, e, count) : clean_file(roots, e);
    if (!st) return fail(st.error());
  }
  auto r = guard::remove_scratch_dir(roots, folder);
  if (!r) return fail(r.error());
  return count;
}

}  // namespace lu::staging
