// The create run: copies every file the library's manifests list into the backup folder,
// proving each copy by hashing the bytes as they pass and by reading the finished copy
// back from the disk, then copies the library's proof files the same way, last, so a
// backup holding "manifest.csv" has had every listed file handled before it. Nothing
// that already lies in the backup is replaced, moved or deleted: an equal file counts as
// already there, a different one is reported and left. A run can so be repeated into
// the same folder, also after a crash: a leftover "<name>.partial" is removed before its
// file is copied again, and a file under its final name is whole and on the disk.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/proof/backup_manifests.hpp"
#include "core/proof/backup_run.hpp"
#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"

namespace lu::backup {

// The library's proof files, in copy order.
inline constexpr std::array<std::string_view, 4> kProofFiles = {"bagit.txt", "manifest-blake3.txt",
                                                                "manifest-sha256.txt", "manifest.csv"};
// The bytes gathered before one write into a copy.
inline constexpr std::size_t kWriteBuffer = 1 << 20;

// The proof files that are regular files in the library (links followed), in copy order.
std::vector<std::string> proof_files(const std::filesystem::path& library);

// Sizes of the listed library files; a path that cannot be joined safely or examined adds 0.
std::uint64_t listed_bytes(const DigestMap& map, const std::filesystem::path& library);
std::uint64_t proof_bytes(const std::vector<std::string>& names, const std::filesystem::path& library);

// Every expected digest that is present equals the computed one (an expected SHA-256
// needs a computed one).
bool digests_match(const hashio::HashOut& got, const std::optional<std::string>& blake3,
                   const std::optional<std::string>& sha256);

// Handles one file and counts its outcome in the record (problems start with the
// relative path and ": "). Answers the bytes read.
std::uint64_t copy_one(const guard::WritableRoots& roots, const std::filesystem::path& library,
                       const std::filesystem::path& backup_root, std::string_view relative,
                       const std::optional<std::string>& blake3, const std::optional<std::string>& sha256,
                       BackupRecord& record);

// Files copied side by side (on solid-state disks).
inline constexpr std::size_t kCopyLanes = 8;

// Copies the listed files, several at a time (one lane of kCopyLanes workers, one on a
// rotating disk), handing each file's counts and bytes to `done` in map order on the
// calling thread. Once the stop flag is seen no file is started; those under way are
// finished and handed on. True when stopped early; the error of a worker that failed.
Result<bool> copy_listed(const guard::WritableRoots& roots, const RunContext& run, const std::filesystem::path& root,
                         const DigestMap& digests,
                         const std::function<void(const BackupRecord&, std::uint64_t)>& done);

// The create run into run.folder (made when missing, its marker written first).
Result<BackupRecord> create_run(const RunContext& run);

}  // namespace lu::backup
