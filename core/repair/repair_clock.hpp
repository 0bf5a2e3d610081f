// The clock step of the effective-dates rebuild: phone shots and camera bodies collected
// from the kept files, one offset proposal per body stored in clock_offsets (proposals
// refreshed, stale ones deleted, the person's accepted and rejected rows kept), and the
// accepted offsets read back. Runs inside the rebuild's transaction on its connection.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/repair/clock.hpp"
#include "core/repair/repair_types.hpp"

namespace lu::repair {

// Phones keep network time: a make of a phone maker, or a phone's model name.
bool is_phone(const std::optional<std::string>& make, const std::optional<std::string>& model);

// Trimmed of white space and trailing NULs, lower-cased; none when empty.
std::optional<std::string> clean_camera_field(const std::optional<std::string>& field);

// "make|model" or "make|model|serial" of the cleaned fields; none without make and model.
std::optional<std::string> body_key(const std::optional<std::string>& make, const std::optional<std::string>& model,
                                    const std::optional<std::string>& serial);

// The local clock reading of a shot in seconds (read as if UTC): a second-precision base
// date as it is, or a UTC one moved into the zone at the position (none without one).
std::optional<std::int64_t> shot_instant(const BaseDate& base, const std::optional<Point>& position);

// SipHash-1-3 (all-zero key) of the text's bytes followed by 0xFF.
std::uint64_t key_hash(std::string_view text);

// The match keys of a shot: its folder (same source and zip), its folder name, its
// album and its organize event.
std::vector<std::uint64_t> shot_keys(const KeptFile& file);

// One camera body of the job, named by the first of its files in file order.
struct CameraBody {
  std::string body_key;
  std::optional<std::string> make, model, serial;
  std::int64_t files = 0;
  std::vector<clock::ClockShot> shots;
};

struct ClockInput {
  std::vector<clock::ClockShot> phones;
  std::vector<CameraBody> bodies;  // in order of first appearance
};

// Phone shots and camera bodies of the kept files (bases[i] belongs to files[i]).
ClockInput collect_shots(std::span<const KeptFile> files, std::span<const BaseDate> bases);

// Detects, stores and prunes the proposals of the job, then answers the accepted offsets
// by body key. The caller holds the transaction.
Result<std::unordered_map<std::string, std::int64_t>> run_clock_step(sqlite::Connection& conn, std::int64_t job_id,
                                                                    std::span<const KeptFile> files,
                                                                    std::span<const BaseDate> bases);

}  // namespace lu::repair
