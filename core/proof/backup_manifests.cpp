/*
 * Merges the two digest manifests by path, so a path listed in only one of them carries just that
 * digest. The fingerprint is taken from the SHA-256 manifest's raw bytes in a separate read, not
 * from the parsed map.
 */
#include "core/proof/backup_manifests.hpp"

#include <sys/stat.h>

#include "core/build/manifest.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/proof/manifest_read.hpp"
#include "core/store/hashio.hpp"

namespace lu::backup {
namespace fs = std::filesystem;

Result<LibraryManifests> read_library_manifests(const fs::path& library) {
  LibraryManifests out;
  auto sha = manifest::read_digest_manifest(library / manifest::kSha256);
  if (!sha) return fail(std::move(sha.error()));
  for (auto& line : *sha) out.digests[line.path].sha256 = std::move(line.digest);
  struct stat st {};
  if (platform::sys::stat((library / manifest::kBlake3).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    auto b3 = manifest::read_digest_manifest(library / manifest::kBlake3);
    if (!b3) return fail(std::move(b3.error()));
    for (auto& line : *b3) out.digests[line.path].blake3 = std::move(line.digest);
  }
  // Reordering the lines changes this value even when the map stays equal. Both functions here
  // must hash the same file in the same way, or their fingerprints could not be compared.
  auto hashed = hashio::hash_file_uncached(library / manifest::kSha256, false);
  if (!hashed) return fail(std::move(hashed.error()));
  out.fingerprint = std::move(hashed->blake3);
  return out;
}

std::optional<std::string> manifest_fingerprint(const fs::path& folder) {
  auto hashed = hashio::hash_file_uncached(folder / manifest::kSha256, false);
  if (!hashed) return std::nullopt;
  return std::move(hashed->blake3);
}

}  // namespace lu::backup
