// What a backup works from: the library's two digest manifests read into one map of
// expected digests, and the fingerprint of "manifest-sha256.txt" that tells later whether
// the library changed after the backup was made. Only reads.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/proof/verify.hpp"

namespace lu::backup {

using ExpectedDigests = verify::ExpectedDigests;
// Library-relative path (ascending byte order) to its expected digests.
using DigestMap = std::map<std::string, ExpectedDigests>;

struct LibraryManifests {
  DigestMap digests;
  std::string fingerprint;  // BLAKE3 hex of "manifest-sha256.txt"
};

// "manifest-sha256.txt" is required; "manifest-blake3.txt" is read when it is a regular
// file. A later line for the same path replaces the earlier digest. Any read failure is
// answered as it is.
Result<LibraryManifests> read_library_manifests(const std::filesystem::path& library);

// BLAKE3 hex of "manifest-sha256.txt" in `folder`, read past the page cache; none when
// it cannot be opened or read.
std::optional<std::string> manifest_fingerprint(const std::filesystem::path& folder);

}  // namespace lu::backup
