// What the review commands read and remove beside the stored decisions: the class and
// members of the analysis group a decision is about, the removal of a decision, and the
// merge plan rows of a keeper with the location of each row's file. Assumes an open,
// migrated connection held by one thread; every value is a bound parameter.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/base/sqlite.hpp"
#include "core/store/db_file_location.hpp"

namespace lu::review {

// The stored class word of the job's analysis group; none when the job has no such group.
Result<std::optional<std::string>> group_class_word(sqlite::Connection& conn, std::int64_t job_id, std::int64_t group_id);

// The file ids of the group's members.
Result<std::set<std::int64_t>> group_member_ids(sqlite::Connection& conn, std::int64_t group_id);

// Removes the job's decision of the group; a group without one is no error.
Status delete_decision(sqlite::Connection& conn, std::int64_t job_id, std::int64_t group_id);

// One merge plan row of a keeper: the field, its stored value text (not checked to be
// JSON), the file it comes from with that file's location, and the source word.
struct MergePlanRow {
  std::string field;
  std::string value;
  std::int64_t source_file_id = 0;
  std::string source;
  db::FileLocation location;
};

// The job's merge plan rows of the keeper, in the order they were written (row id).
Result<std::vector<MergePlanRow>> merge_plan_rows(sqlite::Connection& conn, std::int64_t job_id, std::int64_t keeper_file_id);

// True when the file is the keeper of one of the job's automatic groups.
Result<bool> keeps_auto_group(sqlite::Connection& conn, std::int64_t job_id, std::int64_t keeper_file_id);

// What accepting the analysis's choices for the undecided groups of a class would do.
struct ClassRule {
  std::int64_t undecided_groups = 0;
  std::int64_t extras = 0;
  std::int64_t extras_bytes = 0;
  std::map<std::string, std::int64_t> extras_by_source;   // source kind -> files set aside
  std::map<std::string, std::int64_t> keepers_by_source;  // source kind -> keepers
  std::map<std::string, std::int64_t> keeper_reasons;     // keeper reason -> groups
};

// The summary of the undecided (not automatic, no decision) groups of the class word.
Result<ClassRule> class_rule(sqlite::Connection& conn, std::int64_t job_id, std::string_view class_word);

// Stores a decision that accepts the analysis's keeper and saves nothing for every
// undecided group of the class word, with the source "apply_all", the time `now` and the
// rule run `run`; answers how many it stored.
Result<std::int64_t> apply_to_all(sqlite::Connection& conn, std::int64_t job_id, std::string_view class_word,
                                  std::int64_t now, std::int64_t run);

// The number the next rule run of the job takes: one above every run stored so far.
Result<std::int64_t> next_rule_run(sqlite::Connection& conn, std::int64_t job_id);

// The groups of the latest rule run of the class word that still has decisions, and
// removes those decisions; none when no rule of the class has any left. A person's later
// change of such a group keeps its run (the decision's upsert leaves rule_run alone), so
// the group is reopened too.
Result<std::vector<std::int64_t>> undo_last_rule_run(sqlite::Connection& conn, std::int64_t job_id,
                                                     std::string_view class_word);

}  // namespace lu::review
