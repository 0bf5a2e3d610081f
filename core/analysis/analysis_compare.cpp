/*
 * Turns stored media facts into a display size and a decode verdict, and manages one thread's
 * comparison cache from creation to its final counters. Clearing leaves the counters alone, so
 * finishing can clear first and still return the full counts.
 */
#include "core/analysis/analysis_compare.hpp"

namespace lu::analysis {

std::optional<std::pair<std::uint32_t, std::uint32_t>> displayed_size(const media::Media& m) {
  if (!m.width || !m.height) return std::nullopt;
  // Orientations 5 to 8 include a quarter turn: a stored 4000x3000 with orientation 6 displays as
  // 3000x4000.
  bool turned = m.orientation && *m.orientation >= 5 && *m.orientation <= 8;
  return turned ? std::pair{*m.height, *m.width} : std::pair{*m.width, *m.height};
}

bool decodes_cleanly(const media::Media& m) { return m.decode_ok.value_or(true) && m.ends_with_eoi.value_or(true); }

VerdictCache new_verdict_cache(const CompareContext& context, const budget::Budget& budget,
                               std::optional<ReadPlan> reader) {
  return VerdictCache{{}, &context, budget, std::move(reader), {}, {}, 0};
}

void clear_verdict_cache(VerdictCache& cache) {
  cache.images.clear();
  cache.kept.clear();
  cache.kept_bytes = 0;
  cache.current.reset();
}

Counts finish_verdict_cache(VerdictCache& cache) {
  clear_verdict_cache(cache);
  cache.source_file.reset();
  return cache.counts;
}

}  // namespace lu::analysis
