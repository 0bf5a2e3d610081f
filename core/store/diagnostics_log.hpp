// The application log: one plain-text file "lumbra.log" in the log folder, rotated to
// "lumbra.1.log" when it would pass its limit (1 MiB), written by every thread through
// diagnostics::log. Messages are scrubbed of personal paths and file names, and control
// characters are escaped so that every entry is one line (a panic's backtrace is the one
// multi-line entry). Logging never fails its caller and writes nothing before setup has
// set the sink. Also the helpers of the diagnostics report: time text, home folder,
// scrub rule, log tail and the guarded write of the report file.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.hpp"

namespace lu::diagnostics {

inline constexpr std::uint64_t kLogLimit = 1'048'576;
inline constexpr std::uint64_t kTailBudget = 262'144;
inline constexpr const char* kLogName = "lumbra.log";
inline constexpr const char* kOldLogName = "lumbra.1.log";

// Sets the process's log sink: the log folder, the home folder for scrubbing, and the
// size limit of "lumbra.log". Only the first call counts; later ones are ignored and
// answer false. The file is opened at the first line. Also makes this log the panic
// hook's (diag::set_panic_log), so panics are logged from then on.
bool set_sink(std::filesystem::path folder, std::optional<std::string> home, std::uint64_t limit = kLogLimit);

// Whether a sink is set.
bool sink_is_set();

// Writes one entry: "<time> <level padded to 5> <message>\n", the message scrubbed and
// its control characters escaped (so a line break in it becomes the two characters \n).
// "ERROR" and "PANIC" entries are synced to the disk at once. Never fails: with no sink,
// or when the file cannot be opened or written, the entry is dropped. Any thread.
void log(std::string_view level, std::string_view message);

// Writes one entry over several lines: the first carries time and level, the later ones
// stand alone (each scrubbed and escaped). The panic hook's form: text, then backtrace.
void log_lines(std::string_view level, std::span<const std::string> lines);

// The log file's path as a NUL-terminated string for the fatal-signal handler, which
// cannot take locks or allocate; empty before the sink is set. Valid for the process's life.
const char* log_path_for_signals();

// "%Y-%m-%dT%H:%M:%SZ" in UTC for the system clock now; a clock before 1970 gives
// 1970-01-01T00:00:00Z; a time that is no calendar date gives "".
std::string utc_timestamp();
// The same form for a given number of seconds since 1970 (negative counts as 0).
std::string utc_text(std::int64_t seconds);

// HOME as text (invalid UTF-8 replaced), trailing "/" and "\" removed; absent when unset
// or shorter than 2 bytes after trimming.
std::optional<std::string> home_dir();

// The scrub rule: per line, the home folder becomes "~", paths keep their start marker
// and extension (~/…/*.jpg, /…), bare file names keep their extension (*.heic). Line ends
// "\r\n" become "\n". Input that is not valid UTF-8 is made valid first.
std::string scrub(std::string_view text, const std::optional<std::string>& home);
std::string scrub_line(std::string_view line, const std::optional<std::string>& home);
std::string scrub_word(std::string_view word);

// Lower-cased text after the last "." of a name when it is 1-5 ASCII letters and digits
// with at least one letter and the "." is not the name's first character.
std::optional<std::string> file_extension(std::string_view name);
// The name split at its last ".": (before, after); absent without a ".".
std::optional<std::pair<std::string_view, std::string_view>> split_last_dot(std::string_view name);

// Escapes C0 and C1 control characters, DEL and the Unicode line and paragraph
// separators (\n, \r, \t, \xNN, \uNNNN) so that text stays on one line.
std::string escape_controls(std::string_view text);

// At most `budget` bytes from the end of a file as text (invalid UTF-8 replaced); when
// the file was longer, the cut first line is dropped.
Result<std::string> read_file_tail(const std::filesystem::path& path, std::uint64_t budget);

// About 256 KiB of the newest log lines: the tail of "lumbra.log", preceded by the tail
// of "lumbra.1.log" for the rest of the budget. Never fails (missing files give "").
std::string read_log_tail(const std::filesystem::path& folder);

// Writes a report through the write guard with its folder as the root. Errors:
// "no folder in the path" (invalid-input), "no such folder" (not-found), "already
// exists" (already-exists; the file is left unchanged), and the guard's errors.
Result<std::filesystem::path> write_report_file(const std::filesystem::path& path, std::string_view text);

namespace testing {
// Tests only: forgets the process's sink so that the next set_sink takes effect.
void reset_sink();
}  // namespace testing

}  // namespace lu::diagnostics
