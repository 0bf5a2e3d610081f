// The records of the organize plan, dates and AI event names, in the order the page's copy lists them.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

constexpr AnswerField kOrganizePlan[] = {
    {"layout", "Layout"},
    {"files", "number"},
    {"events", "OrganizeEvent[]"},
    {"months", "FolderCount[]"},
    {"collections", "FolderCount[]"},
    {"undated", "FolderCount[]"},
    {"albums", "AlbumCount[]"},
};

constexpr AnswerField kOrganizeEvent[] = {
    {"key", "string"},
    {"name", "string"},
    {"folder", "string | null"},
    {"start", "string"},
    {"end", "string"},
    {"files", "number"},
    {"assets", "number"},
    {"samples", "number[]"},
    {"source", "EventSource"},
    {"place", "string | null"},
    {"renamed", "boolean"},
};

constexpr AnswerField kFolderCount[] = {
    {"folder", "string"},
    {"files", "number"},
};

constexpr AnswerField kAlbumCount[] = {
    {"name", "string"},
    {"files", "number"},
    {"kind", "AlbumKind"},
};

constexpr AnswerField kDatesSummary[] = {
    {"takeout_dates_repaired", "number"},
    {"timezones_fixed", "number"},
    {"timezones_from_gps", "number"},
    {"clock_offsets", "ClockOffset[]"},
    {"undated", "number"},
    {"suggestions", "DateSuggestion[]"},
    {"scans_dated", "number"},
    {"enriched", "number"},
};

constexpr AnswerField kClockOffset[] = {
    {"body_key", "string"},
    {"make", "string | null"},
    {"model", "string | null"},
    {"serial", "string | null"},
    {"offset_seconds", "number"},
    {"support", "number"},
    {"files", "number"},
    {"status", "ClockOffsetStatus"},
};

// A date suggested for an undated file or folder; kind is "folder" or where the
// suggestion came from (a game's guess).
constexpr AnswerField kDateSuggestion[] = {
    {"id", "string"},
    {"kind", "string"},
    {"file_id", "number | null"},
    {"folder", "string | null"},
    {"year", "number"},
    {"month", "number | null"},
    {"status", "SuggestionStatus"},
    {"files", "number"},
};

constexpr AnswerField kAiNamesStatus[] = {
    {"enabled", "boolean"},
    {"cli_found", "boolean"},
    {"cli_path", "string | null"},
    {"version", "string | null"},
};

constexpr AnswerField kAiNameSuggestion[] = {
    {"event_key", "string"},
    {"what", "string"},
    {"name", "string"},
    {"folder", "string"},
    {"status", "AiSuggestionStatus"},
    {"final_name", "string | null"},
    {"start", "string"},
    {"place", "string | null"},
};

// The payload of "ai-names-progress".
constexpr AnswerField kAiNamesProgress[] = {
    {"done", "number"},
    {"total", "number"},
    {"current", "string"},
};

// The payload of "ai-names-done". Each of errors is a pair [event key, AiNamesError];
// stopped is why the run ended early, if it did.
constexpr AnswerField kAiNamesDone[] = {
    {"total", "number"},
    {"suggested", "number"},
    {"cached", "number"},
    {"skipped", "number"},
    {"failed", "number"},
    {"errors", "json[]"},
    {"stopped", "AiNamesError | null"},
};

// The payload of "ai-names-error", and a failure inside AiNamesDone.
constexpr AnswerField kAiNamesError[] = {
    {"code", "string"},
    {"message", "string"},
};

constexpr AnswerRecord kRecords[] = {
    {"OrganizePlan", kOrganizePlan},
    {"OrganizeEvent", kOrganizeEvent},
    {"FolderCount", kFolderCount},
    {"AlbumCount", kAlbumCount},
    {"DatesSummary", kDatesSummary},
    {"ClockOffset", kClockOffset},
    {"DateSuggestion", kDateSuggestion},
    {"AiNamesStatus", kAiNamesStatus},
    {"AiNameSuggestion", kAiNameSuggestion},
    {"AiNamesProgress", kAiNamesProgress},
    {"AiNamesDone", kAiNamesDone},
    {"AiNamesError", kAiNamesError},
};

}  // namespace

std::span<const AnswerRecord> organize_records() { return kRecords; }

}  // namespace lu::contract
