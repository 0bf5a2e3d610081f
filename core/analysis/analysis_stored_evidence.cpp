/*
 * Loads the stored pixel digests and signatures that comparison needs, both through load_column.
 * It first maps the primary file of each clustered asset from file id to media index, then walks
 * the job's column and passes over the other rows. A wanted value goes to the input hasher under
 * its file id and, if its parser accepts it, into the result under its media index. The parsers
 * check version and length before they read any field.
 */
#include "core/analysis/analysis_stored_evidence.hpp"

#include <algorithm>
#include <cstring>

#include "core/store/db_analysis_rows.hpp"

namespace lu::analysis {

namespace {

std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  // Least significant byte first: 00 04 00 00 reads as 1024. Each byte is widened to unsigned
  // before the shift, so a high top byte cannot overflow a signed int. The caller must have
  // checked that four bytes exist at this offset.
  return std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
         std::uint32_t(b[at + 3]) << 24;
}

std::uint64_t u64_at(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint64_t(u32_at(b, at)) | std::uint64_t(u32_at(b, at + 4)) << 32;
}

std::array<std::uint8_t, 16> digest_at(std::span<const std::uint8_t> b, std::size_t at) {
  std::array<std::uint8_t, 16> out{};
  std::copy_n(b.begin() + at, 16, out.begin());
  return out;
}

// File id -> media index of the primary file of every clustered asset.
std::unordered_map<std::int64_t, std::uint64_t> wanted_files(std::span<const media::Media> media,
                                                             const ClusterFiles& c) {
  std::unordered_map<std::int64_t, std::uint64_t> wanted;
  for (const auto& cluster : c.clusters) {
    for (std::size_t pos : cluster) {
      // A cluster holds candidate positions, so two lookups lead to the file: position to asset,
      // then asset to its primary.
      std::size_t primary = c.assets[c.candidates[pos]].primary;
      wanted.emplace(media[primary].id, primary);
    }
  }
  return wanted;
}

// Walks the job's stored values of one column, feeds every wanted one into the input
// digest and enters those that parse.
template <class Record, class WalkColumn, class Parse, class Feed>
Result<std::unordered_map<std::uint64_t, Record>> load_column(sqlite::Connection& conn, std::int64_t job_id,
                                                              std::span<const media::Media> media,
                                                              const ClusterFiles& clusters, WalkColumn walk,
                                                              Parse parse, Feed feed) {
  std::unordered_map<std::uint64_t, Record> out;
  auto wanted = wanted_files(media, clusters);
  if (wanted.empty()) return out;
  auto read = walk(conn, job_id, [&](std::int64_t id, std::optional<std::span<const std::uint8_t>> bytes) -> Status {
    auto it = wanted.find(id);
    // Leaving before the feed keeps files outside the clusters from changing the input digest.
    if (it == wanted.end()) return {};
    // A value of the wrong type ends the whole load with an error, whereas a byte string that
    // fails to parse merely leaves its file without an entry.
    if (!bytes) return fail(Error::invalid_data("files: a stored image value is not a byte string"));
    // Hashed and parsed before the next row, so a view of the row will do.
    feed(it->first, *bytes);
    if (auto parsed = parse(*bytes)) out.insert_or_assign(it->second, std::move(*parsed));
    return {};
  });
  if (!read) return fail(read.error());
  return out;
}

}  // namespace

std::optional<PixelDigest> parse_pixel_digest(std::span<const std::uint8_t> b) {
  constexpr std::size_t head = 51;
  // Guarantees the 51 head bytes, 0 to 50, so the fixed offsets below stay in range and the
  // unsigned subtraction of head cannot wrap.
  if (b.size() <= 50 || b[0] != 1 || b[2] == 0) return std::nullopt;
  if ((b.size() - head) % 16 != 0) return std::nullopt;
  PixelDigest d;
  d.width = u32_at(b, 3);
  d.height = u32_at(b, 7);
  // Rounds up to whole bands: height 600 gives 855 / 256 = 3, so the value must be 51 + 3 * 16 =
  // 99 bytes long. The sum is taken in 64 bits because a height near 2^32 would wrap to a small
  // number and match too few bands.
  std::uint64_t bands = (std::uint64_t(d.height) + 255) / 256;
  if ((b.size() - head) / 16 != bands) return std::nullopt;
  d.layout = b[2];
  // Byte 1 packs four flags into its low bits; higher bits are ignored.
  d.complete = b[1] & 1;
  d.has_icc = b[1] & 2;
  d.has_tail = b[1] & 4;
  d.tail_trimmed = b[1] & 8;
  d.decoded_bytes = u64_at(b, 11);
  d.icc_digest = digest_at(b, 19);
  d.tail_digest = digest_at(b, 35);
  // The count already matched the bytes at hand, so a bogus height cannot cause a huge
  // reservation.
  d.bands.reserve(bands);
  for (std::size_t at = head; at < b.size(); at += 16) d.bands.push_back(digest_at(b, at));
  return d;
}

std::optional<StoredSignature> parse_signature(std::span<const std::uint8_t> b) {
  // The length is 11 head bytes (version, width, height, noise) plus 1024 samples, which makes
  // every read below in range.
  if (b.size() != 1035 || b[0] != 1) return std::nullopt;
  StoredSignature s;
  s.width = u32_at(b, 1);
  s.height = u32_at(b, 5);
  s.noise = std::uint16_t(b[9] | b[10] << 8);
  std::copy_n(b.begin() + 11, 1024, s.samples.begin());
  return s;
}

Result<DigestMap> load_pixel_digests(sqlite::Connection& conn, std::int64_t job_id,
                                     std::span<const media::Media> media, const ClusterFiles& clusters,
                                     InputHasher& input) {
  return load_column<PixelDigest>(
      conn, job_id, media, clusters, db::for_each_pixel_digest,
      parse_pixel_digest, [&](std::int64_t id, std::span<const std::uint8_t> b) { input.add_pixel_digest(id, b); });
}

Result<SignatureMap> load_signatures(sqlite::Connection& conn, std::int64_t job_id,
                                     std::span<const media::Media> media, const ClusterFiles& clusters,
                                     InputHasher& input) {
  return load_column<StoredSignature>(
      conn, job_id, media, clusters, db::for_each_signature,
      parse_signature, [&](std::int64_t id, std::span<const std::uint8_t> b) { input.add_signature(id, b); });
}

}  // namespace lu::analysis
