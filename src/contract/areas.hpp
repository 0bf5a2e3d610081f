// The declaration tables of each area, joined by contract.cpp.
#pragma once

#include "src/contract/decl.hpp"

namespace lu::contract {

Area scan_area();      // sources and the scan
Area review_area();    // the analysis, review, thumbnails and games
Area app_area();       // preferences, the page's log, diagnostics, links

}  // namespace lu::contract
