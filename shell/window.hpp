// Window mode: GTK's main loop, one 1100 x 720 window titled "Lumbra" holding a WebKit
// view of our own loopback page, and the GTK message and file dialogs.
// Assumes a display; everything here runs on the main thread. Never lets the view
// navigate away from our origin: outside web addresses go to the system browser.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/host.hpp"
#include "shell/runtime.hpp"

namespace lu::shell {

using LogFn = std::function<void(std::string_view level, std::string_view message)>;

// Initialises GTK; false when there is no usable display.
bool gtk_start();

// GTK's main loop as the shell's main loop; SIGINT and SIGTERM end it with code 0.
class GtkLoop : public MainLoop {
 public:
  void post(std::function<void()> work) override;
  int run() override;
  void quit(int code) override;

 private:
  int code_ = 0;
};

// Whether a web view may load this address: our origin, or a path below it.
bool navigation_allowed(std::string_view uri, std::string_view origin);

// Opens the window on `url`; closing it ends the loop with code 0.
void open_window(const std::string& url, const std::string& origin, MainLoop& loop, LogFn log);

// Puts the picture of a PNG file on GTK's clipboard; must run on the main thread of
// window mode. The error says why the picture cannot be read.
std::expected<void, std::string> copy_image_to_clipboard(const std::string& path);

// The dialog plugin's operations ("open", "save", "message", "confirm") with their JSON
// arguments; must run on the main thread of window mode.
std::expected<Json, std::string> run_dialog(std::string_view op, const Json& args);

}  // namespace lu::shell
