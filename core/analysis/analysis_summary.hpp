// The summary of one analysis run: what it loaded, joined, set aside and read, written
// as compact JSON into analysis_runs.summary and read back strictly for analysis_counts.
// The writer always writes the object form with its keys in a fixed order; the reader
// also takes the array form. Never touches the database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/analysis/analysis_groups.hpp"
#include "core/base/error.hpp"

namespace lu::analysis {

// One entry of the summary's class list. The class is kept as text: a stored summary may
// name a class this program does not know, and the reader passes it on unchanged.
struct SummaryClass {
  std::string cls;
  std::uint64_t groups = 0;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  bool operator==(const SummaryClass&) const = default;
};

// The summary's list from the run's class totals, in class code order.
std::vector<SummaryClass> summary_classes(const std::vector<ClassCount>& counts);

struct AnalysisSummary {
  std::uint64_t files = 0;
  std::uint64_t assets = 0;
  std::uint64_t live_photos = 0;
  std::uint64_t raw_jpeg = 0;
  std::uint64_t with_sidecars = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t hard_links = 0;
  std::uint64_t merged = 0;
  std::uint64_t auto_bytes = 0;
  std::vector<SummaryClass> classes;
  std::uint64_t candidate_clusters = 0;
  std::uint64_t hash_pairs = 0;
  std::uint64_t burst_links = 0;
  std::uint64_t pixel_checks = 0;
  std::uint64_t digest_checks = 0;
  std::uint64_t stored_checks = 0;
  std::uint64_t stored_declined = 0;
  std::uint64_t source_reads = 0;
  std::uint64_t source_read_bytes = 0;
  std::uint64_t side_reads = 0;
  std::uint64_t side_read_bytes = 0;
  std::uint64_t thumbs_rendered = 0;
  std::uint64_t too_large = 0;
  std::uint64_t decode_failed = 0;
  std::uint64_t decode_peak_bytes = 0;
  std::uint64_t resumed_clusters = 0;
  bool ledger_complete = false;
  double elapsed_secs = 0.0;
  // The person's earlier review decisions this analysis kept for unchanged groups, and
  // those whose group changed, which need a new look.
  std::uint64_t decisions_kept = 0;
  std::uint64_t decisions_reopened = 0;
  bool operator==(const AnalysisSummary&) const = default;
};

// The stored summary as an ordered object, keys in the order of the record; elapsed_secs
// is null when not finite.
nlohmann::ordered_json summary_json(const AnalysisSummary& s);

// Reads a stored summary. Exactly one JSON value with optional white space around it: an
// object whose known keys take their types strictly (counts are integers 0..2^64-1,
// ledger_complete a boolean, elapsed_secs any number) and whose unknown keys are skipped,
// or an array of at most 28 values in record order (missing trailing values take their
// defaults). A class count is an object with all four keys or an array of exactly four
// values. Errors (kind invalid_data): a syntax error, trailing text, a key given twice in
// one object, a wrong type, a missing class-count key.
Result<AnalysisSummary> parse_summary(std::string_view text);

}  // namespace lu::analysis
