#include "src/lib.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/store/db.hpp"
#include "core/store/diagnostics_log.hpp"
#include "shell/shell.hpp"
#include "src/commands/cards.hpp"
#include "src/commands/emit.hpp"
#include "src/commands/setup.hpp"
#include "src/update_install.hpp"
#include "src/thumbs_server.hpp"
#include "core/base/diag_panic.hpp"

namespace lu::app {

void lib::serve(shell::Host& host, AppState& state, const CommandEntry& entry, shell::Request& request) {
  auto args = check_args(request.name, entry.args, request.args);
  if (!args) {
    request.answer.fail(kInvalidArgs, args.error());
    return;
  }
  Call call{host, state, std::move(*args)};
  CommandResult result = Json(nullptr);
  if (!::lu::diag::run_guarded([&] { result = entry.body(call); })) {
    result = std::unexpected(CommandError(std::string(kInternal), "command " + request.name + " failed inside; see the log"));
  }
  if (result) {
    request.answer.ok(*result);
  } else {
    request.answer.fail(result.error().code, result.error().text);
  }
}

bool lib::dispatch_command(shell::Host& host, shell::Request&& request) {
  const CommandEntry* entry = find_command(request.name);
  if (!entry) return false;
  auto state = host.states().get<AppState>();
  if (!state) {
    request.answer.fail(kInternal, "state not managed for field `state` on command `" + request.name + "`");
    return true;
  }
  if (entry->mode == Mode::sync) {
    serve(host, *state, *entry, request);
    return true;
  }
  auto owned = std::make_shared<shell::Request>(std::move(request));
  host.spawn([&host, state, entry, owned] { serve(host, *state, *entry, *owned); });
  return true;
}

namespace {

// Descriptors 0, 1 and 2 that are closed are opened on /dev/null, so that no file the
// program opens later can take their place and receive stray output.
void fill_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

struct Options {
  bool headless = false;
  int port = 0;
};

std::expected<Options, std::string> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--port" && i + 1 < argc) {
      std::string_view v = argv[++i];
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), o.port);
      if (ec != std::errc() || p != v.data() + v.size() || o.port < 1 || o.port > 65535) {
        return std::unexpected("--port needs a number from 1 to 65535");
      }
    } else {
      return std::unexpected("unknown argument " + std::string(a) + " (use --headless, --port N)");
    }
  }
  return o;
}

// A clean end (a stop signal, the window closed, the page's exit or restart): the job's
// write-ahead log is moved into the database file, so that the file alone holds the
// job. A log still in use (a job in the middle of a write), or a connection a command
// still holds after a second, is left to SQLite's recovery, as a crash leaves it, and
// said in the log: a logout gives a program only a few seconds.
void close_database(shell::Host& host) {
  auto state = host.states().get<AppState>();
  if (!state) return;
  auto conn = state->db.try_lock_for(std::chrono::seconds(1));
  if (!conn) {
    diagnostics::log("WARN", "closing the database: a command still holds it; the next start recovers the log");
    return;
  }
  if (conn->poisoned()) return;
  if (auto done = db::checkpoint(**conn); !done) diagnostics::log("WARN", "closing the database: " + done.error().text);
}

}  // namespace

int run(int argc, char** argv, std::span<const shell::Asset> assets) {
  fill_standard_descriptors();
  signal(SIGPIPE, SIG_IGN);
  ::lu::diag::install_panic_handlers();
  auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "lumbra: %s\n", options.error().c_str());
    return 2;
  }
  shell::Config config;
  config.headless = options->headless;
  config.port = options->port;
  config.assets = assets;
  config.version = LU_VERSION;
  config.log = [](std::string_view level, std::string_view message) { diagnostics::log(level, message); };
  config.update = {LU_UPDATE_URL, LU_UPDATE_KEY, LU_VERSION, {}};
  config.install_update = [](std::string_view version, std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::expected<std::filesystem::path, std::string>(std::unexpected("cannot find this program: " + ec.message()));
    return install_update(program, LU_VERSION, version, bytes);
  };
  config.update_progress = [](shell::Host& host, const shell::Json& payload) { emit(host, Event::update_progress, payload); };
  config.on_ready = [](const std::string& url, bool window) {
    if (window) return;
    std::printf("Lumbra is serving %s\n", url.c_str());
    std::fflush(stdout);
  };
  shell::Shell shell(config);
  shell.set_command_handler(lib::dispatch_command);
  shell.set_scheme_handler("thumb", thumbs_server::handle_request);
  shell.set_scheme_handler("card", commands::card_scheme);
  bool setup_failed = false;
  shell.set_setup([&](shell::Host& host) {
    auto done = commands::setup(host);
    setup_failed = !done;
    return done;
  });
  auto code = shell.run();
  if (!code && setup_failed) {
    // A refusal to start, not a crash: one sentence that says what to do, on the
    // terminal and, with a window, in a dialog; the log keeps the failing step's text.
    const std::string sentence = commands::refusal_sentence(code.error());
    diagnostics::log("ERROR", "Failed to setup app: " + code.error());
    std::fprintf(stderr, "%s\n", sentence.c_str());
    std::fflush(stderr);
    if (shell.has_window()) (void)shell::run_dialog("message", shell::Json{{"title", "Lumbra cannot start"}, {"message", sentence}});
    return 1;
  }
  if (!code) {
    std::string message = "error while running Lumbra: " + code.error();
    ::lu::diag::PanicInfo info = ::lu::diag::panic_info(message);
    ::lu::diag::panic_hook(info, ::lu::diag::capture_backtrace());
    return 101;
  }
  close_database(shell);
  if (shell.restart_requested()) {
    close_range(3, ~0U, 0);
    // After an update, the program it put in place (verified before it was written).
    auto program = shell.restart_program();
    execv(program ? program->c_str() : "/proc/self/exe", argv);
    std::fprintf(stderr, "lumbra: restart failed\n");
    return 1;
  }
  // Nothing is joined on the way out: running jobs end with the process.
  std::fflush(nullptr);
  _exit(*code);
}

}  // namespace lu::app
