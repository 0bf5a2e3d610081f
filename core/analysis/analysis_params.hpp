// The parameters of one analysis run. The run always uses the defaults below; the
// fields from hamming_max to stored_verdicts are part of the resume fingerprint, so a
// stored comparison outcome is reused only under the same values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "core/analysis/analysis_class.hpp"

namespace lu::analysis {

// How the comparisons spread their reads: the run compares on its own thread (serial),
// one read slot per hard disk and eight per other device (auto), or a fixed number of
// read slots per device (fixed, at least 1).
struct VerdictIo {
  enum class Mode : std::uint8_t { serial = 0, automatic = 1, fixed = 2 };
  Mode mode = Mode::automatic;
  std::uint32_t readers = 0;  // only for fixed
  bool operator==(const VerdictIo&) const = default;
};

struct AnalysisParams {
  std::uint32_t hamming_max = 32;
  std::uint64_t bucket_cap = 2000;
  std::int64_t burst_secs = 2;
  double resaved_tile_max = 4.0;
  double resaved_mean_max = 2.0;
  double smaller_tile_max = 16.0;
  double smaller_mean_max = 3.0;
  std::uint64_t decode_budget = 671'088'640;
  std::uint64_t max_file_bytes = 536'870'912;
  std::uint64_t max_rounds = 8;
  std::uint32_t tight_hamming = 16;
  bool reread_proof = false;
  VerdictIo verdict_io;
  bool read_fast_copies = true;
  std::vector<AnalysisClass> stored_verdicts{AnalysisClass::burst, AnalysisClass::lookalike};
  std::optional<std::filesystem::path> side_dir;
  std::optional<std::filesystem::path> thumbs_dir;
  bool resume = true;
};

}  // namespace lu::analysis
