// Finding a camera body's clock error against phone shots of the same occasions. Pure:
// no database, no clock. A shot is a local clock reading in seconds (read as if UTC) and
// the match keys of the places it belongs to (folder, folder name, album, event).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace lu::clock {

struct ClockShot {
  std::vector<std::uint64_t> keys;  // one to four
  std::int64_t instant = 0;
};

struct OffsetProposal {
  std::int64_t offset_seconds = 0;  // phone time minus camera time: add it to the camera's
  std::uint32_t support = 0;        // camera shots matched at that offset
  std::uint32_t candidate_shots = 0;
  bool operator==(const OffsetProposal&) const = default;
};

// A phone shot counts as a candidate of a camera shot within this many seconds either way.
inline constexpr std::int64_t kWindow = 172800;
// Minute bins of the differences p - t lie in [-kBinSpan, kBinSpan].
inline constexpr std::int64_t kBinSpan = kWindow / 60;

// The score of bin b (the count of b and its two neighbours), with |b| and b, so that
// the best bin has the highest score, then the smallest |b|, then the smaller b.
std::tuple<std::uint32_t, std::int64_t, std::int64_t> bin_score(std::span<const std::uint32_t> counts, std::int64_t b);

// The offset that most camera shots agree on within two minutes, when at least five shots
// and at least half of the shots that have any phone candidate agree, rounded to the hour
// when that is within two minutes of the median, else to the minute. None for an offset
// of 0, or when there is no such agreement.
//
// Memory stays proportional to the shots: the minute bins are counted in one pass over
// each shot's ±48 h window, then every shot's candidate nearest the winning bin's centre
// is found by binary search, so no candidate set is ever held (a dense event of 5,000
// camera and 5,000 phone shots has 25 million differences).
std::optional<OffsetProposal> detect_offsets(std::span<const ClockShot> camera, std::span<const ClockShot> phones);

}  // namespace lu::clock
