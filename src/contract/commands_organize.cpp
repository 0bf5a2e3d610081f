// What the library will look like before it is built: the organize plan with its event
// folders, the repair of dates, and the AI names of event folders.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

using enum ArgType;

constexpr std::string_view kLayoutWords[] = {"events", "month"};
// EnumDecl keeps only a span over its words, so the array must have static storage and be declared
// first. The same holds for each pair below.
constexpr EnumDecl kLayout{"Layout", kLayoutWords};
constexpr std::string_view kEventSourceWords[] = {"folder", "album", "place", "cluster"};
constexpr EnumDecl kEventSource{"EventSource", kEventSourceWords};
constexpr std::string_view kAlbumKindWords[] = {"long", "takeout"};
constexpr EnumDecl kAlbumKind{"AlbumKind", kAlbumKindWords};
constexpr std::string_view kClockOffsetStatusWords[] = {"proposed", "accepted", "rejected"};
constexpr EnumDecl kClockOffsetStatus{"ClockOffsetStatus", kClockOffsetStatusWords};
constexpr std::string_view kSuggestionStatusWords[] = {"pending", "accepted", "rejected"};
constexpr EnumDecl kSuggestionStatus{"SuggestionStatus", kSuggestionStatusWords};
// A set apart from kSuggestionStatus because it has a fourth word, "edited", which goes with the
// action "edit" below.
constexpr std::string_view kAiSuggestionStatusWords[] = {"pending", "accepted", "edited", "rejected"};
constexpr EnumDecl kAiSuggestionStatus{"AiSuggestionStatus", kAiSuggestionStatusWords};
constexpr std::string_view kAiNameActionWords[] = {"accept", "edit", "reject"};
constexpr EnumDecl kAiNameAction{"AiNameAction", kAiNameActionWords};

// find_enum reaches a set only through this list. word_arg points at its set directly, so a set
// left out here would still compile but be absent from enums().
constexpr const EnumDecl* kEnums[] = {&kLayout,           &kEventSource,        &kAlbumKind,   &kClockOffsetStatus,
                                       &kSuggestionStatus, &kAiSuggestionStatus, &kAiNameAction};

constexpr ArgDecl kOrganizeRenameEventArgs[] = {arg("key", text), arg("name", text)};
constexpr ArgDecl kOrganizeSetLayoutArgs[] = {word_arg("layout", kLayout)};
constexpr ArgDecl kClockOffsetDecideArgs[] = {arg("bodyKey", text), arg("accept", boolean)};
// Year and month may be absent or null, so a call with just id and accept fits the declaration.
// The year is signed, the month is not.
constexpr ArgDecl kDateSuggestionDecideArgs[] = {arg("id", text), arg("accept", boolean), optional_arg("year", i32),
                                                optional_arg("month", u32)};
// Here the year is required, unlike in the decision above: a folder with year 2004 is enough, a
// folder with month 7 alone is not.
constexpr ArgDecl kDateFolderArgs[] = {arg("folder", text), arg("year", i32), optional_arg("month", u32)};
constexpr ArgDecl kAiNamesSetEnabledArgs[] = {arg("enabled", boolean)};
// A declaration cannot make one argument depend on another. The name is therefore optional
// whatever the action, which lets "accept" and "reject" come without it.
constexpr ArgDecl kAiNamesDecideArgs[] = {arg("eventKey", text), word_arg("action", kAiNameAction),
                                         optional_arg("name", text)};

// An entry with {} takes no arguments. ai_names_run answers null, so its answer carries no result;
// events.cpp declares ai-names-progress, ai-names-done and ai-names-error for that job.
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

// Area holds spans and owns nothing, so the tables it refers to have to be constants that live as
// long as the program.
Area organize_area() { return {kCommands, organize_records(), kEnums}; }

}  // namespace lu::contract
