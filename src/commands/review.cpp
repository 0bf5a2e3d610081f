#include "src/commands/review.hpp"

#include <map>

#include "core/review/review_db.hpp"
#include "core/review/review_merge_plan.hpp"
#include "core/review/review_rules.hpp"

namespace lu::app::commands {

review::Decision decision_of(const CheckedArgs& fields) {
  review::Decision d;
  d.group_id = fields.get<std::int64_t>("group_id");
  d.keeper_file_id = fields.get_optional<std::int64_t>("keeper_file_id");
  d.saved_file_ids = fields.get_optional<std::vector<std::int64_t>>("saved_file_ids").value_or(std::vector<std::int64_t>{});
  return d;
}

namespace {

// The answer of a decision write: null, or the refusal or error text (logged).
CommandResult null_unless_refused(const Result<review::Refusal>& refused) {
  if (!refused) return std::unexpected(error_text(refused.error()));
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

namespace {

// An object of counts, its keys in ascending byte order (std::map's order).
Json counts_object(const std::map<std::string, std::int64_t>& counts) {
  Json out = Json::object();
  for (const auto& [key, n] : counts) out[lossy_utf8(key)] = n;
  return out;
}

}  // namespace

CommandResult class_rule(Call& call) {
  auto cls = review::parse_review_class(call.args.get<std::string>("class"));
  if (!cls) return std::unexpected(cls.error());
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto rule = review::class_rule(**conn, call.state.job_id, analysis::class_word(*cls));
  if (!rule) return std::unexpected(error_text(rule.error()));
  Json out = Json::object();
  out["class"] = analysis::class_word(*cls);
  out["undecided_groups"] = rule->undecided_groups;
  out["extras"] = rule->extras;
  out["extras_bytes"] = rule->extras_bytes;
  out["extras_by_source"] = counts_object(rule->extras_by_source);
  out["keepers_by_source"] = counts_object(rule->keepers_by_source);
  out["keeper_reasons"] = counts_object(rule->keeper_reasons);
  return out;
}

CommandResult apply_to_all(Call& call) {
  auto cls = review::parse_review_class(call.args.get<std::string>("class"));
  if (!cls) return std::unexpected(cls.error());
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto added = review::apply_class_rule(**conn, call.state.job_id, *cls);
  if (!added) return std::unexpected(error_text(added.error()));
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

namespace {

Json choice_json(const review::MergeChoice& c) {
  return Json{{"value", c.value},
              {"source_file_id", c.source_file_id},
              {"source_path", c.source_path},
              {"source", lossy_utf8(c.source)}};
}

Json choice_json(const std::optional<review::MergeChoice>& c) { return c ? choice_json(*c) : Json(nullptr); }

Json choices_json(const std::vector<review::MergeChoice>& choices) {
  Json out = Json::array();
  for (const auto& c : choices) out.push_back(choice_json(c));
  return out;
}

}  // namespace

CommandResult merge_plan(Call& call) {
  std::int64_t keeper = call.args.get<std::int64_t>("keeperFileId");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto plan = review::merge_plan(**conn, call.state.job_id, keeper);
  if (!plan) return std::unexpected(error_text(plan.error()));
  if (!*plan) return Json(nullptr);
  const review::MergePlan& p = **plan;
  return Json{{"keeper_file_id", p.keeper_file_id}, {"keeper_path", p.keeper_path},
              {"date", choice_json(p.date)},        {"gps", choice_json(p.gps)},
              {"caption", choice_json(p.caption)},  {"title", choice_json(p.title)},
              {"albums", choices_json(p.albums)},   {"keywords", choices_json(p.keywords)}};
}

}  // namespace lu::app::commands
