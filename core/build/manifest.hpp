// The library's proof files: "bagit.txt", the BLAKE3 and SHA-256 digest manifests that
// standard tools check, and "manifest.csv" saying for every scanned file where it came
// from and what was done to it. Written once, last, never replaced; read back by the
// verify run and the backup.
//
// The writer sits here, below the proof folder, because the build's manifest phase calls
// it; the readers and the verify run are in core/proof/.
//
// Names are bytes on Linux. One rule keeps every name listable in UTF-8 text and exact
// to read back: in a digest line "%" is written "%25", CR "%0D", LF "%0A", and every byte
// that is not part of a valid UTF-8 sequence "%XX" (upper-case hex, always 80..FF). The
// readers decode exactly these escapes (either letter case), so a file named with any
// bytes verifies. In the CSV a value that is not valid UTF-8 is written in the same
// escaped form (valid values stay as they are), so the CSV stays UTF-8 text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"

namespace lu::manifest {

inline constexpr std::string_view kBagit = "bagit.txt";
inline constexpr std::string_view kBlake3 = "manifest-blake3.txt";
inline constexpr std::string_view kSha256 = "manifest-sha256.txt";
inline constexpr std::string_view kCsv = "manifest.csv";
inline constexpr std::string_view kBagitText = "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n";
inline constexpr std::string_view kCsvHeader =
    "source_label,source_path,rel_path,zip_entry,size,mtime,blake3,outcome,reason,library_path,duplicate_of,"
    "library_blake3,restore_head,metadata,sidecar";

// What the build's read-back proved of one library file.
struct ReadBack {
  std::string blake3;
  std::string sha256;
};
// Library-relative path -> its read-back digests.
using ReadBackMap = std::map<std::string, ReadBack, std::less<>>;

// The build's read-back map: library copies whose read-back matched and stored a
// SHA-256, then the extras likewise (a later row for a path replaces an earlier one).
Result<ReadBackMap> read_back_map(sqlite::Connection& conn, std::int64_t job_id);

// Writes the four files into `library` through `roots`, in their order, each whole under
// its final name. Refuses, writing nothing, an incomplete ledger, any of the four (or its
// ".partial") already present, an unsafe recorded path, and copies that cannot be read or
// no longer match their recorded BLAKE3.
Status write_manifests(sqlite::Connection& conn, std::int64_t job_id, const guard::WritableRoots& roots,
                       const std::filesystem::path& library, const ReadBackMap& read_back);

// The build's way to the same four files, safe to repeat after a failure part-way: a
// file already present is kept when it holds exactly the text this library gives now,
// the missing ones are written; a present file with other content is refused (never
// replaced). Every check of write_manifests runs first, and nothing is written unless
// they all pass.
Status complete_manifests(sqlite::Connection& conn, std::int64_t job_id, const guard::WritableRoots& roots,
                          const std::filesystem::path& library, const ReadBackMap& read_back);

// The BLAKE3 manifest text this job's library rows give, without reading any file: what
// write_manifests writes when every copy still matches. The build compares it with the
// file on disk, so manifests of another library, or copies added after they were
// written, never count as this library's proof.
Result<std::string> expected_blake3_text(sqlite::Connection& conn, std::int64_t job_id);

// Whether the four files are present and "manifest-blake3.txt" lists exactly this job's
// library files and extras with their recorded digests: none when so, else the reason.
Result<std::optional<std::string>> manifest_mismatch(sqlite::Connection& conn, std::int64_t job_id,
                                                     const std::filesystem::path& library);

// The escaping of a path in a digest line (its inverse is unescape_path, with the readers).
std::string escape_path(std::string_view path);
// One CSV field: quoted when it holds a comma, a double quote, CR or LF.
std::string csv_field(std::string_view value);

// ---- Opening a listed file ---------------------------------------------------------

// Opens root/relative for reading, refusing to pass through any symbolic link below
// `root` (a linked folder inside the library would lead the read outside it). The
// relative path must be join_safe. Errors: "unsafe path", kind not-found when a part is
// missing, "symbolic link inside the library" for a link, "not a regular file", or the
// system's error. The caller closes the answered descriptor.
Result<int> open_beneath(const std::filesystem::path& root, std::string_view relative);

// Hashes the whole file behind an open descriptor (taken over and closed) once, with the
// page cache kept out; SHA-256 too when asked.
Result<hashio::HashOut> hash_open_file(int fd, const std::filesystem::path& shown, bool want_sha256);

}  // namespace lu::manifest
