/*
 * Parses the kernel's mountinfo text into entries and finds the one whose mount point holds a
 * path. Each line is split at blanks first and its names are unescaped afterwards, because an
 * escaped blank belongs to a name and must not split it. Entries keep the order of the text, which
 * mount_containing needs to settle ties. The lookup compares text only and resolves neither links
 * nor "..".
 */
#include "core/platform/mounts.hpp"

#include <fstream>
#include <sstream>

namespace lu::platform {

namespace {

// mountinfo writes blank, tab, newline and backslash in names as \ooo.
std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto oct = [&](std::size_t k) { return s[k] >= '0' && s[k] <= '7'; };
    // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The bound keeps all three digits inside the
    // string; a backslash without three octal digits after it is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() && oct(i + 1) && oct(i + 2) && oct(i + 3)) {
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += s[i];
  }
  return out;
}

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> out;
  while (!line.empty()) {
    auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    auto end = line.find(' ');
    out.push_back(line.substr(0, end));
    line = end == std::string_view::npos ? std::string_view{} : line.substr(end);
  }
  return out;
}

// stoul throws on a half without digits or out of its range, which becomes false here. major may
// already be written by then, so the outputs count only on true.
bool parse_dev(std::string_view s, std::uint32_t& major, std::uint32_t& minor) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  try {
    major = static_cast<std::uint32_t>(std::stoul(std::string(s.substr(0, colon))));
    minor = static_cast<std::uint32_t>(std::stoul(std::string(s.substr(colon + 1))));
  } catch (...) {
    return false;
  }
  return true;
}

// "36 35 98:0 /mnt1 /mnt2 rw,noatime master:1 - ext3 /dev/root rw,errors=continue":
// fields 3 and 5 are the device and mount point; after the lone "-" come the file
// system type and the mount source.
bool parse_line(std::string_view line, MountEntry& e) {
  auto f = fields_of(line);
  if (f.size() < 7) return false;
  // The number of optional fields before the "-" varies, so it is searched for from index 6, past
  // the fixed fields. In the example above "master:1" is at 6 and the dash at 7, which puts the
  // type at 8 and the source at 9.
  std::size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (dash + 2 >= f.size()) return false;
  if (!parse_dev(f[2], e.major, e.minor)) return false;
  e.mount_point = unescape(f[4]);
  e.fs_type = unescape(f[dash + 1]);
  e.source = unescape(f[dash + 2]);
  return true;
}

// A match must end at a name boundary: "/mnt" holds "/mnt" and "/mnt/a" but not "/mnt2". The root
// needs its own case because its slash is already the separator.
bool is_component_prefix(std::string_view prefix, std::string_view path) {
  if (prefix == "/") return path.starts_with('/');
  if (!path.starts_with(prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

}  // namespace

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    MountEntry e;
    // A line that does not parse is left out and the rest still count; the fresh entry on each
    // turn keeps half-filled values from carrying over.
    if (parse_line(line, e)) out.push_back(std::move(e));
  }
  return out;
}

std::vector<MountEntry> read_mounts(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return parse_mountinfo(text.str());
}

// The answer points into mounts, so it holds only while that vector is alive and unchanged; it is
// null when no mount point matches.
const MountEntry* mount_containing(const std::vector<MountEntry>& mounts, std::string_view path) {
  const MountEntry* best = nullptr;
  for (const auto& m : mounts) {
    if (!is_component_prefix(m.mount_point, path)) continue;
    // Longest wins; on a tie the later entry is mounted over the earlier one.
    if (!best || m.mount_point.size() >= best->mount_point.size()) best = &m;
  }
  return best;
}

}  // namespace lu::platform
