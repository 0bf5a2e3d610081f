// The verify run: reads every file the library's manifests list back from the disk and
// compares its digests with the listed ones. Only reads; never changes the library, and
// never follows a link below the library folder (a linked folder inside it would carry
// the read elsewhere). Runs without a database connection, on its caller's thread and a
// few readers of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace lu::verify {

struct VerifyOutcome {
  std::string manifest;  // "manifest-blake3.txt + manifest-sha256.txt", one of them, or "manifest.csv"
  std::vector<std::string> missing;
  std::vector<std::pair<std::string, std::string>> mismatched;  // path, what differs
  std::vector<std::pair<std::string, std::string>> unreadable;  // path, why
  std::uint64_t listed = 0;
  std::uint64_t ok = 0;
  std::uint64_t bytes = 0;
};

struct ExpectedDigests {
  std::optional<std::string> blake3;
  std::optional<std::string> sha256;
};

// The expected digests of the library and the names of the manifests they came from.
Result<std::pair<std::map<std::string, ExpectedDigests>, std::string>> expected_digests(
    const std::filesystem::path& library);

// Files read at the same time by the verify run: several on a solid-state disk (or one
// whose kind cannot be told), where one file's hashing overlaps the wait for the others;
// one on a rotating disk, which would only seek between them.
inline constexpr std::size_t kReaders = 8;
std::size_t readers_for(const std::filesystem::path& library);

Result<VerifyOutcome> verify_library(const std::filesystem::path& library);

}  // namespace lu::verify
