// Start-up and command dispatch: `run` configures the window shell and runs its loop;
// `dispatch_command` finds a command by its exact name in the command table and serves
// it (synchronous ones on the calling main thread, asynchronous ones as a task).
// Assumes AppState is registered by setup before the first request. Never answers a
// request twice, never leaves one unanswered, and never lets a failure end the process.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"
#include "shell/host.hpp"
#include "src/commands/arg_decl.hpp"
#include "src/commands/command_error.hpp"
#include "src/commands/state.hpp"
#include "src/contract/decl.hpp"

namespace lu::app {

// What a command body gets: the shell, the shared state and its declared arguments,
// already checked and converted.
struct Call {
  shell::Host& host;
  AppState& state;
  CheckedArgs args;
};

// A body's answer: a JSON value (null for nothing) or the failure, its text and code
// (src/commands/command_error.hpp; a bare text converts, its code read from it).
using CommandResult = std::expected<Json, CommandError>;
using CommandBody = CommandResult (*)(Call&);

using contract::Mode;

// A declared command (src/contract/) joined with its body: its name, mode, arguments
// (read and checked by the dispatcher before the body runs) and the type of its answer.
struct CommandEntry {
  std::string_view name;
  Mode mode;
  CommandBody body;
  std::span<const ArgDecl> args = {};
  std::string_view answer = "null";
};

// A body bound to the name of its declaration.
struct CommandBinding {
  std::string_view name;
  CommandBody body;
};

// Every command name is lower snake case of 6 to 22 characters.
inline constexpr std::size_t kMinNameLength = 6;
inline constexpr std::size_t kMaxNameLength = 22;

// The bodies of src/command_table.cpp, fixed when the program is built.
std::span<const CommandBinding> command_bindings();

// The commands the dispatcher serves: every binding whose name is declared, with its
// declaration. A declared command without a body is not among them.
std::span<const CommandEntry> command_table();

// The entry whose name equals `name` byte for byte, or null.
const CommandEntry* find_command(std::string_view name);

namespace lib {

// The shell's one command handler: true for a known name (the request is then served
// and answered), false for an unknown one (left unanswered; the shell answers
// "Command <name> not found").
bool dispatch_command(shell::Host& host, shell::Request&& request);

// Serves one request with one table entry on the calling thread: checks the declared
// arguments (a failure is answered as it is, unlogged, before any work, with the code
// "invalid_args"), runs the body under the panic wrapper (a failure inside becomes the
// command's error, code "internal", and poisons the locks the body held) and answers
// exactly once, a failure with its code.
void serve(shell::Host& host, AppState& state, const CommandEntry& entry, shell::Request& request);

}  // namespace lib

// Configures the window shell from the command line and runs it; answers the process's
// exit code. Arguments: --headless, --port N.
int run(int argc, char** argv, std::span<const shell::Asset> assets);

}  // namespace lu::app
