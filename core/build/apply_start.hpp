// The first start of a build: the run row and the set-aside rows that freeze the
// review's decisions for the life of the build, written together.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::apply {

// In one BEGIN IMMEDIATE transaction: insert the run ("running", "copy", now), read the
// review's set-aside assets, write one apply_set_aside row per member, commit. The write
// lock is taken before the decisions are read and the run row exists before they are,
// so a decision saved meanwhile either lands first (and is frozen with the others) or
// finds the run and is refused; none is answered as saved and then ignored. Any failure
// rolls everything back: no run, no set-aside rows.
Status create_run(sqlite::Connection& conn, std::int64_t job_id, std::string_view library);

// create_run, when `ready` (asked under the write lock, before anything is written)
// answers true; false leaves everything as it was and is answered. The job asks whether
// the dates it rebuilt just before are still current: the run row freezes them, and a
// date decision stored in between would find them frozen and never be applied.
Result<bool> create_run_if(sqlite::Connection& conn, std::int64_t job_id, std::string_view library,
                           const std::function<Result<bool>()>& ready);

}  // namespace lu::apply
