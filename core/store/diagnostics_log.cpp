/*
 * Writes a size-limited log whose text is stripped of the home folder, paths and file names before
 * it reaches the disk, and reads back its tail for reports. set_sink must come first: until then
 * log and log_lines drop what they are given. Each message passes through scrub and then
 * escape_controls, and the shared Sink appends the finished entry under its own lock. The scrub
 * works line by line in three passes, over the home folder, then paths, then single words. A
 * second lock guards only the pointer to the sink, so no file work happens while it is held.
 */
#include "core/store/diagnostics_log.hpp"
#include "core/base/diag_panic.hpp"
#include "core/base/text.hpp"
#include "core/base/thread_safety.hpp"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <vector>

#include "core/platform/fs_calls.hpp"
#include "core/store/guard.hpp"
#include "core/platform/fs.hpp"

namespace lu::diagnostics {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// The sink

namespace {

// Owns the open log file. mu_ covers the size check, the rotation and the append as one step, so
// entries from two threads neither mix nor both trigger a rotation.
class Sink {
 public:
  Sink(fs::path folder, std::optional<std::string> home, std::uint64_t limit)
      : folder_(std::move(folder)), home_(std::move(home)), limit_(limit) {}

  const std::optional<std::string>& home() const { return home_; }

  // Appends one finished entry; rotates first when the entry would pass the limit.
  void write(std::string_view level, const std::string& entry) {
    MutexLock lock(mu_);
    // The file is opened by the first write, and tried again by the next one if that fails; the
    // entry at hand is dropped.
    if (!file_ && !open()) return;
    struct stat st {};
    // An entry that lands exactly on the limit still fits: with a limit of 1000, a file of 900
    // takes 100 more bytes, but 101 rotate first. When fstat fails, no rotation is tried.
    if (platform::sys::fstat(file_.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) + entry.size() > limit_) {
      // A descriptor follows its file through a rename, so keeping this one would send later
      // entries to the old log.
      file_.reset();
      // Rotation replaces the previous generation on purpose; a failed rename just
      // lets the current file go on growing.
      const std::filesystem::path log = folder_ / kLogName, old = folder_ / kOldLogName;
      platform::sys::renameat2(AT_FDCWD, log.c_str(), AT_FDCWD, old.c_str(), 0);
      if (!open()) return;
    }
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size());
    (void)platform::write_all(file_.get(), bytes);
    // Only these two levels are forced to disk, since they may be the last words before the
    // process dies; the others spare the cost of a sync.
    if (level == "ERROR" || level == "PANIC") (void)platform::fsync_retry(file_.get());
  }

