// Place names offline: the embedded world place table (towns of at least 15,000 people,
// coordinates in 0.01-degree steps) and the lookup that names a position after the most
// notable place near it. The table is parsed once per process and then only read, so
// every thread may call nearest_place; a lookup visits at most 25 one-degree cells.
// Nothing here leaves the machine.
//
// Table format (little-endian): the six bytes "LUC2F|", two zero bytes, then records
// back to back, sorted by latitude, then longitude: latitude x 100 (int16), longitude
// x 100 (int16), two-letter country code (2 bytes ASCII), population class (uint8, about
// log2 of the population), name length n (uint8), name (n bytes UTF-8). The record
// number is the last tie-break of the lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lu::geo {

struct Place {
  std::string name;     // as stored; invalid UTF-8 reads as U+FFFD, not trimmed
  std::string country;  // two-letter code, trimmed of white space
  double latitude = 0;
  double longitude = 0;
  std::uint8_t population_class = 0;  // higher for more populous places
};

// The places in data order, and the record numbers (ascending) of the places in each
// one-degree cell (floor(latitude), floor(longitude)) that a lookup can visit, as a grid
// of every such cell: cell c holds records[cell_start[c]] up to records[cell_start[c + 1]].
struct PlaceTable {
  std::vector<Place> places;
  std::vector<std::uint32_t> cell_start;
  std::vector<std::uint32_t> records;
};

// The table in `data` (header and records as above; the magic is not checked): at most
// `max_records` records, stopping early at a record that would run past the end.
PlaceTable parse_places(std::string_view data, std::size_t max_records);

// The embedded table, parsed. nearest_place builds it once on first use.
PlaceTable load_places();
// The embedded bytes and the number of records they hold (generated at build time).
std::string_view embedded_place_data();
std::size_t embedded_place_count();

// The place that names the position: none for a non-finite or out-of-range position, for
// (0, 0) (a missing position written as zeros) and when no place of the 5 x 5 cells around
// it lies within 100 km. Otherwise, of the places within max(d + 5, 2d) km (d: the nearest
// distance) the one of the highest class, then the closest, then the earliest record.
// The reference stays valid for the life of the process (of `table` for the second form).
const Place* nearest_place(double latitude, double longitude);
const Place* nearest_place(const PlaceTable& table, double latitude, double longitude);

// "Ushuaia, AR": the name, ", " and the country code.
std::string place_text(const Place& place);

}  // namespace lu::geo
