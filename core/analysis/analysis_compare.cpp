#include "core/analysis/analysis_compare.hpp"

#include "core/source/verdict.hpp"

namespace lu::analysis {

std::optional<std::pair<std::uint32_t, std::uint32_t>> displayed_size(const media::Media& m) {
  if (!m.width || !m.height) return std::nullopt;
  bool turned = m.orientation && *m.orientation >= 5 && *m.orientation <= 8;
  return turned ? std::pair{*m.height, *m.width} : std::pair{*m.width, *m.height};
}

bool decodes_cleanly(const media::Media& m) { return m.decode_ok.value_or(true) && m.ends_with_eoi.value_or(true); }

LoadFailure load_failure(LoadFailureKind kind) {
  switch (kind) {
    case LoadFailureKind::over_budget: return {verdict::kTooLarge, FailureCounter::too_large};
    case LoadFailureKind::file_too_large: return {"file too large to compare", FailureCounter::too_large};
    case LoadFailureKind::unreadable: return {"could not read the file", FailureCounter::decode_failed};
    case LoadFailureKind::undecodable: return {verdict::kCouldNotDecode, FailureCounter::decode_failed};
  }
  return {verdict::kCouldNotDecode, FailureCounter::decode_failed};
}

void count_failure(Counts& counts, const LoadFailure& failure) {
  if (failure.counts_as == FailureCounter::too_large) ++counts.too_large;
  else ++counts.decode_failed;
}

VerdictCache new_verdict_cache(const CompareContext& context, DecodeBudget& budget, std::optional<ReadPlan> reader) {
  VerdictCache cache;
  cache.context = &context;
  cache.budget = &budget;
  cache.reader = std::move(reader);
  return cache;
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