 private:
  bool open() REQUIRES(mu_) {
    // O_APPEND puts each write at the current end of the file even if another process has it open,
    // and O_CLOEXEC keeps the descriptor out of programs started by exec.
    file_ = platform::Fd(
        platform::sys::open((folder_ / kLogName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    return static_cast<bool>(file_);
  }

  const fs::path folder_;
  const std::optional<std::string> home_;
  const std::uint64_t limit_;
  Mutex mu_;
  platform::Fd file_ GUARDED_BY(mu_);
};

Mutex g_sink_mu;
std::shared_ptr<Sink> g_sink GUARDED_BY(g_sink_mu);  // set once
char g_signal_path[PATH_MAX + 32] = {};  // written under g_sink_mu before g_sink is published

std::shared_ptr<Sink> current_sink() {
  // Returns a counted reference, so a caller can go on writing after the lock is released even if
  // reset_sink drops the global one meanwhile.
  MutexLock lock(g_sink_mu);
  return g_sink;
}

std::string padded(std::string_view level) {
  std::string out(level);
  if (out.size() < 5) out.resize(5, ' ');
  return out;
}

// Scrubbing has to come first: it needs the real line breaks, and the backslashes added by
// escaping could be taken for path separators. The result is a single line.
std::string entry_line(const Sink& sink, std::string_view text) {
  return escape_controls(scrub(text, sink.home()));
}

}  // namespace

// The first call wins; later ones answer false and change nothing.
bool set_sink(fs::path folder, std::optional<std::string> home, std::uint64_t limit) {
  MutexLock lock(g_sink_mu);
  if (g_sink) return false;
  std::string log_path = (folder / kLogName).native();
  // The path is copied only when it fits with its closing NUL, so the buffer holds a whole path or
  // stays empty. This must precede the moves below, which empty the arguments.
  if (log_path.size() < sizeof g_signal_path) std::memcpy(g_signal_path, log_path.c_str(), log_path.size() + 1);
  g_sink = std::make_shared<Sink>(std::move(folder), std::move(home), limit);
  // The panic hook sits in core/base/, before this log: it is given the log here.
  diag::set_panic_log({.write_lines = log_lines, .path_for_signals = log_path_for_signals});
  return true;
}

bool sink_is_set() { return current_sink() != nullptr; }

// Takes no lock and allocates nothing, as a signal handler requires; the text is empty until a
// sink is set.
const char* log_path_for_signals() { return g_signal_path; }

void log(std::string_view level, std::string_view message) {
  auto sink = current_sink();
  if (!sink) return;
  std::string entry = utc_timestamp() + " " + padded(level) + " " + entry_line(*sink, message) + "\n";
  sink->write(level, entry);
}

// The lines form one entry: a single timestamp and level, then each line scrubbed and escaped on
// its own and joined by real newlines. Going out in one Sink::write keeps other threads' entries
// from landing between them.
void log_lines(std::string_view level, std::span<const std::string> lines) {
  auto sink = current_sink();
  if (!sink) return;
  std::string entry = utc_timestamp() + " " + padded(level) + " ";
  for (size_t i = 0; i < lines.size(); ++i) entry += (i ? "\n" : "") + entry_line(*sink, lines[i]);
  sink->write(level, entry + "\n");
}

namespace testing {
// The panic hook stays installed; with no sink, the log_lines it calls does nothing.
void reset_sink() {
  MutexLock lock(g_sink_mu);
  g_sink.reset();
  g_signal_path[0] = '\0';
}
}  // namespace testing

// ---------------------------------------------------------------------------------------
// Time and home

std::string utc_text(std::int64_t seconds) {
  // Times before 1970 are shown as 1970-01-01T00:00:00Z.
  std::time_t t = static_cast<std::time_t>(seconds < 0 ? 0 : seconds);
  struct tm tm {};
  if (!::gmtime_r(&t, &tm)) return "";
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string(buf, n);
}

std::string utc_timestamp() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return utc_text(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// Trailing separators go, so that replace_home finds the boundary right after the name: /home/x/
// becomes /home/x. A home of "/" shrinks to nothing and counts as none, since it would otherwise
// match every slash.
std::optional<std::string> home_dir() {
  const char* h = std::getenv("HOME");
  if (!h) return std::nullopt;
  std::string home = lossy_utf8(h);
  while (!home.empty() && (home.back() == '/' || home.back() == '\\')) home.pop_back();
  if (home.size() < 2) return std::nullopt;
  return home;
}

// ---------------------------------------------------------------------------------------
// The scrub rule

namespace {

// Decodes valid UTF-8 (the caller guarantees it) into scalar values.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte alone gives the length, which is why the input must be valid. For the bytes C3
    // A9, n is 2, the lead leaves 3, and 3 << 6 | 0x29 is 0xE9.
    size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) text::append_utf8(out, c);
  return out;
}

// Unicode White_Space.
bool is_ws(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool one_of(char32_t c, std::u32string_view set) { return set.find(c) != std::u32string_view::npos; }

bool ascii_alpha(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }
bool ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

constexpr char32_t kEllipsis = U'\u2026';

// Pass 1: the home folder becomes "~" where it ends at a boundary.
std::string replace_home(std::string_view line, const std::string& home) {
  constexpr std::string_view boundary = " \"'),/:\\";
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t at = line.find(home, pos);
    if (at == std::string_view::npos) break;
    size_t after = at + home.size();
    // With /home/x as home, /home/x/a becomes ~/a, but /home/xy is left alone because "y" is no
    // boundary.
    bool ends = after == line.size() || boundary.find(line[after]) != std::string_view::npos;
    out.append(line.substr(pos, at - pos));
    out.append(ends ? std::string_view("~") : std::string_view(home));
    pos = after;
  }
  out.append(line.substr(pos));
  return out;
}

// Length of the path start marker at s[i], or 0 when no path begins there.
size_t path_marker(const std::u32string& s, size_t i) {
  size_t n = s.size() - i;
  char32_t c = s[i];
  if (c == U'~' && n >= 2 && (s[i + 1] == U'/' || s[i + 1] == U'\\')) return 2;
  if (n >= 3 && c == U'\\' && s[i + 1] == U'\\' && !is_ws(s[i + 2])) return 2;
  // A slash before a space or another slash starts no path, so "a / b" and "// note" stay as they
  // are.
  if (c == U'/' && n >= 2 && s[i + 1] != U'/' && !is_ws(s[i + 1])) return 1;
  if (n >= 3 && ascii_alpha(c) && s[i + 1] == U':' && (s[i + 2] == U'/' || s[i + 2] == U'\\')) return 3;
  return 0;
}

// A space does not end a path, because names may contain them. A colon ends it only before a space
// or at the end of the line: "/a/b c.jpg: denied" stops at the colon, while the one in "/a/b:c" is
// passed over.
size_t path_end(const std::u32string& s, size_t from) {
  for (size_t j = from; j < s.size(); ++j) {
    if (one_of(s[j], U"\t\"'),;>]`}")) return j;
    if (s[j] == U':' && (j + 1 == s.size() || s[j + 1] == U' ')) return j;
  }
  return s.size();
}

// The path s[i, end) written with its start marker, an ellipsis and its extension.
std::u32string rewrite_path(const std::u32string& s, size_t i, size_t marker, size_t end) {
  std::u32string path = s.substr(i, end - i);
  std::u32string trimmed = path;
  while (!trimmed.empty() && one_of(trimmed.back(), U" ./\\")) trimmed.pop_back();
  size_t slash = trimmed.find_last_of(U"/\\");
  std::u32string name = slash == std::u32string::npos ? trimmed : trimmed.substr(slash + 1);
  auto ext = file_extension(encode(name));
  if (ext && *ext == "rs") return path;
  std::u32string out = s.substr(i, marker);
  out += kEllipsis;
  if (ext) out += U"/*." + decode(*ext);
  return out;
}

// Pass 2: paths keep their start marker and extension.
std::string replace_paths(std::string_view line) {
  const std::u32string s = decode(line);
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    // Requiring the line start or one of these characters before a marker keeps the slash in
    // "and/or" from being read as a path.
    if (i == 0 || one_of(s[i - 1], U"\t \"'(<=[`{")) {
      if (size_t m = path_marker(s, i)) {
        size_t end = path_end(s, i + m);
        out += rewrite_path(s, i, m, end);
        i = end;
        continue;
      }
    }
    out += s[i++];
  }
  return encode(out);
}

}  // namespace

// Both views point into `name` and live no longer than its characters. "a.tar.gz" splits into
// "a.tar" and "gz".
std::optional<std::pair<std::string_view, std::string_view>> split_last_dot(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return std::pair(name.substr(0, dot), name.substr(dot + 1));
}

// Accepts one to five ASCII letters or digits with at least one letter, and lowercases them:
// "IMG.JPG" gives "jpg". ".bashrc" has nothing before the dot and "v1.25" has no letter after it,
// so both give none.
std::optional<std::string> file_extension(std::string_view name) {
  auto split = split_last_dot(name);
  if (!split || split->first.empty()) return std::nullopt;
  std::string_view ext = split->second;
  if (ext.empty() || ext.size() > 5) return std::nullopt;
  bool letter = false;
  std::string out;
  for (char ch : ext) {
    char32_t c = static_cast<unsigned char>(ch);
    if (!ascii_alpha(c) && !ascii_digit(c)) return std::nullopt;
    letter = letter || ascii_alpha(c);
    out += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  }
  if (!letter) return std::nullopt;
  return out;
}

// Only the core between quotes and punctuation is replaced: ("IMG_1.jpg", becomes ("*.jpg", with
// its surroundings kept. A word that does not look like a file name is returned unchanged.
std::string scrub_word(std::string_view word) {
  const std::u32string w = decode(word);
  size_t lead = 0, trail = w.size();
  while (lead < w.size() && one_of(w[lead], U"\"'([`")) ++lead;
  while (trail > lead && one_of(w[trail - 1], U"\"'),:;]`")) --trail;
  if (lead == trail) return std::string(word);
  const std::u32string core = w.substr(lead, trail - lead);
  // The first test lets the output of replace_paths through untouched. The digit test keeps
  // figures such as 1.5s, whose "5s" would pass as an extension.
  if (core.find_first_of(U"*/@\\\u2026") != std::u32string::npos || ascii_digit(core[0])) return std::string(word);
  const std::string core8 = encode(core);
  auto ext = file_extension(core8);
  if (!ext || *ext == "rs") return std::string(word);
  auto split = split_last_dot(core8);
  if (split && !split->first.empty() && split->first.back() == '.') return std::string(word);
  return encode(w.substr(0, lead)) + "*." + *ext + encode(w.substr(trail));
}

std::string scrub_line(std::string_view line, const std::optional<std::string>& home) {
  std::string s(line);
  if (home && home->size() >= 2) s = replace_home(s, *home);
  s = replace_paths(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    // Splitting at every single space keeps runs of spaces intact; the empty words between them
    // pass through scrub_word unchanged.
    size_t sp = s.find(' ', pos);
    out += scrub_word(std::string_view(s).substr(pos, sp == std::string::npos ? std::string::npos : sp - pos));
    if (sp == std::string::npos) break;
    out += ' ';
    pos = sp + 1;
  }
  return out;
}

std::string scrub(std::string_view text, const std::optional<std::string>& home) {
  // decode relies on valid UTF-8, so bad bytes are replaced before anything else looks at the
  // text.
  const std::string valid = lossy_utf8(text);
  std::string_view rest = valid;
  std::string out;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A carriage return is dropped only in front of a newline, so CRLF becomes LF while one at the
    // very end stays for escape_controls.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += scrub_line(line, home);
    if (nl == std::string_view::npos) break;
    out += '\n';
    rest.remove_prefix(nl + 1);
  }
  return out;
}

