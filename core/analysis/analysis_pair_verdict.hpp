// The verdict on one member of a cluster against its keeper: same photo, re-saved,
// smaller copy, burst shot or look-alike, with the measured or estimated differences and
// the sentence that explains it. Proofs are taken cheapest first (content keys, capture
// times, formats and sizes, the scan's pixel digests, the scan's signatures, and last a
// decode of both under the run's budget); a copy class is given only on proof from
// pixels or content keys. Never fails: what cannot be proven keeps the pair's default
// class (burst within one burst, else look-alike) with a text that says why.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/analysis/analysis_compare.hpp"
#include "core/analysis/analysis_work.hpp"

namespace lu::analysis {

// What a pixel comparison found, besides the tile figures.
struct PixelFacts {
  bool same_icc = false;          // neither has a profile, or both the same one
  bool no_extra_tail = false;     // the member has no trailing data the keeper lacks
  bool keeper_complete = false;   // the keeper's image was whole
};

// The member draft of asset `member` against asset `keeper` (asset indices). May replace
// the cache's current image; adds to its counters.
StoredDraft judge_pair(VerdictCache& cache, std::size_t keeper, std::size_t member);

// The draft once the two images' pixels were compared (or their digests showed the same
// pixels): same_photo only for a whole, clean keeper with identical pixels, profile and
// embedded data, and an asset that covers the member's; else burst within one burst;
// else resaved within the re-save limits, look-alike beyond them.
StoredDraft pixel_verdict(const CompareContext& ctx, std::size_t keeper, std::size_t member, const PixelFacts& facts,
                          bool same_burst, double tile_max, double mean_diff, bool covers);

// Whether every file of the member's asset besides its primary has a file with the same
// content key in the keeper's asset.
bool asset_covers(const CompareContext& ctx, std::size_t keeper, std::size_t member);

// The decode memory of a file of displayed size w x h: 2 x (w x h x 3) + 1 MiB,
// saturating.
std::uint64_t pair_memory_estimate(std::uint32_t w, std::uint32_t h);

}  // namespace lu::analysis
