// One worker of the thumbnail pre-render: files taken one at a time from a shared list,
// each device read by one worker at a time while the others render.
#include <sys/stat.h>

#include "core/analysis/thumbs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/srcio.hpp"

namespace lu::thumbs {

namespace {

std::shared_ptr<Mutex> device_lock(DeviceLocks& devices, std::uint64_t key) {
  MutexLock g(devices.table_lock);
  auto& lock = devices.locks[key];
  if (!lock) lock = std::make_shared<Mutex>();
  return lock;
}

// The file's bytes from the run's provider, else from the source under its device's lock.
std::optional<Bytes> bytes_for(PrerenderWork& work, OpenArchive& archive, const ThumbSource& source) {
  if (work.bytes_of) {
    if (auto bytes = work.bytes_of(source)) return bytes;
  }
  auto lock = device_lock(work.devices, srcio::volume_key(source.path));
  MutexLock g(*lock);
  auto bytes = read_source(archive, source);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool stopped(const PrerenderWork& work) { return (work.stop && work.stop->load()) || work.full.load(); }

// A cached file needs nothing; errors leave the file without a thumbnail.
void render_one(PrerenderWork& work, OpenArchive& archive, const ThumbSource& source) {
  auto path = cache_path(work.roots, source, work.size);
  if (!path) return;
  struct stat st {};
  if (platform::sys::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode)) return;
  auto bytes = bytes_for(work, archive, source);
  if (!bytes) return;
  auto rendered = render_bytes(work.roots, source, work.size, *bytes);
  if (rendered || !rendered.error().out_of_space) return;  // errors of this file alone
  MutexLock g(work.full_lock);
  if (!work.full_error) work.full_error = std::move(rendered.error());
  work.full = true;
}

}  // namespace

void prerender_worker(PrerenderWork& work) {
  OpenArchive archive;
  const std::size_t total = work.sources.size();
  while (!stopped(work)) {
    const std::size_t i = work.next.fetch_add(1);
    if (i >= total) return;
    render_one(work, archive, work.sources[i]);
    const std::size_t done = work.done.fetch_add(1) + 1;
    if (work.progress) work.progress(done, total);
  }
}

std::optional<Error> prerender(std::vector<ThumbSource> sources, const guard::WritableRoots& roots, std::uint32_t size,
               std::function<std::optional<Bytes>(const ThumbSource&)> bytes_of,
               std::function<void(std::size_t done, std::size_t total)> progress, const std::atomic<bool>& stop) {
  PrerenderWork work;
  work.stop = &stop;
  work.sources = std::move(sources);
  work.roots = roots;
  work.size = size;
  work.bytes_of = std::move(bytes_of);
  work.progress = std::move(progress);
  std::vector<std::thread> workers;
  for (int n = 0; n < kPrerenderWorkers; ++n) {
    auto t = diag::spawn_worker([&work] { prerender_worker(work); });
    if (t) workers.push_back(std::move(*t));
  }
  // Without any worker thread the run still ends: the caller's thread does the work.
  if (workers.empty()) (void)diag::run_guarded([&work] { prerender_worker(work); });
  for (auto& t : workers) t.join();
  MutexLock g(work.full_lock);
  return work.full_error;
}

}  // namespace lu::thumbs
