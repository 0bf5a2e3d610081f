// Library paths: where a source file lands when it keeps its source layout inside the new
// library, how a file location is shown to people, and the numbered name tried when a
// library path is taken. Pure text functions; they never touch the disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lu::library {

// The relative library path ("/"-separated) of a source file that keeps its layout: the
// safe name of the source `label`, then every piece of `rel_path` and of the zip member
// name (when one is given and not empty), each made safe by safe_name::sanitize; empty
// and "." pieces are dropped, so ".." becomes "_" and nothing escapes the label's folder.
// With a member name, a `rel_path` longer than 4 bytes ending in ".zip" (any case) loses
// that suffix: the zip becomes a folder named after it. A backslash is not a separator.
// Safe names are text (invalid UTF-8 reads as U+FFFD), so names that differ only in such
// bytes give the same path: the caller must try numbered_name when a path is taken.
std::string mirror_path(std::string_view label, std::string_view rel_path,
                        std::optional<std::string_view> zip_entry);

// Display text of a file location: `rel_path` (raw bytes, invalid UTF-8 shown as U+FFFD),
// followed by "!" and the member name when a non-empty zip member name is given.
std::string entry_label(std::string_view rel_path, std::optional<std::string_view> zip_entry);

// The name to try when `path` is taken: "IMG_1.JPG" with 2 gives "IMG_1 (2).JPG",
// "a.tar.gz" with 3 gives "a.tar (3).gz", ".hidden" with 2 gives ".hidden (2)". Only the
// last component changes; the extension keeps its letter case.
std::string numbered_name(std::string_view path, std::uint32_t n);

}  // namespace lu::library
