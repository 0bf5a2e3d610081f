/*
 * Checks a folder proposed for the library and computes the default place of a kept file in it.
 * check_target tests the text first, then resolves links with resolve_target, and compares the
 * result with each source of the job before it looks at file types and write access. Both sides of
 * that comparison are resolved where possible, so a link cannot hide that two folders overlap.
 * default_dest works on text alone and shares no state with the check.
 */
#include "core/build/apply_target.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/platform/fs_calls.hpp"
#include "core/store/db.hpp"
#include "core/store/library.hpp"
#include "core/store/safe_name.hpp"

namespace lu::apply {
namespace fs = std::filesystem;

namespace {

// Components of an absolute path with repeated separators and "." dropped.
std::vector<std::string> components(std::string_view path) {
  // "/a//./b/" gives a and b, and "/" gives an empty list. ".." stays in as a component, so
  // callers must deal with it themselves.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty() && part != ".") out.emplace_back(part);
    i = j + 1;
  }
  return out;
}

// lstat looks at the link itself, so a dangling link counts as existing.
bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return platform::sys::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// Comparing components keeps "/data/ab" out of "/data/a", which a plain text prefix would let in.
// Equal paths count as within, and an outer "/" has no components and so contains everything.
bool path_within(const fs::path& inner, const fs::path& outer) {
  auto in = components(inner.native());
  auto out = components(outer.native());
  if (out.size() > in.size()) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (in[i] != out[i]) return false;
  }
  return true;
}

// Climbs until something exists, noting the missing names deepest first. For "/mnt/new/lib" with
// only "/mnt" present it notes lib, then new, and appends them in reverse to the canonical "/mnt".
// The climb fails at a name that could not be appended again or when no parent is left.
Result<std::pair<fs::path, fs::path>> resolve_target(const fs::path& path) {
  fs::path current = path;
  std::vector<fs::path> missing;
  while (!exists_nofollow(current)) {
    fs::path name = current.filename();
    if (name.empty() || name == "." || name == ".." || !current.has_parent_path() ||
        current.parent_path() == current) {
      return fail(Error{ErrorKind::not_found, "no existing ancestor"});
    }
    missing.push_back(name);
    current = current.parent_path();
  }
  std::error_code ec;
  // A dangling link ends the climb above but fails here, so it is never taken for a missing folder
  // that could be created.
  fs::path canonical = fs::canonical(current, ec);
  if (ec) return fail(Error::from_errno(ec.value()));
  fs::path resolved = canonical;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  return std::pair{resolved, canonical};
}

bool is_writable(const fs::path& path) {
  // c_str() ends at the first NUL, so access would test a shorter path than the one given.
  if (path.native().find('\0') != std::string::npos) return false;
  return platform::sys::access(path.c_str(), W_OK) == 0;
}

Result<TargetCheck> check_target(sqlite::Connection& conn, std::int64_t job_id, std::string_view path) {
  auto refuse = [](std::string_view code) -> Result<TargetCheck> { return TargetCheck{TargetRefused{std::string(code)}}; };
  if (path.empty() || path.front() != '/') return refuse(kNotAbsolute);
  // ".." is refused before anything is resolved, since path_within compares names and does not
  // interpret it.
  for (const std::string& part : components(path)) {
    if (part == "..") return refuse(kNotAbsolute);
  }
  auto resolved = resolve_target(fs::path(std::string(path)));
  if (!resolved) return refuse(kNotWritable);
  const auto& [target, ancestor] = *resolved;
  if (components(target.native()).empty()) return refuse(kNotWritable);

  auto sources = db::list_sources(conn, job_id);
  if (!sources) return fail(std::move(sources.error()));
  for (const db::SourceRow& s : *sources) {
    std::error_code ec;
    fs::path folder = fs::canonical(fs::path(s.path), ec);
    // A source that cannot be resolved, such as an unplugged disk, is still compared by its
    // recorded path.
    if (ec) folder = fs::path(s.path);
    if (path_within(target, folder)) return refuse(kInsideSource);
    if (path_within(folder, target)) return refuse(kContainsSource);
  }
  struct stat st {};
  // A target that does not exist yet makes stat fail and passes here; the ancestor test below then
  // decides whether it could be created.
  if (platform::sys::stat(target.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return refuse(kNotAFolder);
  if (platform::sys::stat(ancestor.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !is_writable(ancestor)) {
    return refuse(kNotWritable);
  }
  return TargetCheck{TargetOk{target}};
}

namespace {

// True for empty text as well; default_dest passes slices of fixed length.
bool digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Expects digits alone, and few enough for an int; default_dest passes at most four.
int number(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::string_view last_piece(std::string_view path) {
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// A file dated "2021-07-04 10:00:00" with the path "trip/b.jpg" lands in "2021/2021-07/b.jpg". An
// entry of an archive is named after the entry, not after the archive.
std::string default_dest(const DestInput& file) {
  std::string name = safe_name::sanitize(last_piece(file.zip_entry.empty() ? file.rel_path : file.zip_entry));
  bool dated = false;
  // Seven characters cover "YYYY-MM", so d[4] and both slices stay in range.
  if (file.date && file.date->size() >= 7) {
    std::string_view d = *file.date;
    std::string_view year = d.substr(0, 4);
    std::string_view month = d.substr(5, 2);
    // digits() must stand before number(), which would make nonsense of other characters. A month
    // of 13 or a name sanitized to "_" sends the file to the undated branch.
    dated = d[4] == '-' && digits(year) && digits(month) && number(year) >= 1800 && number(year) <= 2200 &&
            number(month) >= 1 && number(month) <= 12 && !name.empty() && name != "_";
  }
  if (dated) {
    std::string_view d = *file.date;
    return std::string(d.substr(0, 4)) + "/" + std::string(d.substr(0, 4)) + "-" + std::string(d.substr(5, 2)) +
           "/" + name;
  }
  std::optional<std::string_view> entry;
  if (!file.zip_entry.empty()) entry = file.zip_entry;
  return "_NoDate/" + library::mirror_path(file.source_label, file.rel_path, entry);
}

}  // namespace lu::apply
