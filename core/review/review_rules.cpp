/*
 * Checks review decisions against their groups and carries out the four writes that save, clear,
 * bulk-apply and undo them. Each write hands a callback to write_keeping_scores, which notes the
 * job's revision, runs the callback through write_decisions and then lets the kept scores follow
 * the new revision. Answers have two layers: the outer Result carries a database failure, the
 * value inside carries a refusal in words, so the outer one has to be tested first.
 */
#include "core/review/review_rules.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/review/review_db.hpp"
#include "core/review/review_scores.hpp"
#include "core/store/db.hpp"

namespace lu::review {

std::expected<analysis::AnalysisClass, std::string> parse_review_class(std::string_view text) {
  auto cls = analysis::class_from_str(text::trim_white_space(text));
  if (!cls) return std::unexpected("Unknown class: " + lossy_utf8(text));
  if (analysis::is_auto(*cls)) return std::unexpected(std::string("Proven copies are not reviewed."));
  return *cls;
}

namespace {

Refusal not_member(std::int64_t file, std::int64_t group) {
  return fmt::format("file {} is not in group {}", file, group);
}

// A write of decisions that leaves the kept scores valid: it changes decisions only.
Result<Refusal> write_keeping_scores(sqlite::Connection& conn, std::int64_t job_id, const DecisionWrite& write) {
  // Read before the write, because kept scores are matched by the revision they were made at.
  // Taken afterwards, the old number would be lost and the next page would have to score the class
  // again.
  auto before = db::job_revision(conn, job_id);
  if (!before) return fail(before.error());
  // The answer is not tested before the scores follow the revision, so a refused or failed write
  // takes the same path as a stored one.
  auto answer = write_decisions(conn, job_id, write);
  keep_scores_across_decision_write(conn, job_id, *before);
  return answer;
}

}  // namespace

Result<Refusal> check_decision(sqlite::Connection& conn, std::int64_t job_id, const Decision& d) {
  auto word = group_class_word(conn, job_id, d.group_id);
  if (!word) return fail(word.error());
  if (!*word) return Refusal(fmt::format("no group {}", d.group_id));
  auto cls = analysis::class_from_str(**word);
  if (!cls) return Refusal("unknown class " + lossy_utf8(**word));
  auto members = group_member_ids(conn, d.group_id);
  if (!members) return fail(members.error());
  if (analysis::is_auto(*cls)) return Refusal("proven copies are not reviewed");
  if (d.keeper_file_id && !members->contains(*d.keeper_file_id)) return not_member(*d.keeper_file_id, d.group_id);
  // Saved ids do not stand in for a keeper: a burst group with no keeper and saved ids 4 and 5 is
  // refused here.
  if (!d.keeper_file_id && *cls != analysis::AnalysisClass::screenshot) return Refusal("a keeper is required");
  for (std::int64_t id : d.saved_file_ids) {
    if (!members->contains(id)) return not_member(id, d.group_id);
  }
  return Refusal();
}

void normalise_saved_ids(Decision& decision) {
  auto& saved = decision.saved_file_ids;
  // std::unique drops only neighbouring repeats, so the sort must come first. With keeper 5, the
  // ids 9, 5, 3, 9 become 3, 5, 9, 9, then 3, 5, 9, and finally 3, 9.
  std::sort(saved.begin(), saved.end());
  saved.erase(std::unique(saved.begin(), saved.end()), saved.end());
  drop_keeper_id(decision);
}

Result<Refusal> save_decision(sqlite::Connection& conn, std::int64_t job_id, Decision decision) {
  return write_keeping_scores(conn, job_id, [&](sqlite::Connection& c) -> Result<Refusal> {
    auto refused = check_decision(c, job_id, decision);
    // Leaves on a database failure or on a refusal. The check runs inside the write's own
    // transaction, so the group it looked at is the group the decision is stored for.
    if (!refused || *refused) return refused;
    // Comes after the check so that a refusal names the first bad id as it was given: with
    // strangers 9 and 2 sent in that order, the answer names 9.
    normalise_saved_ids(decision);
    if (auto stored = store_decision(c, job_id, decision); !stored) return fail(stored.error());
    return Refusal();
  });
}

Result<Refusal> clear_decision(sqlite::Connection& conn, std::int64_t job_id, std::int64_t group_id) {
  return write_keeping_scores(conn, job_id, [&](sqlite::Connection& c) -> Result<Refusal> {
    if (auto done = delete_decision(c, job_id, group_id); !done) return fail(done.error());
    return Refusal();
  });
}

Result<Applied> apply_class_rule(sqlite::Connection& conn, std::int64_t job_id, analysis::AnalysisClass cls) {
  std::int64_t added = 0;
  auto refused = write_keeping_scores(conn, job_id, [&](sqlite::Connection& c) -> Result<Refusal> {
    // Taken in the same transaction as the decisions stored under it, so two applications cannot
    // end up sharing a run number.
    auto run = next_rule_run(c, job_id);
    if (!run) return fail(run.error());
    auto n = apply_to_all(c, job_id, analysis::class_word(cls), now_secs(), *run);
    if (!n) return fail(n.error());
    // The callback can answer only a refusal, so the count leaves through the captured variable.
    added = *n;
    return Refusal();
  });
  if (!refused) return fail(refused.error());
  // A refusal is a valid answer, so it fills the error side of the inner expected; fail would
  // report it as a database failure.
  if (*refused) return Applied(std::unexpect, std::move(**refused));
  return Applied(added);
}

Result<Reopened> undo_class_rule(sqlite::Connection& conn, std::int64_t job_id, analysis::AnalysisClass cls) {
  std::vector<std::int64_t> groups;
  auto refused = write_keeping_scores(conn, job_id, [&](sqlite::Connection& c) -> Result<Refusal> {
    auto undone = undo_last_rule_run(c, job_id, analysis::class_word(cls));
    if (!undone) return fail(undone.error());
    groups = std::move(*undone);
    return Refusal();
  });
  if (!refused) return fail(refused.error());
  if (*refused) return Reopened(std::unexpect, std::move(**refused));
  return Reopened(std::move(groups));
}

}  // namespace lu::review
