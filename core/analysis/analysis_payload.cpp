/*
 * Walks the payload text with a view that shrinks past each comma, collecting the kind words.
 */
#include "core/analysis/analysis_payload.hpp"

#include <algorithm>

namespace lu::analysis {

std::vector<std::string> payload_kinds(const media::Media& file) {
  std::vector<std::string> kinds;
  if (!file.payload) return kinds;
  std::string_view rest = *file.payload;
  while (true) {
    auto comma = rest.find(',');
    std::string_view part = rest.substr(0, comma);
    if (!part.empty()) kinds.emplace_back(part.substr(0, part.find(':')));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::sort(kinds.begin(), kinds.end());
  // std::unique drops only neighbouring repeats, so the sort has to come first: "mpf,gps,mpf" ends
  // as gps, mpf.
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  return kinds;
}

}  // namespace lu::analysis
