#include "src/update_install.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "core/platform/fs.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/guard.hpp"

namespace lu::app {

namespace fs = std::filesystem;
namespace sys = platform::sys;

namespace {

bool holds_bytes(const fs::path& file, std::span<const std::uint8_t> bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> have((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return have.size() == bytes.size() && std::equal(have.begin(), have.end(), bytes.begin(),
                                                   [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Owner may write; everyone may read and run: the bits of an installed program.
std::expected<void, std::string> make_executable(const fs::path& file) {
  platform::Fd fd(sys::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || fchmod(fd.get(), 0755) != 0) {
    return std::unexpected(fmt::format("cannot make {} executable: {}", file.string(), std::strerror(errno)));
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> install_update(const fs::path& program, std::string_view current_version,
                                                    std::string_view version, std::span<const std::uint8_t> bytes) {
  // The updater admits only dot-separated numbers; a name part must never be a path.
  if (version.empty() || version.find_first_not_of("0123456789.") != std::string_view::npos) {
    return std::unexpected(fmt::format("not a release version: {}", version));
  }
  const fs::path folder = program.parent_path();
  const std::string name = program.filename().string();
  const fs::path fresh = folder / fmt::format("{}-{}", name, version);
  auto roots = guard::writable_root(folder);
  if (!roots) return std::unexpected(roots.error().text);
  if (auto written = guard::write_atomic(*roots, fresh, bytes); !written) {
    if (written.error().kind != ErrorKind::already_exists || !holds_bytes(fresh, bytes)) {
      return std::unexpected(written.error().text);
    }
  }
  if (auto ok = make_executable(fresh); !ok) return std::unexpected(ok.error());
  if (sys::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, program.c_str(), RENAME_EXCHANGE) != 0) {
    // The folder's file system cannot trade names: the restart runs the new release by its
    // own name, and the program's name still starts the previous one.
    diagnostics::log("INFO", fmt::format("update: {} stays beside the program ({})", fresh.filename().string(),
                                         std::strerror(errno)));
    return fresh;
  }
  // The previous release now sits under the new one's name; give it its own.
  const fs::path previous = folder / fmt::format("{}-{}", name, current_version);
  if (auto moved = guard::rename_no_replace(fresh, previous); !moved) {
    diagnostics::log("INFO", fmt::format("update: the previous release stays as {}: {}", fresh.filename().string(),
                                         moved.error().text));
  }
  return program;
}

}  // namespace lu::app
