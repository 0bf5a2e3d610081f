/*
 * Finds the claude program, judges whether it may be run, and prepares what a run needs: a private
 * temp folder and a reduced environment. find_cli collects candidate paths and takes the first one
 * in which executable_problem finds nothing wrong. cli_version shows the order of a run:
 * fresh_temp_dir, run_cli, remove_temp_dir, then version_word on the output. child_environment
 * filters the parent's variables and has child_path rebuild PATH. The only shared state is the
 * atomic counter used in temp folder names.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "core/ai_names/ai_names_cli.hpp"
#include "core/base/text.hpp"
#include "core/platform/fs_calls.hpp"

extern char** environ;

namespace lu::ai_names {

namespace fs = std::filesystem;

namespace {

// Names the child may inherit, compared exactly; everything else (keys, tokens, proxies
// of the person's other programs) stays with us.
constexpr std::array<std::string_view, 15> kInherited{
    "HOME", "USER",  "LOGNAME", "SHELL",  "LANG",         "LC_ALL",      "LC_CTYPE",   "TMPDIR",
    "TMP",  "TEMP", "CLAUDE_CONFIG_DIR", "APPDATA", "LOCALAPPDATA", "USERPROFILE", "SYSTEMROOT"};

// child_path adds these after the inherited entries, in this order, so they only serve names not
// found earlier.
constexpr std::array<std::string_view, 4> kFixedFolders{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};

// Keeps names apart when two threads of this process ask for a folder at the same clock reading.
std::atomic<std::uint64_t> temp_counter{0};

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// Empty pieces are kept, so "/a::/b" gives three and an empty string gives one; callers drop them
// by asking for a leading slash. The views point into s.
std::vector<std::string_view> split_colon(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t c = s.find(':', start);
    out.push_back(s.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) return out;
    start = c + 1;
  }
}

// Someone other than us (or root) could swap what `st` describes.
std::optional<std::string> foreign_writable(const struct stat& st, std::string_view what) {
  // The mode is tested whoever the owner is, so a shared folder with the sticky bit, such as /tmp
  // with mode 1777, is refused as well.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return std::string(what) + " is writable by group or others";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return std::string(what) + " is owned by another user";
  return std::nullopt;
}

std::optional<std::string> folder_problem(const fs::path& folder) {
  struct stat st{};
  if (platform::sys::stat(folder.c_str(), &st) != 0) return "its folder cannot be read";
  return foreign_writable(st, "its folder");
}

bool same_components(std::string_view a, std::string_view b) {
  return text::path_components(a) == text::path_components(b);
}

}  // namespace

// An unset variable leaves its field without a value, and find_cli then skips the candidates that
// would come from it.
CliLookup CliLookup::from_environment() {
  CliLookup out;
  if (const char* p = std::getenv("PATH")) out.path = p;
  if (const char* h = std::getenv("HOME")) out.home = h;
  return out;
}

// Returns the reason the path is refused; no value means it may be used, so callers test for the
// absence of a result.
std::optional<std::string> executable_problem(const fs::path& path) {
  struct stat st{};
  if (path.empty() || platform::sys::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & 0111) == 0) {
    return "not an executable file";
  }
  if (auto p = foreign_writable(st, "the file")) return p;
  // The folder the path names it in, and the folder the file really lives in.
  if (auto p = folder_problem(path.parent_path().empty() ? fs::path(".") : path.parent_path())) return p;
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return "not an executable file";
  const fs::path real_path(real);
  // For a link such as /usr/local/bin/claude that leads into another folder, that second folder
  // must pass too, since whoever can write there can replace the program.
  if (real_path.parent_path() != path.parent_path()) {
    if (auto p = folder_problem(real_path.parent_path())) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> find_cli(const std::optional<std::string>& explicit_path, const CliLookup& lookup) {
  // An explicit path is the only candidate: if it is refused, the search below does not run and
  // the caller gets nothing.
  if (explicit_path) {
    if (executable_problem(*explicit_path)) return std::nullopt;
    return fs::path(*explicit_path);
  }
  std::vector<std::string> candidates;
  if (lookup.path) {
    for (std::string_view entry : split_colon(*lookup.path)) {
      // Empty and relative entries are skipped because they would be looked up in the current
      // working folder.
      if (!entry.empty() && entry.front() == '/') candidates.push_back(join(entry, "claude"));
    }
  }
  if (lookup.home) candidates.push_back(join(join(*lookup.home, ".local/bin"), "claude"));
  candidates.emplace_back("/opt/homebrew/bin/claude");
  candidates.emplace_back("/usr/local/bin/claude");
  // Order matters: PATH entries first, then the home folder, then the two fixed places. A refused
  // candidate is passed over without a message.
  for (const std::string& c : candidates) {
    if (!executable_problem(c)) return fs::path(c);
  }
  return std::nullopt;
}

// The caller owns the new folder and hands it to remove_temp_dir when done.
Result<fs::path> fresh_temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  const fs::path base = tmpdir ? fs::path(tmpdir) : fs::path("/tmp");
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto now = std::chrono::system_clock::now().time_since_epoch();
    long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    std::string name = "lu-ai-" + std::to_string(::getpid()) + "-" + std::to_string(ns < 0 ? 0 : ns) + "-" +
                       std::to_string(temp_counter.fetch_add(1));
    fs::path dir = base / name;
    // mkdir fails on a name that already exists, so a folder or link made by someone else is never
    // taken over. Mode 0700 keeps other users out.
    if (platform::sys::mkdir(dir.c_str(), 0700) == 0) return dir;
    // Only a taken name is worth another try, with a new time and counter; a missing base folder
    // or a full disk would fail the same way 16 times.
    if (errno != EEXIST) {
      Error e = Error::from_errno(errno);
      return fail(std::move(e));
    }
  }
  return fail(Error{ErrorKind::already_exists, "no fresh temp dir"});
}

namespace {

// Empties the open folder `fd` (taken over) entry by entry; links are removed, not followed.
void remove_contents(int fd) {
  // On success the stream owns fd and closedir closes it; on failure fd is still ours and must be
  // closed here.
  DIR* d = platform::sys::fdopendir(fd);
  if (!d) {
    platform::sys::close(fd);
    return;
  }
  // The names are gathered before anything is removed, because POSIX does not specify what readdir
  // returns for entries that change during the scan.
  std::vector<std::string> names;
  while (struct dirent* e = platform::sys::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  for (const std::string& n : names) {
    // Without AT_REMOVEDIR this removes files and links but fails on a folder, which is then
    // opened, emptied and removed below.
    if (platform::sys::unlinkat(dirfd(d), n.c_str(), 0) == 0) continue;
    // O_NOFOLLOW makes the open fail if the entry has become a link, so the removal cannot wander
    // out of the tree.
    int sub = platform::sys::openat(dirfd(d), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) continue;
    remove_contents(sub);
    (void)platform::sys::unlinkat(dirfd(d), n.c_str(), AT_REMOVEDIR);  // what stays is in the temp folder
  }
  platform::sys::closedir(d);
}

}  // namespace

void remove_temp_dir(const fs::path& dir) {
  // If dir itself is a link, this open fails and nothing is removed.
  int fd = platform::sys::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  remove_contents(fd);
  (void)platform::sys::unlinkat(AT_FDCWD, dir.c_str(), AT_REMOVEDIR);  // a leftover stays in the temp folder
}

// Inherited absolute entries keep their order and come first; the program's own folder and the
// fixed folders follow where they are not yet listed.
std::optional<std::string> child_path(const std::optional<std::string>& parent_path, const fs::path& program) {
  std::vector<std::string> entries;
  if (parent_path) {
    for (std::string_view e : split_colon(*parent_path)) {
      if (!e.empty() && e.front() == '/') entries.emplace_back(e);
    }
  }
  std::vector<std::string> candidates;
  const std::string prog = program.native();
  if (!text::path_components(prog).empty()) {
    std::size_t slash = prog.rfind('/');
    // "/opt/x/claude" gives "/opt/x" and "/claude" gives "/". A bare "claude" gives an empty
    // folder, which the loop below skips.
    std::string folder = slash == std::string::npos ? std::string() : prog.substr(0, slash == 0 ? 1 : slash);
    candidates.push_back(folder);
  }
  for (std::string_view f : kFixedFolders) candidates.emplace_back(f);
  for (const std::string& c : candidates) {
    if (c.empty() || c.front() != '/') continue;  // a relative folder would name the working folder
    // entries grows as the loop runs, so a program in /usr/bin does not add that folder a second
    // time through the fixed list.
    bool present = false;
    for (const std::string& e : entries) present = present || same_components(e, c);
    if (!present) entries.push_back(c);
  }
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // PATH has no way to escape a colon, so a program folder like "/a:b" would be read as two
    // entries. child_environment then passes no PATH at all.
    if (entries[i].find(':') != std::string::npos) return std::nullopt;
    if (i) out += ':';
    out += entries[i];
  }
  return out;
}

std::vector<std::string> child_environment(std::span<const std::string> parent, const fs::path& program) {
  std::vector<std::string> out;
  std::optional<std::string> path;
  // Splits at the first '=', so a value may hold more of them. PATH is held back and rebuilt after
  // the loop; if it occurs twice, the last one counts.
  for (const std::string& entry : parent) {
    std::size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string_view name = std::string_view(entry).substr(0, eq);
    if (!text::is_valid_utf8(name)) continue;
    if (name == "PATH") {
      path = entry.substr(eq + 1);
      continue;
    }
    for (std::string_view allowed : kInherited) {
      if (name == allowed) out.push_back(entry);
    }
  }
  if (auto p = child_path(path, program)) out.push_back("PATH=" + *p);
  return out;
}

std::optional<std::string> version_word(std::string_view out) {
  std::string text = lossy_utf8(out);
  std::string_view s = text;
  // Skip leading white space, then take up to the next.
  std::size_t i = 0;
  // Returns true when the character at `at` is white space and stores its length in len, which
  // both loops use to step on.
  auto scalar_at = [&](std::size_t at, std::size_t& len) {
    len = text::first_char_len(s.substr(at));
    std::string one(s.substr(at, len));
    return text::trim_white_space(one).empty();
  };
  std::size_t len = 0;
  while (i < s.size() && scalar_at(i, len)) i += len;
  std::size_t start = i;
  while (i < s.size() && !scalar_at(i, len)) i += len;
  std::string_view word = s.substr(start, i - start);
  // Output that is empty or all white space ends here. "1.2.3 (tool)" gives "1.2.3", while a first
  // word with other characters, such as "error:", is refused below.
  if (word.empty() || word.size() > 40) return std::nullopt;
  for (char c : word) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '+';
    if (!ok) return std::nullopt;
  }
  return std::string(word);
}

std::optional<std::string> cli_version(const fs::path& program) {
  auto dir = fresh_temp_dir();
  if (!dir) return std::nullopt;
  auto out = run_cli(program, {"--version"}, *dir, {}, kVersionTimeout, nullptr);
  // Removed before the result is looked at, so a failed run leaves no folder behind either.
  remove_temp_dir(*dir);
  if (!out || !out->success) return std::nullopt;
  return version_word(out->out);
}

}  // namespace lu::ai_names
