// The application around the steps: preferences, the page's log lines, the diagnostics
// report, links and the credits of the embedded data.
#include "src/contract/areas.hpp"

namespace lu::contract {

namespace {

using enum ArgType;

// A step of an update's download: "started" with the content length when the server
// sends one, "progress" with the length of a chunk received, "finished" once the new
// program is in place.
constexpr std::string_view kUpdateStepWords[] = {"started", "progress", "finished"};
constexpr EnumDecl kUpdateStep{"UpdateStep", kUpdateStepWords};
constexpr const EnumDecl* kEnums[] = {&kUpdateStep};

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

Area app_area() { return {kCommands, app_records(), kEnums}; }

}  // namespace lu::contract
