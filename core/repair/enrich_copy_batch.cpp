// Placing enriched copies a batch at a time: every saved head and copy is written and
// proven first with its write-back started, then heads and copies are synced and moved
// under the commit lock, heads (and their folders) before the copies that need them, so
// the syncs find their bytes on their way and each folder is synced once per batch.
#include <map>
#include <utility>

#include "core/copy/staging_copy.hpp"
#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/repair/enrich_copy.hpp"
#include "core/store/hashio.hpp"

namespace lu::enrich {

namespace {

namespace fs = std::filesystem;
using staging::PendingCopy;
using staging::Placed;
using FolderId = std::pair<dev_t, ino_t>;

// One saved head of the batch: written here, already there, or refused.
struct Head {
  std::optional<PendingCopy> pending;
  std::optional<Error> error;
};

library::CopyRequest request_for(const fs::path& target, const std::string& blake3, std::uint64_t size) {
  library::CopyRequest r;
  r.key = {library::ContentKey::Kind::blake3, blake3};
  r.source = target;
  r.size = size;
  return r;
}

Result<PendingCopy> write_pending(const guard::WritableRoots& roots, const fs::path& target,
                                  std::span<const std::uint8_t> bytes, const std::string& blake3) {
  read::MemoryReader reader(bytes);
  auto copy = PendingCopy::write(roots, target, reader, request_for(target, blake3, bytes.size()), bytes.size(), nullptr);
  if (!copy) return copy;
  if (auto s = copy->start_writeback(); !s) return fail(s.error());
  return copy;
}

// The head's pending write, or nothing when an equal file is there already.
Head prepare_head(const guard::WritableRoots& roots, const fs::path& library, const EnrichedCopy& c) {
  Head h;
  const std::string& rel = *c.info.head_path;
  auto path = hashio::join_safe(library, rel);
  if (!path) {
    h.error = Error::invalid_input("unsafe library path " + lossy_utf8(rel));
    return h;
  }
  if (auto made = guard::create_dir_all(roots, path->parent_path()); !made) {
    h.error = made.error();
    return h;
  }
  struct stat st;
  if (platform::sys::lstat(path->c_str(), &st) == 0) {
    // Two files with the same source share one head: equal bytes count as written.
    auto there = hashio::hash_file_uncached(*path, false);
    if (!there) h.error = there.error();
    else if (there->blake3 != c.info.head_blake3)
      h.error = Error{ErrorKind::already_exists, lossy_utf8(rel) + " exists with other content"};
    return h;
  }
  if (auto r = guard::remove_partial(roots, *path); !r) {
    h.error = r.error();
    return h;
  }
  auto pending = write_pending(roots, *path, c.head_bytes, c.info.head_blake3.value_or(""));
  if (!pending) h.error = pending.error();
  else h.pending.emplace(std::move(*pending));
  return h;
}

// Syncs each folder once; a failed folder sync is the error of everything moved into it.
template <class T>
void sync_folders(std::map<FolderId, std::vector<T*>>& moved, auto&& on_error) {
  for (auto& [id, items] : moved) {
    if (auto synced = platform::fsync_retry(items.front()->pending->folder()); !synced)
      for (T* item : items) on_error(*item, synced.error());
  }
}

struct Waiting {
  std::size_t job;
  std::optional<PendingCopy> pending;
  Head* head = nullptr;
};

Error header_error(Error e) {
  e.text = "original header: " + e.text;
  return e;
}

}  // namespace

struct EnrichedBatch::State {
  const guard::WritableRoots& roots;
  fs::path library;
  std::vector<Result<Placed>> answers;
  // Heads by library path, in a map so that their addresses stay put as it grows.
  std::map<std::string, Head> heads;
  std::vector<Waiting> waiting;
};

EnrichedBatch::EnrichedBatch(const guard::WritableRoots& roots, fs::path library)
    : state_(std::make_unique<State>(State{roots, std::move(library), {}, {}, {}})) {}
EnrichedBatch::EnrichedBatch(EnrichedBatch&&) noexcept = default;
EnrichedBatch::~EnrichedBatch() = default;

void EnrichedBatch::add(const fs::path& target, const EnrichedCopy& c) {
  State& s = *state_;
  const std::size_t i = s.answers.size();
  s.answers.push_back(fail(Error::other("not placed")));
  Head* head = nullptr;
  if (c.info.head_path) {
    auto [it, fresh] = s.heads.try_emplace(*c.info.head_path);
    if (fresh) it->second = prepare_head(s.roots, s.library, c);
    head = &it->second;
    if (head->error) {
      s.answers[i] = fail(header_error(*head->error));
      return;
    }
  }
  auto pending = write_pending(s.roots, target, c.bytes, c.info.library_blake3);
  if (!pending) {
    s.answers[i] = fail(pending.error());
    return;
  }
  s.waiting.push_back({i, std::move(*pending), head});
}

std::vector<Result<Placed>> EnrichedBatch::commit() {
  State& s = *state_;
  std::unique_lock<Mutex> committing;
  if (s.roots.commit_lock) committing = std::unique_lock<Mutex>(*s.roots.commit_lock);
  std::map<FolderId, std::vector<Head*>> head_folders;
  for (auto& [rel, h] : s.heads) {
    if (!h.pending) continue;
    if (auto st = h.pending->sync_and_move(); !st) h.error = st.error();
    else head_folders[h.pending->folder_id()].push_back(&h);
  }
  sync_folders(head_folders, [](Head& h, const Error& e) { h.error = e; });

  std::map<FolderId, std::vector<Waiting*>> copy_folders;
  for (auto& w : s.waiting) {
    if (w.head && w.head->error) {
      s.answers[w.job] = fail(header_error(*w.head->error));
      w.pending.reset();  // removes its temporary
      continue;
    }
    if (auto st = w.pending->sync_and_move(); !st) {
      s.answers[w.job] = fail(st.error());
      continue;
    }
    copy_folders[w.pending->folder_id()].push_back(&w);
  }
  for (auto& [id, items] : copy_folders)
    for (Waiting* w : items) s.answers[w->job] = w->pending->placed();
  sync_folders(copy_folders, [&](Waiting& w, const Error& e) { s.answers[w.job] = fail(e); });
  auto answers = std::move(s.answers);
  s.answers.clear();
  s.heads.clear();
  s.waiting.clear();
  return answers;
}

std::vector<Result<Placed>> place_enriched_batch(const guard::WritableRoots& roots, const fs::path& library,
                                                 std::span<const EnrichedPlaceJob> jobs) {
  EnrichedBatch batch(roots, library);
  for (const auto& j : jobs) batch.add(j.target, *j.copy);
  return batch.commit();
}

}  // namespace lu::enrich
