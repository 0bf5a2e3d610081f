// Zip archives written structure by structure, for archives larger than 4 GiB that
// cost almost no disk: a member's content is its head bytes, a run of zero bytes left as
// a hole in the file (never written), then its tail bytes. Writes ZIP64 fields where the
// format needs them, or wherever a member asks for them, in the central directory and
// the local header alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/media_fixtures.hpp"

namespace lu::test {

struct SparseMember {
  std::string name;
  ByteString head;
  std::uint64_t zeros = 0;  // zero bytes between head and tail (a hole when stored)
  ByteString tail;
  bool deflate = false;     // deflated members must be small (the zeros are compressed)
  bool zip64 = false;       // sizes and offset in ZIP64 extra fields even when they fit
  std::uint64_t size() const { return head.size() + zeros + tail.size(); }
};

// Writes the archive; answers false when the file cannot be written.
bool write_sparse_zip(const std::filesystem::path& path, const std::vector<SparseMember>& members);

// Free bytes on the file system of `folder` (0 when unknown).
std::uint64_t free_bytes(const std::filesystem::path& folder);

}  // namespace lu::test
