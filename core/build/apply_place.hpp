// Placing one kept file into the library for the build. A placing whose only failure was
// the sync of its folder leaves the file whole under its final name; the retry then
// meets "already exists" on its own work. Such a file counts as placed when its bytes
// hash to the BLAKE3 the scan recorded: its folder is synced again and the placing
// answers as a new one would. Anything else at the name stays a failure, untouched.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/thread_safety.hpp"
#include "core/copy/staging_place.hpp"

namespace lu::apply {

// Whether the file standing at `target` is the request's file: a regular file (not a
// link) of the recorded size whose BLAKE3 equals the request's full key. A light key
// cannot prove it: false. When it is, the target's folder is synced, so the file is as
// durable as a fresh placing. Errors: the hash's and the sync's.
Result<bool> adopt_existing(const guard::WritableRoots& roots, const std::filesystem::path& target,
                            const library::CopyRequest& request);

// staging::place_file, then, when it fails with already-exists, adopt_existing: a match
// answers the file as placed; otherwise the already-exists error stands.
Result<staging::Placed> place_or_adopt(const guard::WritableRoots& roots, const std::filesystem::path& target,
                                       const library::CopyRequest& request, library::OpenZip& slot, Mutex* lock);

// The same for a batch (staging::place_batch: each folder synced once for the batch), one
// answer per job in order.
std::vector<Result<staging::Placed>> place_batch_or_adopt(const guard::WritableRoots& roots,
                                                          std::span<const staging::PlaceJob> jobs,
                                                          library::OpenZip& slot, Mutex* lock);

}  // namespace lu::apply
