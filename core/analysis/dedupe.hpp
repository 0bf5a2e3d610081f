// Exact copies: byte-identical files found by content key, whole assets first (a Live
// Photo pair, RAW+JPEG or a file with its sidecars copied as a unit), then single files,
// with the keeper ranking choosing the copy that stays. Copies of copies are followed to
// the file that finally stays. Groups by sorted content keys: never compares files pair
// by pair, never reads a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analysis/analysis_groups.hpp"
#include "core/analysis/assets.hpp"
#include "core/scan/media_record.hpp"

namespace lu::dedupe {

inline constexpr std::string_view kHardLink = "hard link of the kept file (same data on disk)";
inline constexpr std::string_view kPartOfAsset = "byte-identical (BLAKE3), part of a copied asset";
inline constexpr std::string_view kByteIdentical = "byte-identical (BLAKE3)";

struct ExactCopies {
  // Per file: set aside as duplicate_of its target, with the reason.
  std::vector<std::optional<analysis::LedgerDraft>> drafts;
  // Per asset: set aside as a copy.
  std::vector<bool> grouped;
  // Keeper file index -> its copies as (asset index, file index), in the order found.
  std::map<std::size_t, std::vector<std::pair<std::size_t, std::size_t>>> copies;
  // Copies recorded with the hard-link reason.
  std::uint64_t hard_links = 0;
};

// Finds every exact copy of the job. Cannot fail.
ExactCopies exact_groups(std::span<const media::Media> media, const assets::Assets& assets);

// Records `copy` as duplicate_of `target` (replacing an earlier draft of it). The reason:
// a hard link when both are plain files with equal known device and inode (counted);
// else, with `part_of_asset`, a member of a copied asset; else byte-identical.
void mark_copy(ExactCopies& result, std::span<const media::Media> media, std::size_t copy, std::size_t target,
               bool part_of_asset);

// For each member of `copied` in member order, its counterpart in `keeper`: of the
// keeper's members with the member's content key, the first with the same extension,
// else the first. None when some member has no counterpart.
std::optional<std::vector<std::pair<std::size_t, std::size_t>>> asset_member_pairs(
    std::span<const media::Media> media, const assets::Asset& copied, const assets::Asset& keeper);

// True when asset `a` ranks before asset `b` as keeper: the keeper keys of their primary
// files, each with its asset's size.
bool keeper_order(std::span<const media::Media> media, const assets::Asset& a, const assets::Asset& b);

}  // namespace lu::dedupe
