// Takeout sidecar matching: links every Takeout photo and video to the JSON file that
// describes it (exact and supplemental-metadata names, names cut short, duplicate
// indexes moved behind the extension, edited copies sharing their original's JSON),
// lets each JSON name the one file that owns it, and settles each file's album name.
// Assumes all JSON and media rows of a job fit in memory; every probe is a hash lookup,
// so the work per file depends on its name's length, never on the album's size. Never
// touches a file on disk; writes only rows whose values change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/store/db.hpp"
#include "core/base/error.hpp"

namespace lu::takeout {

// What a JSON name offers for matching: its lower-cased name without ".json" and
// without its duplicate index, the index, and its lower-cased title.
struct JsonKey {
  std::string base;
  std::optional<std::uint32_t> dup;
  std::optional<std::string> title;
};

// One sidecars row of an album group, in group order.
struct SidecarName {
  std::string json_name;
  std::optional<std::string> title;
  std::optional<std::string> album_title;  // set only for an album's metadata JSON
};

struct NameKey {
  std::string base;
  std::optional<std::uint32_t> dup;
  bool operator==(const NameKey&) const = default;
};
struct NameKeyHash {
  std::size_t operator()(const NameKey& k) const noexcept;
};

// The names of one album group. A position is a row's 0-based index in its group; a
// lower position wins ties.
struct AlbumIndex {
  std::vector<std::optional<JsonKey>> keys;  // none: album metadata, or not a ".json" name
  std::unordered_map<NameKey, std::vector<std::size_t>, NameKeyHash> by_name;  // positions ascending
  std::unordered_map<std::string, std::vector<std::size_t>> by_title;  // title_key -> positions
  std::optional<std::string> album_title;  // of the first row that has one
};

// A media name as the probes see it, for one rule prefix ("" or "edited+").
struct NameVariant {
  std::string prefix;
  std::string lower;                 // name without its duplicate index, lower-cased
  std::optional<std::uint32_t> dup;
  std::string supp;                  // lower + ".supplemental-metadata"
  std::string stem;                  // lower up to its last "." (all of it without one)
  std::string ext;                   // after that "." (empty without one)
};

struct SidecarMatch {
  std::size_t position = 0;
  std::string rule;  // ["edited+"] exact|supplemental|supplemental_truncated|truncated_name ["+dup_index"]
  bool operator==(const SidecarMatch&) const = default;
};

// The best entry so far: lowest rank, then lowest position.
struct RankedEntry {
  std::size_t position = 0;
  int rank = 0;
  std::string_view word;
};

// The first 30 Unicode scalar values of a text that has at least 30, else none (an
// invalid byte counts as one value).
std::optional<std::string> title_key(std::string_view text);

// Builds the index of one group's rows (given in group order).
AlbumIndex index_sidecar_names(std::span<const SidecarName> rows);

// The variant of a media name with a rule prefix.
NameVariant name_variant(std::string_view media_name, std::string_view prefix);

// Ranks one entry against a variant and keeps it as `best` when it beats it. An entry
// whose duplicate index differs from the variant's (one present, one absent, or two
// different numbers) is never a candidate.
void rank_candidate(const JsonKey& key, std::size_t position, const NameVariant& variant,
                    std::optional<RankedEntry>& best);

// The JSON of a media file (its last path component) in an album: the name itself is
// tried first; only when it finds no candidate, the unedited name of an edited copy,
// with rules prefixed "edited+". None when neither finds one.
std::optional<SidecarMatch> find_sidecar(const AlbumIndex& index, std::string_view media_name);

// Rereads the job's sidecars and Takeout media rows and rewrites, in one transaction,
// every link (files.sidecar_id, sidecar_rule), album name (files.album) and claim
// (sidecars.matched_file_id, match_rule) whose value changes. Album groups are folders
// compared lower-cased; the album is none for the Google Photos root and year folders,
// else the group's album metadata title, else the folder as stored. The first non-edited
// file in (source path, rel_path, zip entry) order claims a JSON; edited copies link but
// never claim. Answers the number of media files linked (edited copies included), or the
// database error, in which case nothing of this call is kept.
Result<std::uint64_t> match_sidecars(db::Connection& conn, std::int64_t job_id);

// The index that lets the replacement of a stored media file clear the JSON matches that
// point to it without reading every sidecars row (sidecars.matched_file_id). Idempotent.
Status ensure_match_index(db::Connection& conn);

}  // namespace lu::takeout
