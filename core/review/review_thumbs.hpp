// Which files the thumbnail pre-render renders, and in what order: the members of the
// groups that wait for a review, class by class in review order, so that the first
// screens a person sees are ready first. Only reads the job database.
#pragma once

#include <cstdint>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::review {

// The file ids of the members of every reviewed group (resaved, smaller_copy, burst,
// lookalike, then screenshot), the groups of a class riskiest first, within a group the
// keeper first and then the members in stored order. Each file once, at its first place.
// Errors: the database's.
Result<std::vector<std::int64_t>> thumbs_file_ids(sqlite::Connection& conn, std::int64_t job);

}  // namespace lu::review
