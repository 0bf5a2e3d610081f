#include "core/proof/backup_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/proof/backup_target.hpp"
#include "core/source/disktype.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/lanes.hpp"
#include "core/store/marker.hpp"

namespace lu::backup {
namespace fs = std::filesystem;

namespace {

namespace sys = platform::sys;
using platform::Fd;

constexpr const char* kLibraryChanged = "the library copy no longer matches its manifest";
constexpr const char* kReadBackDiffers = "read-back after the copy does not match";

std::string problem(std::string_view relative, std::string_view text) {
  return std::string(relative) + ": " + std::string(text);
}

std::uint64_t size_of(const std::optional<fs::path>& p) {
  struct stat st {};
  if (!p || sys::stat(p->c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Reads the open source once: both digests over the bytes, each chunk written on into
// the temporary through a buffer of kWriteBuffer bytes, and each consumed chunk dropped
// from the page cache so a backup does not push everything else out of it.
Result<hashio::HashOut> copy_bytes(int src, const fs::path& src_path, int tmp) {
  hashio::CountingFile file = hashio::open_counting(src_path, src);
  if (int err = ::posix_fadvise(src, 0, 0, POSIX_FADV_SEQUENTIAL); err != 0) return fail_errno(err);
  hashio::ReadFn read = [&file](std::span<std::uint8_t> buf) -> Result<std::size_t> {
    std::uint64_t start = file.total();
    auto n = hashio::metered_read(file, buf);
    if (n && *n > 0)
      ::posix_fadvise(file.fd(), static_cast<off_t>(start), static_cast<off_t>(*n), POSIX_FADV_DONTNEED);
    return n;
  };
  std::vector<std::uint8_t> pending;
  pending.reserve(kWriteBuffer);
  // Each full buffer goes to the disk at once (write-back started, not awaited), so the
  // disk writes while the next bytes are hashed and the closing sync has little left.
  auto flush = [tmp](std::span<const std::uint8_t> bytes) -> Status {
    if (auto s = platform::write_all(tmp, bytes); !s) return s;
    if (sys::sync_file_range(tmp, 0, 0, SYNC_FILE_RANGE_WRITE) != 0) return fail_errno(errno);
    return {};
  };
  hashio::SinkFn sink = [&](std::span<const std::uint8_t> chunk) -> Status {
    if (pending.size() + chunk.size() > kWriteBuffer && !pending.empty()) {
      if (auto s = flush(pending); !s) return s;
      pending.clear();
    }
    if (chunk.size() >= kWriteBuffer) return flush(chunk);
    pending.insert(pending.end(), chunk.begin(), chunk.end());
    return {};
  };
  // The copy chunk, not the hashing chunk: a chunk just read is still in the processor's
  // cache when it is hashed and written.
  auto out = hashio::hash_reader(read, &sink, true, hashio::kCopyChunk);
  if (!out) return out;
  if (!pending.empty()) {
    if (auto s = platform::write_all(tmp, pending); !s) return fail(std::move(s.error()));
  }
  return out;
}

// Opens the folder of a resolved path and syncs it, so the new name is on the disk.
Status sync_folder(const fs::path& folder) {
  Fd dir(sys::open(folder.empty() ? "/" : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail_errno(errno);
  if (auto s = platform::fsync_retry(dir.get()); !s) return s;
  return dir.close();
}

// Steps a-k of one copy; answers the bytes copied. Every failure leaves no temporary.
Result<std::uint64_t> copy_file(const guard::WritableRoots& roots, const fs::path& src, const fs::path& dst,
                                const std::optional<std::string>& blake3, const std::optional<std::string>& sha256) {
  if (auto made = guard::create_dir_all(roots, dst.parent_path()); !made) return fail(std::move(made.error()));
  if (auto removed = guard::remove_partial(roots, dst); !removed) return fail(std::move(removed.error()));
  auto target = guard::check_writable(roots, dst);
  if (!target) return fail(std::move(target.error()));
  if (target->filename().empty()) return fail(Error::denied("no file name"));
  fs::path tmp = target->parent_path() / (target->filename().native() + ".partial");
  if (auto checked = guard::check_writable(roots, tmp); !checked) return fail(std::move(checked.error()));

  Fd out(sys::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!out) return fail_errno(errno);
  auto steps = [&]() -> Result<std::uint64_t> {
    // Opened without waiting, so a pipe standing at a listed path cannot hold the run;
    // only a regular file is read. The counting reader takes the descriptor over.
    Fd opened(sys::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!opened) return fail_errno(errno);
    struct stat st {};
    if (sys::fstat(opened.get(), &st) != 0) return fail_errno(errno);
    if (!S_ISREG(st.st_mode)) return fail(Error::other("not a regular file"));
    ::fcntl(opened.get(), F_SETFL, ::fcntl(opened.get(), F_GETFL) & ~O_NONBLOCK);
    int in = opened.release();
    auto copied = copy_bytes(in, src, out.get());
    if (!copied) return fail(std::move(copied.error()));
    if (!digests_match(*copied, blake3, sha256)) return fail(Error::invalid_data(kLibraryChanged));
    std::optional<MutexLock> commit;
    if (roots.commit_lock) commit.emplace(*roots.commit_lock);
    if (auto s = platform::fsync_retry(out.get()); !s) return fail(std::move(s.error()));
    if (auto s = out.close(); !s) return fail(std::move(s.error()));
    if (auto s = guard::rename_no_replace(tmp, *target); !s) return fail(std::move(s.error()));
    if (auto s = sync_folder(target->parent_path()); !s) return fail(std::move(s.error()));
    return copied->bytes;
  };
  auto copied = steps();
  if (!copied) {
    struct stat st {};
    if (sys::lstat(tmp.c_str(), &st) == 0) (void)sys::unlinkat(AT_FDCWD, tmp.c_str(), 0);  // clean-up only
    return copied;
  }
  // The read-back compares with BLAKE3 alone when the manifest has one: the bytes passed
  // both digests on their way in, and equal BLAKE3 digests mean the same bytes.
  auto back = hashio::hash_file_uncached(*target, !blake3.has_value());
  if (!back) return fail(std::move(back.error()));
  if (!digests_match(*back, blake3, blake3 ? std::nullopt : sha256)) return fail(Error::invalid_data(kReadBackDiffers));
  return *copied;
}

}  // namespace

std::vector<std::string> proof_files(const fs::path& library) {
  std::vector<std::string> out;
  for (std::string_view name : kProofFiles) {
    struct stat st {};
    if (sys::stat((library / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.emplace_back(name);
  }
  return out;
}

std::uint64_t listed_bytes(const DigestMap& map, const fs::path& library) {
  std::uint64_t total = 0;
  for (const auto& [path, want] : map) total += size_of(hashio::join_safe(library, path));
  return total;
}

std::uint64_t proof_bytes(const std::vector<std::string>& names, const fs::path& library) {
  std::uint64_t total = 0;
  for (const std::string& name : names) total += size_of(hashio::join_safe(library, name));
  return total;
}

bool digests_match(const hashio::HashOut& got, const std::optional<std::string>& blake3,
                   const std::optional<std::string>& sha256) {
  if (blake3 && *blake3 != got.blake3) return false;
  if (sha256 && (!got.sha256 || *sha256 != *got.sha256)) return false;
  return true;
}

std::uint64_t copy_one(const guard::WritableRoots& roots, const fs::path& library, const fs::path& backup_root,
                       std::string_view relative, const std::optional<std::string>& blake3,
                       const std::optional<std::string>& sha256, BackupRecord& record) {
  auto src = hashio::join_safe(library, relative);
  auto dst = hashio::join_safe(backup_root, relative);
  if (!src || !dst) {
    ++record.unreadable;
    push_problem(record, problem(relative, "unsafe path in the manifest"));
    return 0;
  }
  struct stat st {};
  if (sys::lstat(dst->c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      ++record.conflicts;
      push_problem(record, problem(relative, "something that is not a file is in the way in the backup"));
      return 0;
    }
    auto there = hashio::hash_file_uncached(*dst, true);
    if (!there) {
      ++record.unreadable;
      push_problem(record, problem(relative, "backup copy unreadable: " + there.error().text));
      return 0;
    }
    if (digests_match(*there, blake3, sha256)) {
      ++record.already_there;
      ++record.ok_files;
      record.bytes += there->bytes;
    } else {
      ++record.conflicts;
      push_problem(record, problem(relative, "a different file is already in the backup; left as it is"));
    }
    return there->bytes;
  } else if (errno != ENOENT) {
    ++record.unreadable;
    push_problem(record, problem(relative, Error::from_errno(errno).text));
    return 0;
  }

  auto copied = copy_file(roots, *src, *dst, blake3, sha256);
  if (copied) {
    ++record.copied;
    ++record.ok_files;
    record.bytes += *copied;
    return *copied;
  }
  const Error& e = copied.error();
  if (e.kind == ErrorKind::invalid_data) {
    ++record.mismatched;
    push_problem(record, problem(relative, e.text));
  } else if (e.kind != ErrorKind::not_found || sys::stat(src->c_str(), &st) == 0) {
    ++record.unreadable;
    push_problem(record, problem(relative, e.text));
  } else {
    ++record.missing;
    push_problem(record, problem(relative, "missing from the library"));
  }
  return 0;
}

namespace {

// Adds one file's counts and problems to the run's record.
void merge(BackupRecord& into, const BackupRecord& file) {
  into.bytes += file.bytes;
  into.ok_files += file.ok_files;
  into.copied += file.copied;
  into.already_there += file.already_there;
  into.missing += file.missing;
  into.mismatched += file.mismatched;
  into.conflicts += file.conflicts;
  into.unreadable += file.unreadable;
  for (const std::string& text : file.detail) push_problem(into, text);
}

// Copies in flight at once: a file's syncs wait on the disk while others are hashed, and
// the file system commits the syncs of several files together. One on a rotating disk,
// where files side by side would make it seek between them.
std::size_t copy_lanes(const fs::path& library, const fs::path& root) {
  for (const fs::path& p : {library, root}) {
    auto disk = disktype::probe(p);
    if (disk && !disk->solid_state) return 1;
  }
  return kCopyLanes;
}

}  // namespace

Result<bool> copy_listed(const guard::WritableRoots& roots, const RunContext& run, const fs::path& root,
                         const DigestMap& digests,
                         const std::function<void(const BackupRecord&, std::uint64_t)>& done) {
  std::vector<const DigestMap::value_type*> entries;
  entries.reserve(digests.size());
  for (const auto& entry : digests) entries.push_back(&entry);
  struct Outcome {
    BackupRecord file;
    std::uint64_t n = 0;
  };
  // At most `width` files ahead of what was handed on, so a stop ends the run within one
  // file per lane.
  const std::size_t width = std::min(copy_lanes(run.library, root), entries.size());
  lanes::Run<Outcome> files({lanes::one_lane(entries.size(), static_cast<std::uint32_t>(width))},
                            {.name = "backup-copy", .stop = [&run] { return run.stopped(); }, .released = width},
                            [&](lanes::Worker<Outcome>& w) {
                              while (std::optional<std::size_t> i = w.take()) {
                                Outcome o;
                                const auto& [path, want] = *entries[*i];
                                o.n = copy_one(roots, run.library, root, path, want.blake3, want.sha256, o.file);
                                w.deliver(*i, std::move(o));
                              }
                            });
  // The outcomes are taken in map order, so the record and its first problems are the
  // same whatever order the lanes finish in.
  auto handed = lanes::in_order<Outcome>(files, [&](std::size_t i, Outcome&& o) -> Status {
    files.release(i + 1 + width);
    done(o.file, o.n);
    return {};
  });
  if (!handed) return fail(std::move(handed.error()));
  return *handed < entries.size();
}

Result<BackupRecord> create_run(const RunContext& run) {
  auto roots = guard::writable_root(run.folder);
  if (!roots) return fail(std::move(roots.error()));
  const fs::path root = roots->roots.front();
  if (auto marked = marker::ensure_marker(*roots, root, marker::MarkerRole::backup); !marked)
    return fail(std::move(marked.error()));
  bool same = same_volume(root, run.library) == SameVolume::yes;
  auto manifests = read_library_manifests(run.library);
  if (!manifests) return fail(std::move(manifests.error()));
  std::vector<std::string> proof = proof_files(run.library);

  BackupProgress first{.kind = BackupKind::create, .state = BackupState::running, .phase = BackupPhase::copy};
  first.total_files = manifests->digests.size() + proof.size();
  first.total_bytes = listed_bytes(manifests->digests, run.library) + proof_bytes(proof, run.library);
  BackupReporter reporter(std::move(first), run.sink, run.clock);
  reporter.report();
  BackupRecord record = new_record(BackupKind::create, root, run.library, manifests->fingerprint, same);
  record.files = reporter.progress().total_files;

  auto after_file = [&](std::uint64_t n) {
    reporter.take_counts(record);
    ++reporter.progress().done_files;
    reporter.progress().done_bytes += n;
    reporter.report();
  };
  auto stopped = copy_listed(*roots, run, root, manifests->digests, [&](const BackupRecord& file, std::uint64_t n) {
    merge(record, file);
    after_file(n);
  });
  if (!stopped) return fail(std::move(stopped.error()));
  if (*stopped) return finish_run(run.conn, run.job_id, std::move(record), reporter, true);
  reporter.progress().phase = BackupPhase::proof;
  for (const std::string& name : proof) {
    if (run.stopped()) return finish_run(run.conn, run.job_id, std::move(record), reporter, true);
    std::uint64_t n = 0;
    // A proof file is not listed in the manifests: it is proven against its own digests
    // taken now.
    auto own = hashio::hash_file_uncached(run.library / name, true);
    if (!own) {
      ++record.unreadable;
      push_problem(record, problem(name, "library copy unreadable: " + own.error().text));
    } else {
      n = copy_one(*roots, run.library, root, name, own->blake3, own->sha256, record);
    }
    after_file(n);
  }
  LU_ASSERT(record.ok_files + problem_count(record) == record.files);  // every file counted once
  return finish_run(run.conn, run.job_id, std::move(record), reporter, false);
}

}  // namespace lu::backup
