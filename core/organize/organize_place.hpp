// File placement: the library folder of every asset of the plan and a library path for
// every kept file, unique under the comparison key of safe_name::nfc (so on a
// case-insensitive disk too), with the members of one asset side by side under one base
// name and every file an earlier build already copied left where it is. A pure
// computation over the plan's records: no table is read or written, nothing fails.
// Cost: n log n in the number of assets; the " (n)" search remembers the next free
// number per folder and base, so clashing names stay cheap.
#pragma once

#include "core/organize/cluster.hpp"
#include "core/source/dates.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lu::organize {

// One kept file of an asset.
struct PlanMember {
  std::int64_t file_id = 0;
  // The last "/"-separated part of the zip member name when there is one, else of rel_path.
  std::string file_name;
  // Where an earlier library build copied the file; it stays there.
  std::optional<std::string> library_path;
};

// The unit placed as a whole; everything but the members comes from the primary file.
struct PlanAsset {
  std::int64_t primary_id = 0;
  std::string source_label;
  std::string rel_path;
  std::string zip_entry;  // empty for a plain file
  std::optional<dates::DateTime> date;
  std::optional<cluster::Point> gps;
  std::optional<std::string> folder;
  std::optional<std::string> album;
  std::optional<std::string> collection;
  std::vector<PlanMember> members;  // the primary first, then ascending file id
};

// Where an asset goes.
struct Placement {
  enum class Kind { unplaced, undated, collection, event };
  Kind kind = Kind::unplaced;
  std::string collection;  // Kind::collection: the safe collection name
  std::size_t event = 0;   // Kind::event: index in the event list
  static Placement undated() { return {Kind::undated, {}, 0}; }
  static Placement in_collection(std::string name) { return {Kind::collection, std::move(name), 0}; }
  static Placement in_event(std::size_t index) { return {Kind::event, {}, index}; }
};

struct PlacedFiles {
  std::vector<std::string> folders;                       // one per asset
  std::unordered_map<std::int64_t, std::string> paths;    // file id -> "/"-separated path
};

// The last "/"-separated part of `zip_entry` when it is not empty, else of `rel_path`.
std::string_view file_name_of(std::string_view rel_path, std::string_view zip_entry);
// The name up to its last "." when that dot is not its first character, else the name.
std::string_view file_stem(std::string_view name);

// The folder of each asset and a path for every member of every asset. Folders: an
// event's folder when it has one; "YYYY/YYYY-MM" of the date for a month (an unplaced
// asset or an event without a folder; an asset without a date goes to "_NoDate"
// instead); "_NoDate/" + the source mirror path's folder for an undated asset;
// "_Collections/" + the name for a collection. Files with a library path keep it and
// block that name for every other file. New names are given folder by folder in the
// order (folder, stem, date, source label, rel_path, zip member, primary id) keys;
// clashes get " (2)", " (3)", ... shared by the whole asset, and members of one asset
// whose names would still be equal are told apart by "-2", "-3", ... before their suffix.
// `placements` has one entry per asset; `event_folders` one per event.
PlacedFiles place_files(std::span<const PlanAsset> assets, std::span<const Placement> placements,
                        std::span<const std::optional<std::string>> event_folders);

}  // namespace lu::organize
