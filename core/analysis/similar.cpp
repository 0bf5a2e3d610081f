/*
 * Holds the building blocks of the look-alike search: bit distance between hashes, a test for flat
 * hashes, a disjoint-set forest and a capture time parser. candidate_clusters measures hash pairs
 * with hamming, joins positions through UnionFind and sorts a camera's shots by the parsed
 * seconds. Only UnionFind keeps state, and even its find() changes it.
 */
#include "core/analysis/similar.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace lu::similar {

std::uint32_t hamming(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  std::size_t common = std::min(a.size(), b.size());
  std::uint32_t bits = 0;
  std::size_t i = 0;
  // Eight bytes at a time: a 32-byte hash is four popcounts.
  for (; i + 8 <= common; i += 8) {
    // memcpy avoids misaligned reads, and byte order does not matter because only differing bits
    // are counted.
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    bits += static_cast<std::uint32_t>(std::popcount(x ^ y));
  }
  for (; i < common; ++i) bits += static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(a[i] ^ b[i])));
  std::size_t extra = std::max(a.size(), b.size()) - common;
  return bits + static_cast<std::uint32_t>(8 * extra);
}

std::uint32_t hamming(std::optional<std::span<const std::uint8_t>> a, std::optional<std::span<const std::uint8_t>> b) {
  // Two absent hashes are therefore at distance 0, while an absent one against 32 bytes is at 256.
  return hamming(a.value_or(std::span<const std::uint8_t>()), b.value_or(std::span<const std::uint8_t>()));
}

bool low_detail(std::span<const std::uint8_t> hash) {
  if (hash.empty()) return false;
  std::size_t ones = 0;
  for (std::uint8_t b : hash) ones += static_cast<std::size_t>(std::popcount(static_cast<unsigned>(b)));
  const std::size_t bits = 8 * hash.size();
  // For 256 bits the rarer value must occur fewer than 16 times: 15 ones, or 15 zeros, is low
  // detail and 16 is not.
  return std::min(ones, bits - ones) * 16 < bits;
}

UnionFind::UnionFind(std::size_t n) : parent_(n) {
  for (std::size_t i = 0; i < n; ++i) parent_[i] = static_cast<std::uint32_t>(i);
}

std::size_t UnionFind::find(std::size_t i) {
  std::size_t root = i;
  while (parent_[root] != root) root = parent_[root];
  // The second walk points every node passed straight at the root, so later lookups are short.
  while (parent_[i] != root) {
    std::size_t next = parent_[i];
    parent_[i] = static_cast<std::uint32_t>(root);
    i = next;
  }
  return root;
}

bool UnionFind::unite(std::size_t a, std::size_t b) {
  std::size_t ra = find(a), rb = find(b);
  if (ra == rb) return false;
  // The larger root points at the smaller, so a root is always its set's smallest member.
  if (ra < rb) parent_[rb] = static_cast<std::uint32_t>(ra);
  else parent_[ra] = static_cast<std::uint32_t>(rb);
  return true;
}

namespace {

// Does not check bounds; parse_capture_time tests the length first.
std::optional<int> digits(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969 with
  // day-of-year 306, and the sum comes to 719468 - 719468 = 0.
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

std::optional<std::int64_t> parse_capture_time(std::string_view s) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != ' ' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  auto y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  auto h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  if (!y || !mo || !d || !h || !mi || !se) return std::nullopt;
  // The month is checked first because days_in_month uses it as a table index.
  if (*mo < 1 || *mo > 12 || *d < 1 || *d > days_in_month(*y, *mo)) return std::nullopt;
  if (*h > 23 || *mi > 59 || *se > 59) return std::nullopt;
  // No time zone is applied: "1970-01-02 00:00:01" gives 86401 wherever it was taken.
  return days_from_civil(*y, *mo, *d) * 86400 + *h * 3600 + *mi * 60 + *se;
}

}  // namespace lu::similar
