// Commands that serve the page itself rather than the photo work: the first-run flag
// (app_prefs, set_onboarded), lines of the page's script in the log (log_ui), a web
// address in the browser (open_url), a file shown in the file manager
// (reveal_in_finder) and the credit lines (attributions, in misc). None of them writes
// anything but the one setting and the log.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "src/lib.hpp"

namespace lu::app::commands {

// app_prefs: {onboarded, earlier_work}: onboarded true exactly when the app-wide setting
// "onboarded" is "1"; earlier_work as setup found it (AppState::earlier_work).
// Errors: the database lock's text; the database error's text (not logged).
CommandResult app_prefs(Call& call);

// set_onboarded {done}: stores "1" or "0" under the app-wide key "onboarded"; null.
CommandResult set_onboarded(Call& call);

// log_ui {level, message}: one log line "ui: " and the first 2,000 characters of the
// message, at ERROR when the level is "error" in any case, else INFO; null.
CommandResult log_ui(Call& call);

// open_url {url}: the trimmed https address opened in the browser; null. Refusal
// "not_https" for anything else or any white space or control character inside; the
// opener's error text (also logged).
CommandResult open_url(Call& call);

// reveal_in_finder {path} (asynchronous): the checked, canonical path shown in the file
// manager; null. Refusals "not_absolute", "not_found", "not_allowed"; the database lock's
// text; database and start errors through error_text; the poisoned saved-cards lock.
CommandResult reveal_in_finder(Call& call);

// The message of log_ui: "ui: " and the first `limit` Unicode scalars, never cut
// inside a character.
std::string ui_log_message(std::string_view message, std::size_t limit = 2000);

// Whether `url`, trimmed of white space, may be opened: "https://" and at least one
// more character, no white space or control character inside. Answers the trimmed text
// or none.
std::optional<std::string> checked_https(std::string_view url);

// Whether `path` is `root` or lies under it, compared component by component.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace lu::app::commands
