// The comparison of one candidate cluster: the assets in keeper order, link groups of
// those that may show the same picture, rounds that compare every member with the best
// member left, then burst groups and look-alikes of the lead for what no copy group
// took. A cluster never depends on another, so clusters may be compared in any order on
// any thread, each with the calling thread's cache. Reports no failure: a file that
// cannot be read or decoded ends as a burst member or look-alike with a text saying why.
#pragma once

#include <cstddef>
#include <span>

#include "core/analysis/analysis_compare.hpp"
#include "core/analysis/analysis_work.hpp"

namespace lu::analysis {

// The outcome of the cluster given by its candidate positions (at least one,
// ascending): the member entries, the ledger drafts of proven copies and the assets set
// aside as copies. The cache's counters grow during the call; its images and kept bytes
// are cleared after every link group.
ClusterOut compare_cluster(VerdictCache& cache, std::span<const std::size_t> cluster);

// The cluster's assets (asset indices) in keeper order: clean decodes first, then
// embedded data, more files, larger area, trusted date and place, unedited, in a folder,
// shorter and smaller display name, smaller file id.
std::vector<std::size_t> keeper_order(const CompareContext& ctx, std::span<const std::size_t> cluster);

}  // namespace lu::analysis
