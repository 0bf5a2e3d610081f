/*
 * Carries the page's review choices to the engine and turns what comes back into JSON. Arguments
 * are read, and a class word parsed, before the shared connection is locked, so a bad class is
 * refused without waiting for the database. The connection then stays held until the body returns,
 * which covers the writing of the answer too. Results nest: the outer level tells whether the call
 * itself failed, the inner one holds a refusal, a value or nothing, and the outer level has to be
 * tested first.
 */
#include "src/commands/review.hpp"

#include "core/review/review_db.hpp"
#include "core/review/review_merge_plan.hpp"
#include "core/review/review_rules.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/review.hpp"

namespace lu::app::commands {

review::Decision decision_of(const CheckedArgs& fields) {
  review::Decision d;
  d.group_id = fields.get<std::int64_t>("group_id");
  d.keeper_file_id = fields.get_optional<std::int64_t>("keeper_file_id");
  // An absent list becomes an empty one, while an absent keeper stays an empty optional.
  d.saved_file_ids = fields.get_optional<std::vector<std::int64_t>>("saved_file_ids").value_or(std::vector<std::int64_t>{});
  return d;
}

namespace {

// The answer of a decision write: null, or the refusal or error text (logged).
CommandResult null_unless_refused(const Result<review::Refusal>& refused) {
  if (!refused) return std::unexpected(error_text(refused.error()));
  // Set means refused here, so only an empty inner value reaches the null answer.
  if (*refused) return std::unexpected(error_text(**refused));
  return Json(nullptr);
}

}  // namespace

CommandResult save_decision(Call& call) {
  auto decision = decision_of(call.args.record("decision"));
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  return null_unless_refused(review::save_decision(**conn, call.state.job_id, std::move(decision)));
}

CommandResult clear_decision(Call& call) {
  std::int64_t group = call.args.get<std::int64_t>("groupId");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  return null_unless_refused(review::clear_decision(**conn, call.state.job_id, group));
}

CommandResult class_rule(Call& call) {
  auto cls = review::parse_review_class(call.args.get<std::string>("class"));
  if (!cls) return std::unexpected(cls.error());
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  // The word is made from the parsed class, not taken from the raw argument, so only a class the
  // parser accepted reaches the engine.
  auto rule = review::class_rule(**conn, call.state.job_id, analysis::class_word(*cls));
  if (!rule) return std::unexpected(error_text(rule.error()));
  return page_json(records::ClassRule{*cls, std::move(*rule)});
}

CommandResult apply_to_all(Call& call) {
  auto cls = review::parse_review_class(call.args.get<std::string>("class"));
  if (!cls) return std::unexpected(cls.error());
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto added = review::apply_class_rule(**conn, call.state.job_id, *cls);
  if (!added) return std::unexpected(error_text(added.error()));
  // False means refused here, the reverse of the test in null_unless_refused; the value is read
  // only after both levels have passed.
  if (!*added) return std::unexpected(error_text(added->error()));
  return Json(**added);
}

CommandResult undo_apply_to_all(Call& call) {
  auto cls = review::parse_review_class(call.args.get<std::string>("class"));
  if (!cls) return std::unexpected(cls.error());
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto reopened = review::undo_class_rule(**conn, call.state.job_id, *cls);
  if (!reopened) return std::unexpected(error_text(reopened.error()));
  if (!*reopened) return std::unexpected(error_text(reopened->error()));
  return Json(**reopened);
}

CommandResult merge_plan(Call& call) {
  std::int64_t keeper = call.args.get<std::int64_t>("keeperFileId");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto plan = review::merge_plan(**conn, call.state.job_id, keeper);
  if (!plan) return std::unexpected(error_text(plan.error()));
  // A keeper without a plan is an ordinary answer, not an error.
  if (!*plan) return Json(nullptr);
  return page_json(**plan);
}

}  // namespace lu::app::commands
