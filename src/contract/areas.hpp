// The declaration tables of each area, joined by contract.cpp.
#pragma once

#include "src/contract/decl.hpp"

namespace lu::contract {

Area scan_area();      // sources and the scan
Area review_area();    // the analysis, review, thumbnails and games
Area organize_area();  // the organize plan, dates, AI event names
Area library_area();   // the library's place, build, check and backup
Area cloud_area();     // leaving a cloud: proof, gate, plans, certificate
Area cards_area();     // share cards and the life map
Area app_area();       // preferences, the page's log, diagnostics, links

}  // namespace lu::contract
