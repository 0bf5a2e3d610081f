// The outside AI tool as a child process: finding its executable, the private folder
// each call works in, the call itself (fixed arguments, an environment reduced to a
// short list, its own process group, output capped at 8 MiB and 1 MiB, a time limit and
// a stop flag) and the version query the status shows. The tool receives the person's
// photos, so an executable that someone else could have replaced (writable by group or
// others, owned by another user, or in such a folder) is refused like a missing one.
// Blocks the caller for the length of one call; safe to call from several threads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ai_names/ai_names_records.hpp"
#include "core/base/error.hpp"

namespace lu::ai_names {

inline constexpr std::size_t kMaxStdout = 8u << 20;
inline constexpr std::size_t kMaxStderr = 1u << 20;
inline constexpr std::chrono::seconds kRunTimeout{90};
inline constexpr std::chrono::seconds kVersionTimeout{10};

struct CliSettings {
  std::filesystem::path path;
  std::chrono::nanoseconds timeout = kRunTimeout;
};

// What a call that ended by itself left. success: exit status 0.
struct CliOutput {
  std::string out;  // bytes, at most kMaxStdout
  std::string err;  // bytes, at most kMaxStderr
  bool success = false;
};

// What the search reads of the program's environment.
struct CliLookup {
  std::optional<std::string> path;  // PATH
  std::optional<std::string> home;  // HOME
  static CliLookup from_environment();
};

// Why an executable is not used, or none when it may be run: "not an executable file"
// (missing, not a regular file, no execute bit), or the reason it is unsafe (the file or
// its folder writable by group or others, or owned by a user other than us or root).
std::optional<std::string> executable_problem(const std::filesystem::path& path);

// The explicit path alone when given (its test decides, no search follows), else the
// first of PATH's absolute entries + "claude", HOME/.local/bin/claude,
// /opt/homebrew/bin/claude, /usr/local/bin/claude that passes executable_problem.
std::optional<std::filesystem::path> find_cli(const std::optional<std::string>& explicit_path,
                                              const CliLookup& lookup = CliLookup::from_environment());

// A new empty folder "lu-ai-<pid>-<ns>-<n>" with mode 0700 under TMPDIR (else /tmp).
Result<std::filesystem::path> fresh_temp_dir();

// Removes a folder with everything in it, never following a link out of it. Errors are
// dropped: what is left is in the temporary folder.
void remove_temp_dir(const std::filesystem::path& dir);

// The child's environment ("NAME=VALUE" entries) from the program's own: the allowed
// names byte for byte, and PATH rebuilt by child_path.
std::vector<std::string> child_environment(std::span<const std::string> parent, const std::filesystem::path& program);

// The child's PATH: the parent's absolute entries in order (empty and relative ones
// dropped, so the tool never runs a program from its working folder), then the tool's
// folder, /opt/homebrew/bin, /usr/local/bin, /usr/bin and /bin where missing (equal by
// components). None when an entry would hold ':'.
std::optional<std::string> child_path(const std::optional<std::string>& parent_path,
                                      const std::filesystem::path& program);

// Runs the program with `args` (no shell) in `cwd`, feeding `input` and collecting both
// outputs on three threads. Errors: cli_missing or cli_failed when it cannot start,
// timeout, cancelled (stop raised; read every 25 ms), cli_failed when its state cannot
// be asked. The process group is killed after the child ends, whichever way, so nothing
// it left behind keeps the pipes open; the readers are then waited for no longer than
// the time left.
std::expected<CliOutput, AiNamesError> run_cli(const std::filesystem::path& program, const std::vector<std::string>& args,
                                               const std::filesystem::path& cwd, std::string_view input,
                                               std::chrono::nanoseconds timeout, const std::atomic<bool>* stop);

// The first word of a version output when it is at most 40 bytes of ASCII letters,
// digits, '.', '-' and '+'.
std::optional<std::string> version_word(std::string_view out);

// "--version" in a fresh folder, 10 s at most: its first word, or none on any failure.
std::optional<std::string> cli_version(const std::filesystem::path& program);

}  // namespace lu::ai_names
