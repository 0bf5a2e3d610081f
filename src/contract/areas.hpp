// The declaration tables of each area, joined by contract.cpp: its commands and word sets
// (commands_<area>.cpp) and its records (src/records/<area>.cpp, beside the tables of
// the structs they are written from).
#pragma once

#include <span>

#include "src/contract/decl.hpp"

namespace lu::contract {

Area scan_area();      // sources and the scan
Area review_area();    // the analysis, review, thumbnails and games
Area organize_area();  // the organize plan, dates, AI event names
Area library_area();   // the library's place, build, check and backup
Area cloud_area();     // leaving a cloud: proof, gate, plans, certificate
Area cards_area();     // share cards and the life map
Area app_area();       // preferences, the page's log, diagnostics, links

// The records of each area, in the order the page's copy lists them.
std::span<const AnswerRecord> scan_records();
std::span<const AnswerRecord> review_records();
std::span<const AnswerRecord> organize_records();
std::span<const AnswerRecord> library_records();
std::span<const AnswerRecord> cloud_records();
std::span<const AnswerRecord> cards_records();
std::span<const AnswerRecord> app_records();

// The word sets of an area that are the word tables of engine enums, declared beside the
// records that send them (src/records/<area>.cpp), in the order the page's copy lists them.
std::span<const EnumDecl* const> library_words();

}  // namespace lu::contract
