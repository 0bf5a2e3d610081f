// The time zone of a position and the offsets of a zone. The zone comes from the grid of
// timezone-boundary-builder generated into the build folder (data/tz/, cmake/TzLookup.cmake);
// offsets come from the system's IANA database (tzdata) through the date/tz library.
// Thread-safe: the grid is constant and the database is loaded once on first use.
// Never fails: what cannot be answered is none.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace lu::tz {

// The IANA name of the zone at a position in degrees (north and east positive). None for
// coordinates that are not finite, a latitude beyond ±90, a longitude beyond ±180, and
// the point (0, 0), which stands for "no position" in camera files. Over the open sea the
// name may be a fixed "Etc/GMT±N" zone. Near a border either neighbour may be answered.
std::optional<std::string_view> zone_at(double lat, double lon);

// Whether the system's time-zone database knows the zone.
bool is_known(std::string_view zone);

// The zone's total offset from UTC in seconds (standard offset plus daylight saving) at
// an instant given as seconds since 1970 UTC. None for a zone the database does not know.
std::optional<std::int64_t> offset_at_utc(std::string_view zone, std::int64_t utc_seconds);

// The zone's total offset at a local clock reading (seconds since 1970 as if the reading
// were UTC). A reading the zone's rules skip takes the offset in force at the same
// reading taken as UTC; a reading that happens twice takes the earlier of its two offsets.
std::optional<std::int64_t> offset_at_local(std::string_view zone, std::int64_t local_seconds);

}  // namespace lu::tz
