// The window shell: serves the embedded page on 127.0.0.1, hands every named command to
// the one command handler on the main thread, runs asynchronous work on a small task
// pool, broadcasts native events to every page, and shows the page in a GTK window when
// a display is present. Assumes one instance per process, run from the main thread.
// Never serves a request without the token, our Host and our origin.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/events.hpp"
#include "shell/front_door.hpp"
#include "shell/host.hpp"
#include "shell/runtime.hpp"
#include "shell/update.hpp"
#include "core/base/thread_safety.hpp"
#include "shell/window.hpp"

namespace httplib {
struct Request;
struct Response;
class ContentReader;
}

namespace lu::shell {

// A request to a custom scheme route ("/thumb/<name>", "/card/<name>").
struct SchemeRequest {
  std::string name;   // the path after "/<scheme>/", percent-decoded
  std::map<std::string, std::string> query;
  std::string raw_query;  // the address after "?", as sent (pieces in their order)
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  // Each replaces a header of the same name that the shell would send.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// Answer channel of a scheme request; answering twice keeps the first answer, and an
// unanswered channel that is dropped answers 500.
class SchemeResponder {
 public:
  // Where the answer lands; the serving thread waits on it.
  struct Slot {
    Mutex mu;
    std::condition_variable cv;
    std::optional<SchemeResponse> response GUARDED_BY(mu);  // the first answer stays
    void put(SchemeResponse r) EXCLUDES(mu);
  };
  explicit SchemeResponder(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  SchemeResponder(SchemeResponder&&) noexcept = default;
  SchemeResponder& operator=(SchemeResponder&&) noexcept = default;
  ~SchemeResponder();
  void respond(SchemeResponse response);

 private:
  std::shared_ptr<Slot> slot_;
};

// Runs on the main thread; answers through the responder now or later from any thread.
using SchemeHandler = std::function<void(Host&, SchemeRequest, SchemeResponder)>;

// The setup hook: runs once on the main thread before any request is served.
using SetupHook = std::function<std::expected<void, std::string>(Host&)>;

struct Config {
  bool headless = false;        // no window even when a display is present
  int port = 0;                 // 0: any free port
  std::span<const Asset> assets;
  std::string version;          // answered by the "app/version" plugin call
  LogFn log;                    // shell lines for the application log (may be empty)
  // Called on the main thread once the server answers, with the page's address and
  // whether a window shows it.
  std::function<void(const std::string& url, bool window)> on_ready;
  bool handle_signals = true;   // SIGINT and SIGTERM end the loop with code 0
  std::size_t task_threads = 4; // threads of the async task runtime
  // A request head must arrive within this, and each read of a body waits at most this.
  std::chrono::milliseconds request_timeout{5000};
  // The update check (shell/update.hpp): its build settings, the installer of a verified
  // download, and where a download's progress goes ({event, content_length,
  // chunk_length}, event "started", "progress" or "finished").
  UpdateSettings update;
  UpdateInstaller install_update;
  std::function<void(Host&, const Json&)> update_progress;
};

class Shell : public Host {
 public:
  explicit Shell(Config config);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void set_command_handler(CommandHandler handler);
  void set_scheme_handler(std::string scheme, SchemeHandler handler);
  void set_setup(SetupHook hook);

  // Binds the port, runs the setup hook, then serves until the loop ends. Answers the
  // loop's exit code, or the setup hook's error (then nothing was served), or the error
  // of a failed start ("cannot listen on ...").
  std::expected<int, std::string> run();
  // Ends run() with the code; safe from any thread.
  void quit(int code);
  // Whether run() showed, or would have shown, a window (a display and GTK are there).
  bool has_window() const { return window_; }
  // With a window: on GTK's clipboard, set on the main thread.
  std::optional<std::expected<void, std::string>> copy_png_to_clipboard(const std::string& path) override;
  // Whether the process plugin asked for a restart before the loop ended.
  bool restart_requested() const { return restart_; }
  // The program a restart runs: the one an update installed, else none (this one).
  std::optional<std::filesystem::path> restart_program() EXCLUDES(restart_mu_);

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string url() const;

  // Bytes of request bodies being read or served now (for tests and the log).
  std::uint64_t body_bytes_in_flight() const { return body_bytes_.load(); }

  void emit(std::string_view event, const Json& payload) override;
  void spawn(std::function<void()> task) override;

 private:
  struct Routes;
  // The reply once stored, or 503 when the shell stops first.
  Reply await(AnswerSlot& slot);
  Reply call_command(const std::string& name, Args args);
  Reply call_plugin(const std::string& plugin, const std::string& op, const Json& args);
  Reply call_updater(const std::string& op) EXCLUDES(restart_mu_);
  void install_routes();
  void serve_events(httplib::Response& res);
  void serve_ipc(const httplib::Request& req, httplib::Response& res, std::string body);
  void serve_plugin(const httplib::Request& req, httplib::Response& res, std::string body);
  void serve_scheme(const httplib::Request& req, httplib::Response& res);
  void serve_asset(const httplib::Request& req, httplib::Response& res);
  void shutdown();

  Config config_;
  std::string token_;
  int port_ = 0;
  bool window_ = false;
  std::atomic<bool> restart_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> body_bytes_{0};  // of the bodies budget, held by requests now
  CommandHandler handler_;
  std::map<std::string, SchemeHandler, std::less<>> schemes_;
  SetupHook setup_;
  std::unique_ptr<MainLoop> loop_;
  std::unique_ptr<TaskPool> pool_;
  std::unique_ptr<FrontDoor> server_;
  std::thread listener_;
  EventHub events_;
  Updater updater_;
  Mutex restart_mu_;
  std::optional<std::filesystem::path> restart_program_ GUARDED_BY(restart_mu_);
};

// The greatest nesting depth of arrays and objects in a JSON text (strings skipped).
std::size_t json_nesting(std::string_view text);

// What parsing a JSON text would build, counted without building it (strings skipped):
// its greatest nesting depth and an upper bound of its values (arrays, objects, and the
// items their commas separate).
struct JsonShape {
  std::size_t depth = 0;
  std::size_t values = 0;
};
JsonShape json_shape(std::string_view text);

}  // namespace lu::shell
