// The rules a path passes before it becomes a source of a job: the kind a person named,
// the path resolved, never Lumbra's own data folder or a folder inside it, and only a
// folder or a zip (a device, a FIFO or a lone photo would have nothing to walk, or never
// end). A path that passes is protected by a marker in the data folder before it is
// stored, so no later cleaning may touch it. Reads statuses only; writes only the marker.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"

namespace lu::sources {

// The kind a person named: trimmed, ASCII lower case, "-" and blanks made "_", then the
// aliases (takeout, google_takeout, amazon_photos, icloud_photos, i_cloud) and the six
// stored words. None when the text is blank; "Unknown source type: <kind as trimmed>"
// when no rule knows it.
std::expected<std::optional<db::SourceKind>, std::string> parse_kind_hint(std::string_view kind);

// Why a path cannot be a source: the sentence people read, and the system's errno when
// the path could not be resolved (0 for a refusal of the rules).
struct AddRefusal {
  std::string text;
  int os_error = 0;
};

// What to store for an admitted path: its kind and its canonical path (whose bytes the
// row keeps, as every stored path does).
struct NewSource {
  db::SourceKind kind = db::SourceKind::folder;
  std::filesystem::path path;
};

using Admission = std::expected<NewSource, AddRefusal>;

// Checks `path` and `kind_hint` as a person gave them, in this order: the kind
// (parse_kind_hint's refusal); a path that is blank or not absolute after trimming, "Pick
// a folder or a full path."; a path that does not resolve, "Cannot open <trimmed>: <the
// system's reason>" with its errno; the data roots or a folder inside one, "That folder
// is Lumbra's own work folder."; anything but a folder or a zip of a Takeout kind, "Pick
// a folder or a full path.". The stored kind is the one detected when none was named;
// for a Takeout hint, the detected Takeout form or else the zip or folder form of the
// path. A path that passes gets its source marker in the first data root. Errors: the
// marker's. `path` holds no NUL (the file system would see only the part before it):
// the caller refuses one with its arguments.
Result<Admission> admit_source(const guard::WritableRoots& data_roots, std::string_view path,
                               std::string_view kind_hint);

}  // namespace lu::sources
