#include "core/repair/clock.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace lu::clock {

namespace {

// floor(a / b) for b > 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Phone instants by key value, each list ascending and distinct.
using PhoneIndex = std::unordered_map<std::uint64_t, std::vector<std::int64_t>>;

PhoneIndex index_phones(std::span<const ClockShot> phones) {
  PhoneIndex index;
  for (const ClockShot& p : phones) {
    for (std::uint64_t k : p.keys) index[k].push_back(p.instant);
  }
  for (auto& [k, list] : index) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return index;
}

// The phone instants of one key inside the shot's window [t - kWindow, t + kWindow].
std::span<const std::int64_t> window(const std::vector<std::int64_t>& list, std::int64_t t) {
  auto lo = std::lower_bound(list.begin(), list.end(), t - kWindow);
  auto hi = std::upper_bound(lo, list.end(), t + kWindow);
  return {lo, hi};
}

// Index of bin b in the counts table.
std::size_t slot(std::int64_t b) { return static_cast<std::size_t>(b + kBinSpan); }

// Adds 1 to every distinct bin of the shot's candidates; answers whether it had any.
// Within one key's window the differences ascend, so its bins arrive sorted; the runs of
// several keys are merged and made distinct.
bool count_bins(const ClockShot& shot, const PhoneIndex& index, std::vector<std::int64_t>& bins,
                std::vector<std::uint32_t>& counts) {
  bins.clear();
  std::size_t runs = 0;
  for (std::uint64_t k : shot.keys) {
    auto it = index.find(k);
    if (it == index.end()) continue;
    auto w = window(it->second, shot.instant);
    if (w.empty()) continue;
    const std::size_t start = bins.size();
    for (std::int64_t p : w) {
      const std::int64_t b = floor_div(p - shot.instant, 60);
      if (bins.size() == start || bins.back() != b) bins.push_back(b);
    }
    if (runs++ > 0) std::inplace_merge(bins.begin(), bins.begin() + static_cast<std::ptrdiff_t>(start), bins.end());
  }
  if (bins.empty()) return false;
  bins.erase(std::unique(bins.begin(), bins.end()), bins.end());
  for (std::int64_t b : bins) ++counts[slot(b)];
  return true;
}

// The shot's candidate nearest the centre (the smaller one on a tie), if it has any.
std::optional<std::int64_t> nearest_candidate(const ClockShot& shot, const PhoneIndex& index, std::int64_t centre) {
  std::optional<std::int64_t> best;
  auto consider = [&](std::int64_t d) {
    if (!best || std::llabs(d - centre) < std::llabs(*best - centre) ||
        (std::llabs(d - centre) == std::llabs(*best - centre) && d < *best))
      best = d;
  };
  for (std::uint64_t k : shot.keys) {
    auto it = index.find(k);
    if (it == index.end()) continue;
    auto w = window(it->second, shot.instant);
    if (w.empty()) continue;
    auto at = std::lower_bound(w.begin(), w.end(), shot.instant + centre);
    if (at != w.end()) consider(*at - shot.instant);
    if (at != w.begin()) consider(*(at - 1) - shot.instant);
  }
  return best;
}

// x rounded half away from zero to a multiple of unit.
std::int64_t round_to(std::int64_t x, double unit) {
  return static_cast<std::int64_t>(std::round(static_cast<double>(x) / unit)) * static_cast<std::int64_t>(unit);
}

}  // namespace

std::tuple<std::uint32_t, std::int64_t, std::int64_t> bin_score(std::span<const std::uint32_t> counts, std::int64_t b) {
  auto at = [&](std::int64_t x) -> std::uint32_t {
    return x < -kBinSpan || x > kBinSpan ? 0 : counts[slot(x)];
  };
  return {at(b - 1) + at(b) + at(b + 1), b < 0 ? -b : b, b};
}

std::optional<OffsetProposal> detect_offsets(std::span<const ClockShot> camera, std::span<const ClockShot> phones) {
  const PhoneIndex index = index_phones(phones);
  std::vector<std::uint32_t> counts(static_cast<std::size_t>(2 * kBinSpan + 1), 0);
  std::vector<std::int64_t> bins;
  std::vector<bool> has_candidates(camera.size(), false);
  std::uint32_t candidate_shots = 0;
  for (std::size_t i = 0; i < camera.size(); ++i) {
    has_candidates[i] = count_bins(camera[i], index, bins, counts);
    candidate_shots += has_candidates[i];
  }
  if (candidate_shots == 0) return std::nullopt;

  // The winner: highest score, then smallest |b|, then the smaller b.
  std::optional<std::tuple<std::uint32_t, std::int64_t, std::int64_t>> best;
  for (std::int64_t b = -kBinSpan; b <= kBinSpan; ++b) {
    if (counts[slot(b)] == 0) continue;
    auto score = bin_score(counts, b);
    if (!best || std::get<0>(score) > std::get<0>(*best) ||
        (std::get<0>(score) == std::get<0>(*best) && std::get<1>(score) < std::get<1>(*best)))
      best = score;
  }
  const std::int64_t centre = 60 * std::get<2>(*best) + 30;

  std::vector<std::int64_t> matched;
  for (std::size_t i = 0; i < camera.size(); ++i) {
    if (!has_candidates[i]) continue;
    auto d = nearest_candidate(camera[i], index, centre);
    if (d && std::llabs(*d - centre) <= 120) matched.push_back(*d);
  }
  const auto support = static_cast<std::uint32_t>(matched.size());
  if (support < 5 || 2 * support < candidate_shots) return std::nullopt;

  std::sort(matched.begin(), matched.end());
  const std::size_t n = matched.size();
  const std::int64_t median = n % 2 ? matched[n / 2] : (matched[n / 2 - 1] + matched[n / 2]) / 2;
  const std::int64_t h = round_to(median, 3600.0);
  const std::int64_t m = round_to(median, 60.0);
  const std::int64_t offset = std::llabs(h - median) <= 120 ? h : m;
  if (offset == 0) return std::nullopt;
  return OffsetProposal{offset, support, candidate_shots};
}

}  // namespace lu::clock
