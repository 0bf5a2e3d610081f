// Reading the library's proof files back: the lines of a digest manifest, the records
// of the CSV manifest and its rows. Each reader streams its file through an 8 KiB buffer,
// keeps no state between calls and answers all or nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/build/manifest.hpp"

namespace lu::manifest {

// The inverse of escape_path: "%25", "%0A", "%0D" and "%80".."%FF" in either letter
// case; any other "%" stays as it is.
std::string unescape_path(std::string_view escaped);

struct DigestLine {
  std::string path;
  std::string digest;
};
// The lines of a digest manifest in file order (repeated paths kept).
Result<std::vector<DigestLine>> read_digest_manifest(const std::filesystem::path& file);

struct ManifestRow {
  std::string source_label, source_path, rel_path, zip_entry;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string blake3, outcome, reason, library_path, duplicate_of, library_blake3, restore_head, metadata, sidecar;
};

// One buffered reader of a CSV file (8 KiB buffer).
class CsvReader {
 public:
  explicit CsvReader(int fd) : fd_(fd) {}
  // One line including its LF; empty at the end of the file.
  Result<std::string> read_line();

 private:
  int fd_;
  char buf_[8192];
  std::size_t pos_ = 0, len_ = 0;
  bool eof_ = false;
};

// One CSV record, or none at the end of the records.
Result<std::optional<std::vector<std::string>>> read_csv_record(CsvReader& reader);

// The rows of a CSV manifest in file order.
Result<std::vector<ManifestRow>> read_manifest_rows(const std::filesystem::path& file);

}  // namespace lu::manifest
