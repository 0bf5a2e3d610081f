// The opener plugin: hands a web address or a file to the desktop's default program with
// xdg-open, run by argument vector (never through a shell) and reaped in the background.
// Assumes xdg-open is on PATH; answers a clear error when it is not. Never opens a web
// address other than http or https.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace lu::shell {

// True for an absolute "http://" or "https://" address without control characters.
bool is_web_address(std::string_view url);

// Starts `program target` (program found on PATH) with standard input on /dev/null and
// a default signal mask, and reaps it on a background thread. Error: the start failure.
std::expected<void, std::string> spawn_detached(const std::string& program, const std::string& target);

// Opens a web address in the system browser; refuses anything but http and https.
std::expected<void, std::string> open_url(std::string_view url);

// Opens a file or folder with the system's default program.
std::expected<void, std::string> open_path(const std::string& path);

}  // namespace lu::shell
