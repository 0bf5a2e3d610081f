#include "core/store/guard_reveal.hpp"

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "core/platform/fs_calls.hpp"
#include "core/platform/process.hpp"

namespace lu::guard {

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

std::vector<std::string> show_items_call(const std::filesystem::path& path) {
  // The URI holds no quote or backslash, so this GVariant text is one array of one string.
  return {"gdbus", "call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
          "--object-path", "/org/freedesktop/FileManager1", "--method", "org.freedesktop.FileManager1.ShowItems",
          "['" + file_uri(path) + "']", "''"};
}

std::vector<std::string> open_folder_call(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = "/";
  return {"xdg-open", folder.native()};
}

// The reaper: waits for gdbus and, when no file manager answered it, for xdg-open.
void reap(pid_t show_items, std::vector<std::string> fallback) {
  if (platform::wait_child(show_items) == 0) return;
  auto opener = platform::spawn_quiet(fallback);
  if (opener) platform::wait_child(*opener);
}

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path.native()) {
    if (unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Status reveal_path(const std::filesystem::path& path) {
  struct stat st;
  if (platform::sys::lstat(path.c_str(), &st) != 0)
    return fail({ErrorKind::not_found, path_text(path) + " does not exist"});
  auto fallback = open_folder_call(path);
  auto show = platform::spawn_quiet(show_items_call(path));
  if (!show) {
    auto opener = platform::spawn_quiet(fallback);
    if (!opener) return fail(opener.error());
    std::thread([pid = *opener] { platform::wait_child(pid); }).detach();
    return {};
  }
  try {
    std::thread(reap, *show, std::move(fallback)).detach();
  } catch (const std::system_error&) {
    // Without a thread, the child is waited for here: the file manager answers at once
    // or gdbus gives up after its own 5 s timeout.
    reap(*show, open_folder_call(path));
  }
  return {};
}

}  // namespace lu::guard
