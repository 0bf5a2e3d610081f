#include "src/commands/review.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/analysis/analysis_class.hpp"
#include "core/base/text.hpp"
#include "core/review/review_db.hpp"
#include "core/store/db_file_location.hpp"
#include "core/store/library.hpp"
#include "src/commands/review_groups.hpp"
#include "core/source/sources.hpp"

namespace lu::app::commands {

review::Decision decision_of(const CheckedArgs& fields) {
  review::Decision d;
  d.group_id = fields.get<std::int64_t>("group_id");
  d.keeper_file_id = fields.get_optional<std::int64_t>("keeper_file_id");
  d.saved_file_ids = fields.get_optional<std::vector<std::int64_t>>("saved_file_ids").value_or(std::vector<std::int64_t>{});
  return d;
}

namespace {

// The refusal text, none, or the failure of a database read.
using Refusal = Result<std::optional<std::string>>;

Refusal refuse(std::string text) { return std::optional<std::string>(std::move(text)); }

std::string not_member(std::int64_t file, std::int64_t group) {
  return fmt::format("file {} is not in group {}", file, group);
}

// The checks of a decision against its group, in order (the refusal after a build start
// is checked before, in the same transaction).
Refusal check_decision(db::Connection& conn, std::int64_t job, const review::Decision& d) {
  auto word = review::group_class_word(conn, job, d.group_id);
  if (!word) return fail(word.error());
  if (!*word) return refuse(fmt::format("no group {}", d.group_id));
  auto cls = analysis::class_from_str(**word);
  if (!cls) return refuse("unknown class " + lossy_utf8(**word));
  auto member_ids = review::group_member_ids(conn, d.group_id);
  if (!member_ids) return fail(member_ids.error());
  const std::set<std::int64_t>& members = *member_ids;
  if (analysis::is_auto(*cls)) return refuse("proven copies are not reviewed");
  if (d.keeper_file_id && !members.contains(*d.keeper_file_id)) {
    return refuse(not_member(*d.keeper_file_id, d.group_id));
  }
  if (!d.keeper_file_id && *cls != analysis::AnalysisClass::screenshot) {
    return refuse("a keeper is required");
  }
  for (std::int64_t id : d.saved_file_ids) {
    if (!members.contains(id)) return refuse(not_member(id, d.group_id));
  }
  return std::optional<std::string>();
}

}  // namespace

CommandResult save_decision(Call& call) {
  auto decision = decision_of(call.args.record("decision"));
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  std::int64_t job = call.state.job_id;
  // The refusal check, the group checks and the write share one immediate transaction.
  std::int64_t before = sqlite3_total_changes64((*conn)->handle());
  auto refused = review::write_decisions(**conn, job, [&](db::Connection& c) -> Result<std::optional<std::string>> {
    if (auto checked = check_decision(c, job, decision); !checked || *checked) return checked;
    auto& saved = decision.saved_file_ids;
    std::sort(saved.begin(), saved.end());
    saved.erase(std::unique(saved.begin(), saved.end()), saved.end());
    review::drop_keeper_id(decision);
    if (auto stored = review::store_decision(c, job, decision); !stored) return fail(stored.error());
    return std::optional<std::string>();
  });
  keep_scores_across_decision_write(**conn, before);
  if (!refused) return std::unexpected(error_text(refused.error()));
  if (*refused) return std::unexpected(error_text(**refused));
  return Json(nullptr);
}

CommandResult clear_decision(Call& call) {
  std::int64_t group = call.args.get<std::int64_t>("groupId");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  std::int64_t job = call.state.job_id;
  std::int64_t before = sqlite3_total_changes64((*conn)->handle());
  auto refused = review::write_decisions(**conn, job, [&](db::Connection& c) -> Result<std::optional<std::string>> {
    if (auto done = review::delete_decision(c, job, group); !done) return fail(done.error());
    return std::optional<std::string>();
  });
  keep_scores_across_decision_write(**conn, before);
  if (!refused) return std::unexpected(error_text(refused.error()));
  if (*refused) return std::unexpected(error_text(**refused));
  return Json(nullptr);
}

std::expected<analysis::AnalysisClass, std::string> parse_review_class(std::string_view text) {
  auto cls = analysis::class_from_str(text::trim_white_space(text));
  if (!cls) return std::unexpected("Unknown class: " + lossy_utf8(text));
  if (analysis::is_auto(*cls)) return std::unexpected(std::string("Proven copies are not reviewed."));
  return *cls;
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
  auto cls = parse_review_class(call.args.get<std::string>("class"));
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
  auto cls = parse_review_class(call.args.get<std::string>("class"));
  if (!cls) return std::unexpected(cls.error());
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  std::int64_t added = 0;
  std::int64_t before = sqlite3_total_changes64((*conn)->handle());
  auto refused = review::write_decisions(
      **conn, call.state.job_id, [&](db::Connection& c) -> Result<std::optional<std::string>> {
        auto n = review::apply_to_all(c, call.state.job_id, analysis::class_word(*cls), review::now_secs());
        if (!n) return fail(n.error());
        added = *n;
        return std::optional<std::string>();
      });
  keep_scores_across_decision_write(**conn, before);
  if (!refused) return std::unexpected(error_text(refused.error()));
  if (*refused) return std::unexpected(error_text(**refused));
  return Json(added);
}

namespace {

// "<source root>/<rel_path>" with "!<member>" for a file inside a zip.
std::string location(const db::FileLocation& at) {
  std::string joined = sources::join_rel_path(at.source_path, at.rel_path).native();
  return library::entry_label(joined,
                              at.zip_entry.empty() ? std::nullopt : std::optional<std::string_view>(at.zip_entry));
}

struct PlanRows {
  Json date = nullptr, gps = nullptr, caption = nullptr, title = nullptr;
  Json albums = Json::array(), keywords = Json::array();
  bool any = false;
};

// The rows filed by their field; a later row of a single-valued field replaces an
// earlier one, rows of unknown fields are left out.
PlanRows file_plan_rows(const std::vector<review::MergePlanRow>& rows) {
  PlanRows plan;
  for (const auto& row : rows) {
    plan.any = true;
    Json value = Json::parse(row.value, nullptr, false);
    if (value.is_discarded()) value = nullptr;
    Json choice{{"value", std::move(value)},
                {"source_file_id", row.source_file_id},
                {"source_path", location(row.location)},
                {"source", lossy_utf8(row.source)}};
    const std::string& field = row.field;
    if (field == "date") plan.date = std::move(choice);
    else if (field == "gps") plan.gps = std::move(choice);
    else if (field == "caption") plan.caption = std::move(choice);
    else if (field == "title") plan.title = std::move(choice);
    else if (field == "album") plan.albums.push_back(std::move(choice));
    else if (field == "keyword") plan.keywords.push_back(std::move(choice));
  }
  return plan;
}

}  // namespace

CommandResult merge_plan(Call& call) {
  std::int64_t keeper = call.args.get<std::int64_t>("keeperFileId");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto rows = review::merge_plan_rows(**conn, call.state.job_id, keeper);
  if (!rows) return std::unexpected(error_text(rows.error()));
  PlanRows plan = file_plan_rows(*rows);
  auto in_auto = review::keeps_auto_group(**conn, call.state.job_id, keeper);
  if (!in_auto) return std::unexpected(error_text(in_auto.error()));
  if (!plan.any && !*in_auto) return Json(nullptr);
  auto file = db::file_location(**conn, keeper);
  if (!file) return std::unexpected(error_text(file.error()));
  if (!*file) return std::unexpected(error_text(fmt::format("no file {}", keeper)));
  std::string keeper_path = location(**file);
  return Json{{"keeper_file_id", keeper}, {"keeper_path", keeper_path}, {"date", plan.date}, {"gps", plan.gps},
              {"caption", plan.caption},   {"title", plan.title},        {"albums", plan.albums},
              {"keywords", plan.keywords}};
}

}  // namespace lu::app::commands
