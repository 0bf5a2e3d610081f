// Marker files: small JSON labels on the folders the program builds (".lumbra-library" in
// a library, its "_Recovery" folder and a backup folder) and, in "protected-roots" of the
// data folder, one per source folder the program must never change. A marker is written
// once through the write guard and never rewritten or removed; an existing one is never
// read or touched by the writers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/store/guard.hpp"

namespace lu::marker {

inline constexpr const char* kMarkerName = ".lumbra-library";
inline constexpr const char* kProtectedRoots = "protected-roots";
inline constexpr const char* kRule =
    "Lumbra keeps this folder. Cleaning tools must not move, change or remove anything in it.";

enum class MarkerRole { library = 0, recovery = 1, backup = 2, source = 3 };

// "library", "recovery", "backup", "source".
std::string_view role_text(MarkerRole role);

// The record of a marker file; keys are written in this order, "path" only when present.
struct Marker {
  std::string app = "lumbra";
  std::string version = "0.1.0";  // the marker format's version, not the application's
  std::string role;
  std::string created;             // UTC "%Y-%m-%dT%H:%M:%SZ"
  std::optional<std::string> path;  // source markers only
  std::uint32_t protocol = 1;
  std::string rule = kRule;

  bool operator==(const Marker&) const = default;
};

// A marker of the role, stamped with the current time (a clock before 1970 counts as 0).
Marker build_marker(MarkerRole role, std::optional<std::string> path);

// Pretty JSON: "{", one key per line indented by two spaces, "}" with no line break
// after it. An error of kind other when the JSON writer fails.
Result<std::string> marker_json(const Marker& marker);

// Reads a marker back: an object with string "app", "version", "role", "created",
// "rule", an unsigned 32-bit "protocol", and "path" absent, null or a string; other keys
// are ignored. Anything else is kind invalid-data with the JSON reader's wording.
Result<Marker> parse_marker(std::string_view json);

// Labels a folder with ".lumbra-library", creating the folder under the roots. True when
// written now; false when anything (file, folder, link) already stands at that name,
// also when another writer made it meanwhile. Other failures are the guard's errors.
Result<bool> ensure_marker(const guard::WritableRoots& roots, const std::filesystem::path& folder, MarkerRole role);

// "protected-roots/<16 hex of BLAKE3 of the path text>.json" in the data folder for a
// source: its canonical path when it resolves, else the path as passed.
std::filesystem::path protected_root_file(const std::filesystem::path& data_folder, const std::filesystem::path& source);

// Registers a source folder as protected: writes its source marker (with "path") under
// the data roots. True when written now, false when it was registered already.
Result<bool> protect_root(const guard::WritableRoots& data_roots, const std::filesystem::path& data_folder,
                          const std::filesystem::path& source);

}  // namespace lu::marker
