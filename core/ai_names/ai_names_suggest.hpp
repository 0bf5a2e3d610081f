// Suggested event names: one row per event and job in ai_name_suggestions, written by a
// naming run while pending and never touched by a run once the person has decided; the
// listing for the page; and the three decisions. Accepting or editing names the event
// through the organize plan's rename (organize::rename_event, after the effective dates
// are brought up to date), which stores the rename and rebuilds the plan; a rejection
// changes nothing in the plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai_names/ai_names_records.hpp"
#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::ai_names {

// One event of the stored organize plan (organize_events), as the naming run reads it.
struct PlanEvent {
  std::int64_t id = 0;
  std::string key;
  std::string start;  // "YYYY-MM-DD HH:MM:SS"
  std::string source;  // folder, album, cluster or place
  std::optional<std::string> place;
  bool renamed = false;
};

// The job's events in plan order.
Result<std::vector<PlanEvent>> load_events(sqlite::Connection& db, std::int64_t job_id);

struct AiNameSuggestion {
  std::string event_key;
  std::string what;
  std::string name;
  std::string folder;
  std::string status;
  std::optional<std::string> final_name;
  std::string start;
  std::optional<std::string> place;
};

// The first 10 bytes of `start` when they end on a character boundary, else empty.
std::string_view date_part(std::string_view start);

// The suggested name: the answer, plus the place's first part when the answer (compared
// in lower case) lacks it, tidied and made a safe folder name.
std::string suggested_name(std::string_view what, const std::optional<std::string>& place);

// The event folder a name gives: year, "/", and the safe form of the date, a blank and the name.
std::string event_folder(std::string_view start, std::string_view name);

// Inserts a pending suggestion, or refreshes a pending one; a decided row is left as it is.
Status store_suggestion(sqlite::Connection& db, std::int64_t job_id, const PlanEvent& event, std::string_view what,
                        std::string_view sheet_hash);

// Every suggestion of the job: those whose event is in the plan in plan order, then the
// others by key.
Result<std::vector<AiNameSuggestion>> list_suggestions(sqlite::Connection& db, std::int64_t job_id);

enum class Action { accept, edit, reject };

// Records the person's decision on the event's suggestion and answers the new listing.
// Errors (invalid input, their texts shown as they are): "no suggestion for event <key>",
// "edit needs a name", and the rename's refusals "apply_started: events can only be
// renamed before the copy starts", "no event <key>", "name_taken: another event already
// uses <folder>"; the database's.
Result<std::vector<AiNameSuggestion>> decide(sqlite::Connection& db, std::int64_t job_id, std::string_view key,
                                             Action action, const std::optional<std::string>& name);

}  // namespace lu::ai_names
