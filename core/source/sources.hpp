// What a source is and how its files are named: the kind of a path the user adds (Takeout
// zip or folder, Amazon or iCloud export, whole disk, plain folder), a short unique label
// per source that is safe as a folder name, and the path of a stored relative path.
// Reads folder listings and statuses only; never opens or writes a file of a source.
// Classification and walking live in classify.hpp and walk.hpp (same namespace).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/source/sources_classify.hpp"
#include "core/store/db.hpp"
#include "core/base/error.hpp"
#include "core/source/sources_walk.hpp"

namespace lu::sources {

// Guesses the kind of a source path when the user did not name it; the first test that
// holds decides: a regular file whose path ends in ".zip" (any case), or a folder holding
// a "takeout-*.zip", is takeout_zip; a folder holding "Takeout", or named "takeout" (any
// ASCII case), is takeout_folder; Amazon words, then iCloud words, in the path or the
// folder's entry names; the file-system root, the empty path and any mount point other
// than "/" are disk; everything else is folder. Never fails: unreadable paths fall
// through to the later tests.
db::SourceKind detect_kind(const std::filesystem::path& path);

// Every component of `path`, lossy UTF-8, lower case, "_" and "-" made blanks. The root
// gives "/", a "." component "." and ".." "..".
std::vector<std::string> path_words(const std::filesystem::path& path);
// The same transformation of the names of the folder's entries; empty when the folder
// cannot be listed.
std::vector<std::string> entry_words(const std::filesystem::path& folder);

// A label per source of the job, by source id: the safe name of the source's folder (the
// folder that holds a zip source), "source" when the folder has no ordinary name, made
// unique without regard to letter case by " (2)", " (3)", ... in id order. Sources in the
// same folder share one label. Answers the database error of listing the sources.
Result<std::map<std::int64_t, std::string>> source_labels(db::Connection& conn, std::int64_t job_id);
// The same with the folder of each source given by the caller (for callers that must not
// look at each source on disk themselves).
using SourceFolderOf = std::function<std::string(const db::SourceRow&)>;
Result<std::map<std::int64_t, std::string>> source_labels(db::Connection& conn, std::int64_t job_id,
                                                          const SourceFolderOf& folder_of);

// The path of a stored relative path below `root`: the root's bytes as given, then every
// part of `rel` ("/"-separated, raw bytes kept, UTF-8 or not) except empty and "." parts,
// each after one "/". ".." parts are kept; the answer is not normalised further.
std::filesystem::path join_rel_path(const std::filesystem::path& root, std::string_view rel);

}  // namespace lu::sources
