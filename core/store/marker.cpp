/*
 * Writes and reads the JSON labels that mark folders. ensure_marker and protect_root share one
 * course: look for an existing entry, create the parent folder through the guard, then write. The
 * early look spares the work when a marker stands; the answer of write_atomic settles the case
 * where another writer came in between. Protected sources are found by a digest of their path
 * text, so lookup and registration must derive that text in the same way.
 */
#include "core/store/marker.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/platform/fs_calls.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/hashio.hpp"

namespace lu::marker {

namespace fs = std::filesystem;

namespace {

// lstat does not follow links, so a dangling link counts as present. Any lstat failure reads as
// absent and leaves the decision to the write.
bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return platform::sys::lstat(p.c_str(), &st) == 0;
}

// The path text a source is registered under: canonical when it resolves.
std::string source_text(const fs::path& source) {
  // Resolving links and ".." gives two spellings of one existing folder the same text, hence the
  // same marker file.
  std::error_code ec;
  fs::path canon = fs::canonical(source, ec);
  return path_text(ec ? source : canon);
}

// Writes a marker's JSON; a marker that appeared meanwhile answers false.
Result<bool> write_marker(const guard::WritableRoots& roots, const fs::path& path, const Marker& m) {
  auto text = marker_json(m);
  if (!text) return fail(text.error());
  auto written = guard::write_atomic(roots, path, *text);
  if (written) return true;
  if (written.error().kind == ErrorKind::already_exists) return false;
  return fail(written.error());
}

std::string required_string(const nlohmann::json& j, const char* key) {
  // A missing key or a value of another type throws a JSON exception, which parse_marker turns
  // into invalid data.
  return j.at(key).get<std::string>();
}

}  // namespace

std::string_view role_text(MarkerRole role) {
  switch (role) {
    case MarkerRole::library: return "library";
    case MarkerRole::recovery: return "recovery";
    case MarkerRole::backup: return "backup";
    case MarkerRole::source: return "source";
  }
  // Reached only by a value outside the enumerators.
  return "library";
}

Marker build_marker(MarkerRole role, std::optional<std::string> path) {
  Marker m;
  m.role = std::string(role_text(role));
  m.created = diagnostics::utc_timestamp();
  m.path = std::move(path);
  return m;
}

Result<std::string> marker_json(const Marker& m) {
  // dump throws on strings that are not valid UTF-8, which a path may hold; the catch turns that
  // into an error.
  try {
    nlohmann::ordered_json j;
    j["app"] = m.app;
    j["version"] = m.version;
    j["role"] = m.role;
    j["created"] = m.created;
    if (m.path) j["path"] = *m.path;
    j["protocol"] = m.protocol;
    j["rule"] = m.rule;
    return j.dump(2);
  } catch (const std::exception& e) {
    return fail(Error::other(e.what()));
  }
}

Result<Marker> parse_marker(std::string_view json) {
  try {
    auto j = nlohmann::json::parse(json);
    if (!j.is_object()) throw nlohmann::json::type_error::create(302, "a marker must be a JSON object", &j);
    Marker m;
    m.app = required_string(j, "app");
    m.version = required_string(j, "version");
    m.role = required_string(j, "role");
    m.created = required_string(j, "created");
    m.rule = required_string(j, "rule");
    const auto& protocol = j.at("protocol");
    // The range is tested on 64 bits before narrowing: 4294967297 would otherwise become 1.
    // Negative numbers and fractions fail the first test.
    if (!protocol.is_number_unsigned() || protocol.get<std::uint64_t>() > UINT32_MAX)
      throw nlohmann::json::type_error::create(302, "protocol must be an unsigned 32-bit integer", &protocol);
    m.protocol = protocol.get<std::uint32_t>();
    if (auto it = j.find("path"); it != j.end() && !it->is_null()) m.path = it->get<std::string>();
    return m;
  } catch (const nlohmann::json::exception& e) {
    return fail(Error::invalid_data(e.what()));
  }
}

Result<bool> ensure_marker(const guard::WritableRoots& roots, const fs::path& folder, MarkerRole role) {
  fs::path path = folder / kMarkerName;
  if (exists_nofollow(path)) return false;
  if (auto made = guard::create_dir_all(roots, folder); !made) return fail(made.error());
  return write_marker(roots, path, build_marker(role, std::nullopt));
}

fs::path protected_root_file(const fs::path& data_folder, const fs::path& source) {
  std::string text = source_text(source);
  std::string digest = hashio::blake3_hex(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return data_folder / kProtectedRoots / (digest.substr(0, 16) + ".json");
}

Result<bool> protect_root(const guard::WritableRoots& data_roots, const fs::path& data_folder, const fs::path& source) {
  fs::path path = protected_root_file(data_folder, source);
  if (exists_nofollow(path)) return false;
  if (auto made = guard::create_dir_all(data_roots, data_folder / kProtectedRoots); !made) return fail(made.error());
  // The path is stored in the marker because the digest in the file name cannot be turned back
  // into it.
  return write_marker(data_roots, path, build_marker(MarkerRole::source, source_text(source)));
}

}  // namespace lu::marker
