// Where the library may go and where a kept file lands in it by its date. The target
// check answers the folder in resolved form (every symbolic link of its existing part
// resolved, the missing names appended) or one refusal code the page knows; it never
// creates anything. The default destination is a pure text function.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::apply {

// The refusal codes, answered bare.
inline constexpr std::string_view kNotAbsolute = "not_absolute";
inline constexpr std::string_view kNotWritable = "not_writable";
inline constexpr std::string_view kInsideSource = "inside_source";
inline constexpr std::string_view kContainsSource = "contains_source";
inline constexpr std::string_view kNotAFolder = "not_a_folder";

// A passed check: the resolved folder.
struct TargetOk {
  std::filesystem::path folder;
};
// A refused check: one of the codes above.
struct TargetRefused {
  std::string code;
};
using TargetCheck = std::variant<TargetOk, TargetRefused>;

// Refusals in this order: not absolute or holding "..", unresolvable or the root itself
// (not_writable), inside or around a source of the job (whole components, byte for
// byte), an existing non-folder, an ancestor that is no writable folder. The only error
// is the database's, reading the sources.
Result<TargetCheck> check_target(sqlite::Connection& conn, std::int64_t job_id, std::string_view path);

// The resolved path and its deepest existing ancestor (canonical). Errors: not-found
// "no existing ancestor", or the error of making the ancestor canonical.
Result<std::pair<std::filesystem::path, std::filesystem::path>> resolve_target(const std::filesystem::path& path);

// The system's write-access test; false for a path holding a NUL byte.
bool is_writable(const std::filesystem::path& path);

// Whether `inner` is `outer` or lies below it, on whole components, byte for byte.
bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// One kept file as the default destination needs it.
struct DestInput {
  std::string_view source_label;  // "source" when the source has no label
  std::string_view rel_path;
  std::string_view zip_entry;  // empty for a plain file
  std::optional<std::string_view> date;  // "YYYY-MM-DD HH:MM:SS"
};

// "YYYY/YYYY-MM/<safe name>" for a dated file, else "_NoDate/" and the mirrored source path.
std::string default_dest(const DestInput& file);

}  // namespace lu::apply
