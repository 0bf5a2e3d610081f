#include "src/commands/review.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/analysis/analysis_class.hpp"
#include "core/store/library.hpp"
#include "core/source/sources.hpp"

namespace lu::app::commands {

std::expected<review::Decision, std::string> read_decision(const ArgReader& args) {
  auto object = args.required<Json>("decision");
  if (!object) return std::unexpected(object.error());
  if (!object->is_object()) {
    return std::unexpected(args.wrap("decision", fmt::format("invalid type: {}, expected struct Decision", json_kind(*object))));
  }
  shell::Args inner(*object);
  ArgReader fields(args.command(), inner);
  auto cause = [&](const std::string& wrapped) {
    // The field's own failure, told as part of the "decision" argument.
    std::string_view text = wrapped;
    size_t colon = text.find(": ");
    return args.wrap("decision", colon == std::string_view::npos ? text : text.substr(colon + 2));
  };
  review::Decision d;
  if (!object->contains("group_id")) return std::unexpected(args.wrap("decision", "missing field `group_id`"));
  auto group = fields.required<std::int64_t>("group_id");
  if (!group) return std::unexpected(cause(group.error()));
  auto keeper = fields.optional<std::int64_t>("keeper_file_id");
  if (!keeper) return std::unexpected(cause(keeper.error()));
  auto saved = fields.optional<std::vector<std::int64_t>>("saved_file_ids");
  if (!saved) return std::unexpected(cause(saved.error()));
  d.group_id = *group;
  d.keeper_file_id = *keeper;
  d.saved_file_ids = saved->value_or(std::vector<std::int64_t>{});
  return d;
}

namespace {

using Refusal = std::expected<void, std::string>;

std::string not_member(std::int64_t file, std::int64_t group) {
  return fmt::format("file {} is not in group {}", file, group);
}

// The checks of a decision against its group, in order; the refusal text or nothing.
Refusal check_decision(db::Connection& conn, std::int64_t job, const review::Decision& d) {
  auto refused = review::refuse_after_apply(conn, job);
  if (!refused) return std::unexpected(refused.error().text);
  if (*refused) return std::unexpected(**refused);
  auto group = conn.cached("SELECT class, keeper_file_id FROM analysis_groups WHERE id=?1 AND job_id=?2");
  if (!group) return std::unexpected(group.error().text);
  auto word = (*group)->bind_all(d.group_id, job).query_text();
  if (!word) return std::unexpected(word.error().text);
  if (!*word) return std::unexpected(fmt::format("no group {}", d.group_id));
  auto cls = analysis::class_from_str(**word);
  if (!cls) return std::unexpected("unknown class " + lossy_utf8(**word));
  auto members_st = conn.cached("SELECT file_id FROM analysis_members WHERE group_id=?1");
  if (!members_st) return std::unexpected(members_st.error().text);
  (*members_st)->bind(1, d.group_id);
  std::set<std::int64_t> members;
  for (;;) {
    auto row = (*members_st)->step();
    if (!row) return std::unexpected(row.error().text);
    if (!*row) break;
    members.insert((*members_st)->int64(0).value_or(0));
  }
  if (analysis::is_auto(*cls)) return std::unexpected(std::string("proven copies are not reviewed"));
  if (d.keeper_file_id && !members.contains(*d.keeper_file_id)) {
    return std::unexpected(not_member(*d.keeper_file_id, d.group_id));
  }
  if (!d.keeper_file_id && *cls != analysis::AnalysisClass::screenshot) {
    return std::unexpected(std::string("a keeper is required"));
  }
  for (std::int64_t id : d.saved_file_ids) {
    if (!members.contains(id)) return std::unexpected(not_member(id, d.group_id));
  }
  return {};
}

}  // namespace

CommandResult save_decision(Call& call) {
  auto decision = read_decision(call.args);
  if (!decision) return std::unexpected(decision.error());
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  if (auto ok = check_decision(**conn, call.state.job_id, *decision); !ok) return std::unexpected(error_text(ok.error()));
  auto& saved = decision->saved_file_ids;
  std::sort(saved.begin(), saved.end());
  saved.erase(std::unique(saved.begin(), saved.end()), saved.end());
  if (decision->keeper_file_id) std::erase(saved, *decision->keeper_file_id);
  if (auto stored = review::store_decision(**conn, call.state.job_id, *decision); !stored) {
    return std::unexpected(error_text(stored.error()));
  }
  return Json(nullptr);
}

CommandResult clear_decision(Call& call) {
  auto group = call.args.required<std::int64_t>("groupId");
  if (!group) return std::unexpected(group.error());
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto refused = review::refuse_after_apply(**conn, call.state.job_id);
  if (!refused) return std::unexpected(error_text(refused.error()));
  if (*refused) return std::unexpected(error_text(**refused));
  auto st = (*conn)->cached("DELETE FROM review_decisions WHERE job_id=?1 AND group_id=?2");
  if (!st) return std::unexpected(error_text(st.error()));
  if (auto done = (*st)->bind_all(call.state.job_id, *group).run(); !done) return std::unexpected(error_text(done.error()));
  return Json(nullptr);
}

namespace {

// "<source root>/<rel_path>" with "!<member>" for a file inside a zip.
std::string location(const std::string& root, const std::string& rel, const std::string& zip_entry) {
  std::string joined = sources::join_rel_path(root, rel).native();
  return library::entry_label(joined, zip_entry.empty() ? std::nullopt : std::optional<std::string_view>(zip_entry));
}

struct PlanRows {
  Json date = nullptr, gps = nullptr, caption = nullptr, title = nullptr;
  Json albums = Json::array(), keywords = Json::array();
  bool any = false;
};

Result<PlanRows> read_plan_rows(db::Connection& conn, std::int64_t job, std::int64_t keeper) {
  auto st = conn.prepare(
      "SELECT m.field, m.value, m.source_file_id, m.source, s.path, f.rel_path, f.zip_entry FROM merge_plan m "
      "JOIN files f ON f.id=m.source_file_id JOIN sources s ON s.id=f.source_id "
      "WHERE m.job_id=?1 AND m.keeper_file_id=?2 ORDER BY m.id");
  if (!st) return fail(st.error());
  st->bind_all(job, keeper);
  PlanRows plan;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    plan.any = true;
    Json value = Json::parse(st->text(1).value_or(""), nullptr, false);
    if (value.is_discarded()) value = nullptr;
    Json choice{{"value", std::move(value)},
                {"source_file_id", st->int64(2).value_or(0)},
                {"source_path", location(st->text(4).value_or(""), st->text(5).value_or(""), st->text(6).value_or(""))},
                {"source", lossy_utf8(st->text(3).value_or(""))}};
    std::string field = st->text(0).value_or("");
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
  auto keeper = call.args.required<std::int64_t>("keeperFileId");
  if (!keeper) return std::unexpected(keeper.error());
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto plan = read_plan_rows(**conn, call.state.job_id, *keeper);
  if (!plan) return std::unexpected(error_text(plan.error()));
  auto auto_st = (*conn)->cached(
      "SELECT EXISTS(SELECT 1 FROM analysis_groups WHERE job_id=?1 AND keeper_file_id=?2 AND auto=1)");
  if (!auto_st) return std::unexpected(error_text(auto_st.error()));
  auto in_auto = (*auto_st)->bind_all(call.state.job_id, *keeper).query_int();
  if (!in_auto) return std::unexpected(error_text(in_auto.error()));
  if (!plan->any && in_auto->value_or(0) == 0) return Json(nullptr);
  auto file = (*conn)->prepare(
      "SELECT s.path, f.rel_path, f.zip_entry FROM files f JOIN sources s ON s.id=f.source_id WHERE f.id=?1");
  if (!file) return std::unexpected(error_text(file.error()));
  auto row = file->bind(1, *keeper).step();
  if (!row) return std::unexpected(error_text(row.error()));
  if (!*row) return std::unexpected(error_text(fmt::format("no file {}", *keeper)));
  std::string keeper_path = location(file->text(0).value_or(""), file->text(1).value_or(""), file->text(2).value_or(""));
  return Json{{"keeper_file_id", *keeper}, {"keeper_path", keeper_path}, {"date", plan->date}, {"gps", plan->gps},
              {"caption", plan->caption},   {"title", plan->title},        {"albums", plan->albums},
              {"keywords", plan->keywords}};
}

}  // namespace lu::app::commands
