/*
 * Writes shell scripts that log how they were run and reads those logs back. A script built on
 * recording leaves its files in one folder, where calls counts the runs; nul_split takes apart the
 * argument and environment files. The other helpers poll a condition, probe a process and decode
 * base64.
 */
#include "support/fake_tool.hpp"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/tempdir.hpp"

namespace lu::test {

namespace fs = std::filesystem;

void write_tool(const fs::path& path, const std::string& body) {
  fs::create_directories(path.parent_path());
  ::chmod(path.parent_path().c_str(), 0755);
  write_file(path, "#!/bin/sh\n" + body);
  // Unlike a mode given at creation, chmod is not cut down by the umask.
  if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("chmod failed");
}

std::string recording(const fs::path& rec) {
  fs::create_directories(rec);
  const std::string r = rec.string();
  return "echo x >> '" + r + "/calls'\n"
         ": > '" + r + "/args'\n"
         "for a in \"$@\"; do printf '%s\\0' \"$a\" >> '" + r + "/args'; done\n"
         "cat /proc/$$/environ > '" + r + "/environ'\n"
         "pwd -P > '" + r + "/cwd'\n"
         "cat > '" + r + "/stdin'\n";
}

std::string recording_tool(const fs::path& rec, const std::string& answer) { return recording(rec) + answer + "\n"; }

std::vector<std::string> nul_split(const std::string& bytes) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bytes a, NUL, NUL, b, NUL give "a", "" and "b": empty entries stay and the final NUL adds
  // none.
  while (start < bytes.size()) {
    std::size_t z = bytes.find('\0', start);
    if (z == std::string::npos) z = bytes.size();
    out.push_back(bytes.substr(start, z - start));
    start = z + 1;
  }
  return out;
}

int calls(const fs::path& rec) {
  if (!fs::exists(rec / "calls")) return 0;
  std::string s = read_file(rec / "calls");
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so it runs at least once even with a zero limit.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool process_gone(pid_t pid) {
  // Signal 0 only probes; an error such as EPERM still means the process exists, so /proc decides.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The command name may hold a parenthesis itself, so the last one counts: in "42 (a) b) Z 1" it
  // is at 8 and the state at 10.
  std::size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

std::string base64_decode(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  // "TWE=" gives "Ma": after W 12 bits are held, the top 8 go out and 4 stay; E makes 10, 8 go
  // out, and "=" stops the loop.
  for (char c : text) {
    int v = value(c);
    if (v < 0) break;  // padding
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace lu::test
