// The scan walker: the enumeration of one device group before anything is read. It
// counts files and bytes for the progress estimate, takes the census of file sizes that
// tells the workers which sizes are unique, and keeps each source's entries (Takeout zip
// members included) so the workers need not walk again. Opens nothing but the central
// directories of Takeout zips; a stop drops the whole result.
#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "core/scan/scan_types.hpp"

namespace lu::scan {

struct WalkerState {
  const std::atomic<bool>* stop = nullptr;
  bool keep = true;
  Enumeration result;
  std::vector<ScanEntry> entries;  // of the source being walked
};

// Enumerates the sources in order. Listing parallelism: 8 prefetch workers when the disk
// of the first source answers solid state, else 1. Answers none when the stop flag was
// seen; otherwise counts, census and (when `keep_walk_lists`) one WalkList per source,
// whose error is the walk's error text when the root could not be walked. Folders in
// `unopened` are reported and not opened.
std::optional<Enumeration> walk_group(const std::vector<db::SourceRow>& sources,
                                      const sources::PlaceholderTest& placeholder_test,
                                      const sources::UnopenedFolders& unopened, const DiskQuery& disk_type,
                                      bool keep_walk_lists, const std::atomic<bool>& stop);

// The walker's visitor: counts the entry (a Takeout zip by its members), adds media and
// sidecar sizes to the census, keeps the entry. Answers the stop flag's value.
bool visit_entry(WalkerState& state, sources::WalkEntry&& entry);

// The listing parallelism for a group whose first source root is `root`.
unsigned listing_parallelism(const std::filesystem::path& root, const DiskQuery& disk_type);

// Whether a member name lies inside a Takeout tree, and its last component's class.
sources::FileClass classify_member(std::string_view member_name);

}  // namespace lu::scan
