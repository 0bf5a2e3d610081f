// review_groups: one page of a class's groups in review order, gathered by the engine
// (review::gather_review_page) under the shared connection's lock, written as JSON after
// the lock is released.
#pragma once

#include <vector>

#include "core/review/review_page.hpp"
#include "src/lib.hpp"

namespace lu::app::commands {

// The answer's JSON array.
Json review_page_json(const std::vector<review::ReviewGroup>& page);

}  // namespace lu::app::commands
