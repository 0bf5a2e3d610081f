// The folder a source's stored relative paths hang below, looked up once per source per
// call. A zip source names the archive itself, so its paths hang below the archive's
// folder; telling that apart needs one file-status call, which on an unplugged or slow
// disk may take long. The call runs off the caller's thread and is waited for only
// within a budget shared by the whole listing; past it the source's kind decides.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace lu::analysis {

// True when the path names a regular file (symbolic links followed); false when it does
// not or cannot be examined.
using RegularFileCheck = std::function<bool(const std::string& path)>;
bool is_regular_file(const std::string& path);

class SourceRoots {
 public:
  explicit SourceRoots(RegularFileCheck check = is_regular_file,
                       std::chrono::milliseconds budget = std::chrono::milliseconds(250));

  // The source path, or its parent folder (empty when it has none) when the path names
  // a regular file. Past the budget a "takeout_zip" source counts as a file and every
  // other kind as a folder.
  const std::string& root(const std::string& source_path, std::string_view kind);

  // How many file-status checks were started (one per distinct source path at most).
  std::size_t checks() const { return checks_; }

 private:
  bool names_file(const std::string& source_path, std::string_view kind);

  RegularFileCheck check_;
  std::chrono::milliseconds budget_;
  std::chrono::steady_clock::time_point deadline_{};
  bool started_ = false;
  std::size_t checks_ = 0;
  std::map<std::string, std::string> roots_;
};

}  // namespace lu::analysis
