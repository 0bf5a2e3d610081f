// The application around the steps: preferences, the page's log lines, the diagnostics
// report, links and the credits of the embedded data.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

using enum ArgType;

constexpr AnswerField kAppPrefs[] = {
    {"onboarded", "boolean"},
};

constexpr AnswerRecord kRecords[] = {
    {"AppPrefs", kAppPrefs},
};

constexpr ArgDecl kSetOnboarded[] = {arg("done", boolean)};
constexpr ArgDecl kLogUi[] = {arg("level", text), arg("message", text)};
constexpr ArgDecl kOpenUrl[] = {arg("url", text)};
constexpr ArgDecl kRevealInFinder[] = {arg("path", text)};
constexpr ArgDecl kExportDiagnostics[] = {arg("outPath", text)};

constexpr CommandDecl kCommands[] = {
    {"attributions", Mode::sync, {}, "string[]"},
    {"app_prefs", Mode::sync, {}, "AppPrefs"},
    {"set_onboarded", Mode::sync, kSetOnboarded, "null"},
    {"log_ui", Mode::sync, kLogUi, "null"},
    {"open_url", Mode::sync, kOpenUrl, "null"},
    {"reveal_in_finder", Mode::async, kRevealInFinder, "null"},
    {"export_diagnostics", Mode::async, kExportDiagnostics, "string"},
};

}  // namespace

Area app_area() { return {kCommands, kRecords, {}}; }

}  // namespace lu::contract
