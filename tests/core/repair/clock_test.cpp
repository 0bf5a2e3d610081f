// Camera clock offsets found against phone shots: the agreement rules, the rounding, the
// window, and the counting detection checked against the plain one that keeps every
// candidate set (the result must not change with the way it is computed).
#include "core/repair/clock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <unordered_map>

namespace lu::clock {
namespace {

// Made-up camera and phone shots go through detect_offsets, and the answer is compared with fixed
// values and with a plain implementation kept here. The detection takes the time differences
// between shots that share a key, counts them in one-minute bins, picks the bin best supported
// together with its neighbours, and rounds the median of the differences near it. Changing a rule
// in the detection means changing it in reference() too, or the comparisons fail.
constexpr std::uint64_t kKey = 42;

// The plain detection: every shot's candidate set held, bins counted from the sets.
std::optional<OffsetProposal> reference(std::span<const ClockShot> camera, std::span<const ClockShot> phones) {
  std::unordered_map<std::uint64_t, std::vector<std::int64_t>> index;
  for (const auto& p : phones)
    for (auto k : p.keys) index[k].push_back(p.instant);
  std::vector<std::set<std::int64_t>> cands;
  for (const auto& c : camera) {
    // A set, because two shots that share two keys meet twice with the same difference, which must
    // count once.
    std::set<std::int64_t> s;
    for (auto k : c.keys)
      for (auto p : index[k])
        if (p >= c.instant - kWindow && p <= c.instant + kWindow) s.insert(p - c.instant);
    cands.push_back(std::move(s));
  }
  std::map<std::int64_t, std::uint32_t> count;
  std::uint32_t with = 0;
  for (const auto& s : cands) {
    // A shot that met no phone says nothing about the offset, so it stays out of the total that
    // the majority rule uses.
    if (s.empty()) continue;
    ++with;
    // One vote per shot and bin: differences of 10805 and 10850 both fall in bin 180 and add 1, so
    // a burst of phone shots cannot outvote other camera shots.
    std::set<std::int64_t> bins;
    // Floor, not truncation, keeps the bins equally wide around zero: -30 goes to bin -1 and 30 to
    // bin 0, where truncation would put both in 0.
    for (auto d : s) bins.insert(static_cast<std::int64_t>(std::floor(d / 60.0)));
    for (auto b : bins) ++count[b];
  }
  if (!with) return std::nullopt;
  // The neighbours are added because shots that agree may straddle a bin edge: 10799 and 10801
  // fall in bins 179 and 180. The contains test keeps the lookup from adding empty bins to the map
  // that is being walked.
  auto score = [&](std::int64_t b) {
    auto at = [&](std::int64_t x) { return count.contains(x) ? count[x] : 0u; };
    return at(b - 1) + at(b) + at(b + 1);
  };
  std::int64_t best = count.begin()->first;
  for (auto [b, n] : count) {
    // On equal scores the bin nearer zero wins; at equal distance too, the lower bin stays, since
    // the map is walked upwards and the comparison is strict.
    if (score(b) > score(best) || (score(b) == score(best) && std::llabs(b) < std::llabs(best))) best = b;
  }
  // The middle of the winning minute: bin 180 covers 10800 to 10859, so its centre is 10830.
  const std::int64_t centre = 60 * best + 30;
  std::vector<std::int64_t> matched;
  for (const auto& s : cands) {
    if (s.empty()) continue;
    // Each shot gives its one difference nearest the centre; between two equally near ones the
    // lower stays, as the set is ordered.
    std::int64_t near = *s.begin();
    for (auto d : s)
      if (std::llabs(d - centre) < std::llabs(near - centre)) near = d;
    if (std::llabs(near - centre) <= 120) matched.push_back(near);
  }
  const auto support = static_cast<std::uint32_t>(matched.size());
  // At least five shots must agree, and at least half of those with a candidate. The product
  // avoids a division that would round: 5 of 11 fails, as 10 < 11.
  if (support < 5 || 2 * support < with) return std::nullopt;
  std::sort(matched.begin(), matched.end());
  const auto n = matched.size();
  // An even count takes the mean of the middle two, with integer division cutting toward zero.
  const std::int64_t median = n % 2 ? matched[n / 2] : (matched[n / 2 - 1] + matched[n / 2]) / 2;
  // Whole hours are preferred when close: a median of 10840 gives 10800, 40 s away. For 3400 the
  // hour is 200 s away, so the minute is used: 56.67 rounds to 57, which is 3420.
  const auto h = static_cast<std::int64_t>(std::round(median / 3600.0)) * 3600;
  const auto m = static_cast<std::int64_t>(std::round(median / 60.0)) * 60;
  const std::int64_t offset = std::llabs(h - median) <= 120 ? h : m;
  // An offset of 0 would change nothing, so there is no proposal. A median of -90 ends here,
  // because hour 0 is within 120 s.
  if (!offset) return std::nullopt;
  return OffsetProposal{offset, support, with};
}

// `n` camera shots a day apart, each with one phone shot `diff` seconds later.
void pairs(std::vector<ClockShot>& camera, std::vector<ClockShot>& phones, int n, std::int64_t diff,
           std::int64_t start = 1'000'000'000) {
  for (int i = 0; i < n; ++i) {
    // The step is seven days, far more than the 48 hour window, so each camera shot meets only its
    // own phone shot even at the largest differences tested.
    const std::int64_t t = start + i * 7LL * 86400;
    camera.push_back({{kKey}, t});
    phones.push_back({{kKey}, t + diff});
  }
}

TEST(ClockDetection, ProposesTheAgreedOffsetRounded) {
  struct Case {
    const char* what;
    int shots;
    std::int64_t diff;
    std::optional<std::int64_t> offset;
  } cases[] = {
      {"3 h 00 min 40 s: the hour is within 120 s", 8, 10840, 10800},
      {"four agreeing shots are too few", 4, 10840, std::nullopt},
      {"five are enough", 5, 10840, 10800},
      {"a median of 3400 s: the hour is 200 s away, the minute is taken", 6, 3400, 3420},
      {"a median of -90 s rounds to 0", 6, -90, std::nullopt},
      {"a camera ahead of the phones", 6, -7200, -7200},
      {"exactly 48 hours is a candidate", 6, 172800, 172800},
      {"48 hours and a second is not", 6, 172801, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<ClockShot> camera, phones;
    pairs(camera, phones, c.shots, c.diff);
    auto got = detect_offsets(camera, phones);
    EXPECT_EQ(got ? std::optional(got->offset_seconds) : std::nullopt, c.offset) << c.what;
    if (got) {
      // Each camera shot has a single candidate here, so the support equals the number of shots.
      EXPECT_EQ(got->support, static_cast<std::uint32_t>(c.shots)) << c.what;
      EXPECT_EQ(got, reference(camera, phones)) << c.what;
    }
  }
}

TEST(ClockDetection, NeedsHalfOfTheShotsWithCandidates) {
  for (int matched : {5, 6}) {
    std::vector<ClockShot> camera, phones;
    pairs(camera, phones, matched, 10800);
    // Shots with a candidate far from the winning offset.
    for (int i = 0; i < 12 - matched; ++i) {
      // These instants lie far from the first group, and their differences are 1000 s apart, so
      // they raise the number of shots with candidates without agreeing on a rival offset.
      const std::int64_t t = 2'000'000'000 + i * 7LL * 86400;
      camera.push_back({{kKey}, t});
      phones.push_back({{kKey}, t - 30000 - i * 1000});
    }
    auto got = detect_offsets(camera, phones);
    if (matched == 5) {
      EXPECT_EQ(got, std::nullopt) << "2 x 5 < 12";
    } else {
      ASSERT_TRUE(got) << "2 x 6 = 12";
      EXPECT_EQ(got->support, 6u);
      EXPECT_EQ(got->candidate_shots, 12u);
    }
  }
}

TEST(ClockDetection, EqualScoresGoToTheBinNearerZero) {
  std::vector<ClockShot> camera, phones;
  pairs(camera, phones, 6, 59 * 60 + 10);       // bin 59
  // Starts at 5 s, far from the first group, so the two do not mix. The difference is -3650 s, and
  // -60.8 floors to bin -61; bin 59 has the same score of 6 but lies nearer zero.
  pairs(camera, phones, 6, -61 * 60 + 10, 5);  // bin -61
  auto got = detect_offsets(camera, phones);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->offset_seconds, 3600);  // median 3550 -> the hour, 50 s away
  EXPECT_EQ(got->support, 6u);
  EXPECT_EQ(got->candidate_shots, 12u);
  EXPECT_EQ(got, reference(camera, phones));
  std::uint32_t counts[2 * kBinSpan + 1] = {};
  // Bin 0 sits at index kBinSpan, so bin 59 is at kBinSpan + 59. Bin 60 is empty itself and gets
  // its 6 from that neighbour.
  counts[kBinSpan + 59] = 6;
  EXPECT_EQ(bin_score(counts, 60), std::make_tuple(6u, 60, 60));
  // The lowest bin has no left neighbour in the array, so its score has to be made without reading
  // before the start.
  EXPECT_EQ(bin_score(counts, -kBinSpan), std::make_tuple(0u, kBinSpan, -kBinSpan));
}

TEST(ClockDetection, MeetsOnlyPhonesOfTheSameKeys) {
  std::vector<ClockShot> camera, phones;
  pairs(camera, phones, 8, 10840);
  for (auto& p : phones) p.keys = {7};
  EXPECT_EQ(detect_offsets(camera, phones), std::nullopt);
  for (auto& c : camera) c.keys = {3, 7};  // a second key (an album) meets them
  EXPECT_EQ(detect_offsets(camera, phones)->offset_seconds, 10800);
}

TEST(ClockDetection, CountsAsThePlainDetectionDoes) {
  // The seed is fixed, so a failing round can be repeated.
  std::mt19937_64 gen(11);
  for (int round = 0; round < 40; ++round) {
    std::vector<ClockShot> camera, phones;
    const std::int64_t offset = static_cast<std::int64_t>(gen() % 40000) - 20000;
    const int n = 5 + static_cast<int>(gen() % 60);
    for (int i = 0; i < n; ++i) {
      // All shots fall within about four and a half days, so one camera shot can meet many phone
      // shots inside the window, unlike the shots made by pairs().
      const std::int64_t t = 1'500'000'000 + static_cast<std::int64_t>(gen() % 400000);
      std::vector<std::uint64_t> keys{gen() % 3};
      // About half of the shots get a second key, which makes the same pair meet twice.
      if (gen() % 2) keys.push_back(10 + gen() % 2);
      camera.push_back({keys, t});
      // The true match is off by -100 to 99 s, which spreads the agreeing shots over several bins.
      phones.push_back({keys, t + offset + static_cast<std::int64_t>(gen() % 200) - 100});
      // Stray phone shots add candidates that do not follow the offset.
      if (gen() % 3 == 0) phones.push_back({{gen() % 3}, t + static_cast<std::int64_t>(gen() % 300000) - 150000});
    }
    // The whole answer is compared, so a round without a proposal must have none on both sides.
    EXPECT_EQ(detect_offsets(camera, phones), reference(camera, phones)) << "round " << round;
  }
}

}  // namespace
}  // namespace lu::clock
