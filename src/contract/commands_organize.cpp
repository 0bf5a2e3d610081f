// What the library will look like before it is built: the organize plan with its event
// folders, the repair of dates, and the AI names of event folders.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

using enum ArgType;

constexpr std::string_view kLayoutWords[] = {"events", "month"};
constexpr EnumDecl kLayout{"Layout", kLayoutWords};
constexpr std::string_view kEventSourceWords[] = {"folder", "album", "place", "cluster"};
constexpr EnumDecl kEventSource{"EventSource", kEventSourceWords};
constexpr std::string_view kAlbumKindWords[] = {"long", "takeout"};
constexpr EnumDecl kAlbumKind{"AlbumKind", kAlbumKindWords};
constexpr std::string_view kClockOffsetStatusWords[] = {"proposed", "accepted", "rejected"};
constexpr EnumDecl kClockOffsetStatus{"ClockOffsetStatus", kClockOffsetStatusWords};
constexpr std::string_view kSuggestionStatusWords[] = {"pending", "accepted", "rejected"};
constexpr EnumDecl kSuggestionStatus{"SuggestionStatus", kSuggestionStatusWords};
constexpr std::string_view kAiSuggestionStatusWords[] = {"pending", "accepted", "edited", "rejected"};
constexpr EnumDecl kAiSuggestionStatus{"AiSuggestionStatus", kAiSuggestionStatusWords};
constexpr std::string_view kAiNameActionWords[] = {"accept", "edit", "reject"};
constexpr EnumDecl kAiNameAction{"AiNameAction", kAiNameActionWords};

constexpr const EnumDecl* kEnums[] = {&kLayout,           &kEventSource,        &kAlbumKind,   &kClockOffsetStatus,
                                       &kSuggestionStatus, &kAiSuggestionStatus, &kAiNameAction};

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

constexpr ArgDecl kOrganizeRenameEventArgs[] = {arg("key", text), arg("name", text)};
constexpr ArgDecl kOrganizeSetLayoutArgs[] = {word_arg("layout", kLayout)};
constexpr ArgDecl kClockOffsetDecideArgs[] = {arg("bodyKey", text), arg("accept", boolean)};
constexpr ArgDecl kDateSuggestionDecideArgs[] = {arg("id", text), arg("accept", boolean), optional_arg("year", i32),
                                                optional_arg("month", u32)};
constexpr ArgDecl kDateFolderArgs[] = {arg("folder", text), arg("year", i32), optional_arg("month", u32)};
constexpr ArgDecl kAiNamesSetEnabledArgs[] = {arg("enabled", boolean)};
constexpr ArgDecl kAiNamesDecideArgs[] = {arg("eventKey", text), word_arg("action", kAiNameAction),
                                         optional_arg("name", text)};

constexpr CommandDecl kCommands[] = {
    {"organize_plan", Mode::sync, {}, "OrganizePlan"},
    {"organize_rename_event", Mode::sync, kOrganizeRenameEventArgs, "OrganizePlan"},
    {"organize_set_layout", Mode::sync, kOrganizeSetLayoutArgs, "null"},
    {"dates_summary", Mode::async, {}, "DatesSummary"},
    {"clock_offset_decide", Mode::async, kClockOffsetDecideArgs, "DatesSummary"},
    {"date_suggestion_decide", Mode::async, kDateSuggestionDecideArgs, "DatesSummary"},
    {"date_folder", Mode::async, kDateFolderArgs, "DateSuggestion"},
    {"ai_names_status", Mode::async, {}, "AiNamesStatus"},
    {"ai_names_set_enabled", Mode::async, kAiNamesSetEnabledArgs, "AiNamesStatus"},
    {"ai_names_run", Mode::sync, {}, "null"},
    {"ai_names_cancel", Mode::sync, {}, "boolean"},
    {"ai_names_suggestions", Mode::async, {}, "AiNameSuggestion[]"},
    {"ai_names_decide", Mode::async, kAiNamesDecideArgs, "AiNameSuggestion[]"},
};

}  // namespace

Area organize_area() { return {kCommands, kRecords, kEnums}; }

}  // namespace lu::contract
