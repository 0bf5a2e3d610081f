// The stored image evidence of the compared files: the pixel digests and signatures the
// scan wrote into files.pixel_digest and files.signature, loaded once per run for the
// primary files of clustered assets only, so the maps stay small in a large library.
// Every value read for a wanted file is fed into the run's input digest (kept or not),
// so the resume fingerprint changes whenever stored evidence changes. Reads only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "core/analysis/analysis_compare.hpp"
#include "core/analysis/analysis_work.hpp"
#include "core/analysis/assets.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/scan/media_record.hpp"

namespace lu::analysis {

// The clusters of a run with what names their files: candidate position -> asset index,
// and the assets (each compared through its primary file).
struct ClusterFiles {
  std::span<const std::vector<std::size_t>> clusters;  // candidate positions
  std::span<const std::uint64_t> candidates;           // candidate position -> asset
  std::span<const assets::Asset> assets;
};

using DigestMap = std::unordered_map<std::uint64_t, PixelDigest>;
using SignatureMap = std::unordered_map<std::uint64_t, StoredSignature>;

// A stored pixel digest, when it has the stored layout: more than 50 bytes, version 1,
// a non-zero layout byte, and exactly one 16-byte band digest per started 256 rows.
std::optional<PixelDigest> parse_pixel_digest(std::span<const std::uint8_t> stored);

// A stored signature, when it is exactly 1035 bytes of version 1.
std::optional<StoredSignature> parse_signature(std::span<const std::uint8_t> stored);

// Media index -> pixel digest of every wanted file whose stored value parses. No wanted
// file: empty, without touching the database. Errors: the database's, and a value that
// is not a byte string. Malformed values are skipped.
Result<DigestMap> load_pixel_digests(sqlite::Connection& conn, std::int64_t job_id,
                                     std::span<const media::Media> media, const ClusterFiles& clusters,
                                     InputHasher& input);

// The same for the stored signatures.
Result<SignatureMap> load_signatures(sqlite::Connection& conn, std::int64_t job_id,
                                     std::span<const media::Media> media, const ClusterFiles& clusters,
                                     InputHasher& input);

}  // namespace lu::analysis
