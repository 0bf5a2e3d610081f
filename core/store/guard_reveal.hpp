// Showing a file or folder in the desktop's file manager: the file manager's D-Bus call
// ShowItems (through gdbus), and when that is not answered, xdg-open of the folder that
// holds it. Both programs are started by argument vector and waited for on a detached
// thread, so the caller never waits for the desktop and no child is left a zombie.
// Assumes the caller has checked that the path may be shown; never opens the path itself
// with a program (only the folder that holds it).
#pragma once

#include <filesystem>
#include <string>

#include "core/base/error.hpp"

namespace lu::guard {

// "file://" and the path with every byte but unreserved characters and "/" escaped as
// %XX, so the address is plain ASCII without quotes.
std::string file_uri(const std::filesystem::path& path);

// Shows `path` in the file manager. Errors: "<path> does not exist" (kind not found) when
// the path has no entry of its own (a final symbolic link is not followed); the start
// failure of xdg-open when gdbus cannot be started and xdg-open cannot either. A file
// manager that refuses later, after this call answered, leaves nothing but its exit code.
Status reveal_path(const std::filesystem::path& path);

}  // namespace lu::guard
