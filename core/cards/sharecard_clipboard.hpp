// Putting a card on the clipboard without a window: through wl-copy on Wayland, else
// xclip on X11, whichever is installed. Both leave a process behind that serves the
// clipboard until something else is copied, so nothing here waits for their output to
// end: their error text is collected in an anonymous memory file instead of a pipe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"

namespace lu::sharecard {

// The program and arguments that copy a PNG file; none when no display or no tool is
// there. wl-copy reads the picture from its standard input; xclip from the file named.
struct ClipboardTool {
  std::vector<std::string> argv;
  bool file_on_stdin = false;
};
std::optional<ClipboardTool> find_clipboard_tool(const std::filesystem::path& png);

// The outcome of one run: the tool's exit code and its standard error (lossy UTF-8,
// trimmed of white space at both ends).
struct ToolRun {
  int exit_code = 0;
  std::string error_text;
};

// Runs the tool by argument vector (never through a shell) and waits for it to end.
// Errors: a tool that cannot be started, a PNG that cannot be opened.
Result<ToolRun> run_clipboard_tool(const ClipboardTool& tool, const std::filesystem::path& png);

}  // namespace lu::sharecard
