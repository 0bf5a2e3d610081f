// Review decisions carried over a new analysis of the same job. A person's decision is
// about a group of files; when the next analysis (say, after "Scan again") finds a group
// of exactly the same files, unchanged, the decision still says what the person meant, so
// the save writes it again for the new group instead of dropping it. A file is the same
// when both its content key and its location are: file row ids are not, since a rescan
// writes the files anew. Everything runs inside the save's transaction, so a save that
// fails carries nothing and leaves the previous decisions where they were.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"

namespace lu::analysis {

// What makes a group member the same file across analyses: its content key and its
// location. Empty when the content key is unknown: such a file is never taken as the same.
std::string member_identity(std::string_view blake3, std::string_view display);

// One stored decision, with its files named by identity instead of row id.
struct KeptDecision {
  std::string cls;
  std::optional<std::string> keeper;
  std::vector<std::string> saved;
  std::string source;
  std::int64_t decided_at = 0;
};

// The job's decisions as they were before the save, keyed by their group's member
// identities (sorted). A decision whose group has a member without identity, or whose
// stored ids do not read, is counted but cannot be carried.
struct DecisionCarry {
  std::map<std::vector<std::string>, KeptDecision> by_members;
  std::uint64_t before = 0;   // decisions the job had
  std::uint64_t carried = 0;  // decisions written again for a new group
};

// Reads the job's decisions with their groups' members; call before the old rows go.
Result<DecisionCarry> read_decisions(sqlite::Connection& conn, std::int64_t job_id);

// For one new group: when a stored decision's group had exactly these members (identity,
// new file id) and the same class, and its keeper is still among them, stores it for the
// new group, with its saved files translated to the new ids, its source and time.
Status carry_decision(sqlite::Connection& conn, std::int64_t job_id, DecisionCarry& carry, std::int64_t group_id,
                      std::string_view cls, std::vector<std::pair<std::string, std::int64_t>> members);

}  // namespace lu::analysis