std::string escape_controls(std::string_view text) {
  const std::u32string s = decode(lossy_utf8(text));
  std::string out;
  out.reserve(text.size());
  char buf[16];
  for (char32_t c : s) {
    if (c == U'\n') out += "\\n";
    else if (c == U'\r') out += "\\r";
    else if (c == U'\t') out += "\\t";
    else if (c < 0x20 || c == 0x7F) out += (std::snprintf(buf, sizeof buf, "\\x%02x", unsigned(c)), buf);
    else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029)
      out += (std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(c)), buf);
    else text::append_utf8(out, c);
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Tails and the report file

Result<std::string> read_file_tail(const fs::path& path, std::uint64_t budget) {
  platform::Fd f(platform::sys::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!f) return fail_errno(errno);
  struct stat st {};
  if (platform::sys::fstat(f.get(), &st) != 0) return fail_errno(errno);
  auto size = static_cast<std::uint64_t>(st.st_size);
  // With 1000 bytes and a budget of 300, reading starts at 700.
  std::uint64_t start = size > budget ? size - budget : 0;
  if (::lseek(f.get(), static_cast<off_t>(start), SEEK_SET) < 0) return fail_errno(errno);
  std::string bytes(size - start, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = platform::sys::read(f.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno(errno);
    // The file may have shrunk since fstat; the resize below then cuts off the unfilled zeros.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  std::string text = lossy_utf8(bytes);
  // Starting mid-file usually cuts a line, so everything through the first newline is dropped.
  // Without a newline the fragment is kept.
  if (size > budget) {
    size_t nl = text.find('\n');
    if (nl != std::string::npos) text.erase(0, nl + 1);
  }
  return text;
}

std::string read_log_tail(const fs::path& folder) {
  std::string newer = read_file_tail(folder / kLogName, kTailBudget).value_or("");
  // Also guards the subtraction below, which is unsigned and would wrap around if `newer` were
  // longer than the budget. A log that cannot be read counts as empty, and the older text goes in
  // front to keep time order.
  if (newer.size() >= kTailBudget) return newer;
  return read_file_tail(folder / kOldLogName, kTailBudget - newer.size()).value_or("") + newer;
}

Result<fs::path> write_report_file(const fs::path& path, std::string_view text) {
  fs::path parent = path.parent_path();
  if (parent.empty()) return fail(Error::invalid_input("no folder in the path"));
  struct stat st {};
  if (platform::sys::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(Error{ErrorKind::not_found, "no such folder"});
  // lstat does not follow links, so even a dangling symlink at the path counts as existing and is
  // refused.
  if (platform::sys::lstat(path.c_str(), &st) == 0) return fail(Error{ErrorKind::already_exists, "already exists"});
  auto roots = guard::writable_root(parent);
  if (!roots) return fail(roots.error());
  return guard::write_atomic(*roots, path, text);
}

}  // namespace lu::diagnostics
