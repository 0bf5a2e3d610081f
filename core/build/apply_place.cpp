/*
 * Places files through staging and, where the name is already taken, decides whether the file
 * standing there may count as the result. Both entry points send their staging answers through
 * adopt_if_ours, which lets successes and other errors pass and asks adopt_existing about the
 * rest. A repeated placing can thus succeed without writing the file again.
 */
#include "core/build/apply_place.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"

namespace lu::apply {

Result<bool> adopt_existing(const guard::WritableRoots& roots, const std::filesystem::path& target,
                            const library::CopyRequest& request) {
  if (request.key.kind != library::ContentKey::Kind::blake3) return false;
  auto resolved = guard::check_writable(roots, target);
  if (!resolved) return false;  // a link or a name outside the roots is never ours
  struct stat st {};
  // lstat does not follow a link at the final name, so a link fails the regular-file test. The
  // size comparison spares a full read of a file that cannot match.
  if (platform::sys::lstat(resolved->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) != request.size) {
    return false;
  }
  auto hashed = hashio::hash_file_uncached(*resolved, false);
  // A file that cannot be hashed is an error, not false: whether it matches remains unknown.
  if (!hashed) return fail(std::move(hashed.error()));
  if (hashed->blake3 != request.key.text) return false;
  auto folder = platform::open_dir_nofollow(resolved->parent_path());
  if (!folder) return fail(std::move(folder.error()));
  // A failed sync withholds the success even though the bytes match, so the file is not reported
  // as placed before its folder entry is durable.
  if (auto synced = platform::fsync_retry(folder->get()); !synced) return fail(std::move(synced.error()));
  return true;
}

namespace {

// An already-exists answer becomes the file placed when the file there is the request's.
Result<staging::Placed> adopt_if_ours(Result<staging::Placed> placed, const guard::WritableRoots& roots,
                                      const std::filesystem::path& target, const library::CopyRequest& request) {
  if (placed || placed.error().kind != ErrorKind::already_exists) return placed;
  auto ours = adopt_existing(roots, target, request);
  if (!ours) return fail(std::move(ours.error()));
  if (!*ours) return placed;
  return staging::Placed{request.size, request.key.text};
}

}  // namespace

Result<staging::Placed> place_or_adopt(const guard::WritableRoots& roots, const std::filesystem::path& target,
                                       const library::CopyRequest& request, library::OpenZip& slot, Mutex* lock) {
  return adopt_if_ours(staging::place_file(roots, target, request, slot, lock), roots, target, request);
}

std::vector<Result<staging::Placed>> place_batch_or_adopt(const guard::WritableRoots& roots,
                                                          std::span<const staging::PlaceJob> jobs,
                                                          library::OpenZip& slot, Mutex* lock) {
  std::vector<Result<staging::Placed>> placed = staging::place_batch(roots, jobs, slot, lock);
  LU_ASSERT(placed.size() == jobs.size());
  // Answers are settled one by one, so a failed adoption replaces its own job's answer and leaves
  // its neighbours alone.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    placed[i] = adopt_if_ours(std::move(placed[i]), roots, jobs[i].target, jobs[i].request);
  }
  return placed;
}

}  // namespace lu::apply
