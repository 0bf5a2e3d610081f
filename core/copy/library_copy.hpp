// Copy checks of the library: read a source file (or zip member) exactly once while
// proving that it is still the file the scan saw, keeping one zip archive open between
// calls, and the free space of a volume. Assumes the scan's content key (full BLAKE3 or
// light key) and recorded size are at hand. Never writes to a source; opens it read-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/store/hashio.hpp"
#include "core/source/read_source.hpp"
#include "core/source/zip_read.hpp"

namespace lu::library {

// The scan's content key of a file: its full BLAKE3 (64 lower-case hex digits) or its
// LightKey ("t"/"h" + 64 hex digits) when the scan did not hash the whole file.
struct ContentKey {
  enum class Kind { blake3, light };
  Kind kind = Kind::blake3;
  std::string text;
};

// One source file to read and check.
struct CopyRequest {
  ContentKey key;
  std::filesystem::path source;           // the file, or the zip archive that holds it
  std::optional<std::string> zip_entry;   // the member's name; none or empty for a plain file
  std::uint64_t size = 0;                 // the size the scan recorded
  const std::atomic<bool>* stop = nullptr;  // when raised, a read in progress ends ("stopped")

  bool is_member() const { return zip_entry && !zip_entry->empty(); }
};

// A caller-owned slot keeping at most one open zip archive between calls, so consecutive
// members of one zip reuse its central directory. One slot belongs to one caller at a time.
struct OpenZip {
  std::filesystem::path path;
  std::optional<zip::Archive> archive;
};

// The archive at zip_path, reused from the slot when it holds the same path (compared by
// components), else opened read-only and put in the slot in place of the old one. A file
// that is not a readable zip fails with kind other and the zip reader's text; a failed
// open with the system's error.
Result<zip::Archive*> open_source_file(OpenZip& slot, const std::filesystem::path& zip_path);

// Reads the request's file or member once and answers its BLAKE3, proving it against the
// recorded key and size (see hash_and_check), feeding every byte to `sink` when given.
// The page cache is left on.
Result<hashio::HashOut> hash_source_file(const CopyRequest& request, OpenZip& slot,
                                         const hashio::SinkFn* sink = nullptr);

// One pass over the reader's bytes, in reads of hashio::kCopyChunk: BLAKE3, the optional
// sink fed as the bytes pass, and the proof of identity. A full BLAKE3 key must be equal; a light key must come out the
// same when recomputed from the bytes read (size, first 256 KiB, and for "t" keys the
// last 64 KiB). Errors: the source's read errors marked as source reads; the sink's
// errors unchanged; kind invalid-data "the source changed since the scan (its size,
// start or end differ); scan again" or "BLAKE3 mismatch after copy: expected <x>, got <y>";
// against a light key, a source is read no further than one byte past the recorded size;
// kind other "stopped" when `stop` is raised during the read.
Result<hashio::HashOut> hash_and_check(read::Reader& reader, const hashio::SinkFn* sink,
                                       const ContentKey& expected, std::uint64_t expected_size,
                                       const std::atomic<bool>* stop = nullptr);

// Free bytes for unprivileged users on the volume of the path; 0 on any error.
std::uint64_t available_space(const std::filesystem::path& path);

}  // namespace lu::library
