// Setup: the step that runs once on the main thread before any command is served. It
// opens the log, the job database and the thumbnail cache, picks the current job,
// protects every source folder with a marker and registers the one AppState.
// Assumes HOME (or the XDG folders) names the person's folders. Never serves a command
// before it has finished; a failure ends the start-up.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/host.hpp"

namespace lu::app::commands {

// The application-data folder: $XDG_DATA_HOME/lumbra when that is an absolute path,
// else $HOME/.local/share/lumbra. Error when neither can be known.
std::expected<std::filesystem::path, std::string> data_folder();

// The log folder: $XDG_STATE_HOME/lumbra/logs, else $HOME/.local/state/lumbra/logs.
std::expected<std::filesystem::path, std::string> log_folder();

// The setup hook. Error: the text of the failing step (the write guard's or the
// database's message, or the folder that cannot be known).
std::expected<void, std::string> setup(shell::Host& host);

// What a person reads when setup refuses to start (another instance holds the data
// folder, the database is damaged, is a folder or a link, the data folder cannot be
// written): one plain sentence with the failing step's text and what to do about it.
std::string refusal_sentence(const std::string& setup_error);

}  // namespace lu::app::commands
