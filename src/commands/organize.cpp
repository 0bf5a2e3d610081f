#include "src/commands/organize.hpp"

#include "core/repair/repair_plan.hpp"
#include "core/store/settings.hpp"

namespace lu::app::commands {

namespace {

Json optional_text(const std::optional<std::string>& s) { return s ? Json(lossy_utf8(*s)) : Json(nullptr); }

Json event_json(const organize::OrganizeEvent& e) {
  Json out = Json::object();
  out["key"] = lossy_utf8(e.key);
  out["name"] = lossy_utf8(e.name);
  out["folder"] = optional_text(e.folder);
  out["start"] = lossy_utf8(e.start);
  out["end"] = lossy_utf8(e.end);
  out["files"] = e.files;
  out["assets"] = e.assets;
  out["samples"] = e.samples;
  out["source"] = e.source;
  out["place"] = optional_text(e.place);
  out["renamed"] = e.renamed;
  return out;
}

Json folders_json(const std::vector<organize::FolderCount>& list) {
  Json out = Json::array();
  for (const auto& f : list) out.push_back(Json{{"folder", lossy_utf8(f.folder)}, {"files", f.files}});
  return out;
}

// Refusals carry their code before the colon ("apply_started", "name_taken"); database
// and disk failures are answered with the code of their kind.
CommandError failure(const Error& e) { return e.database || e.out_of_space ? error_text(e) : error_text(e.text); }

}  // namespace

Json plan_json(const organize::OrganizePlan& plan) {
  Json out = Json::object();
  out["layout"] = plan.layout;
  out["files"] = plan.files;
  out["events"] = Json::array();
  for (const auto& e : plan.events) out["events"].push_back(event_json(e));
  out["months"] = folders_json(plan.months);
  out["collections"] = folders_json(plan.collections);
  out["undated"] = folders_json(plan.undated);
  out["albums"] = Json::array();
  for (const auto& a : plan.albums)
    out["albums"].push_back(Json{{"name", lossy_utf8(a.name)}, {"files", a.files}, {"kind", a.kind}});
  return out;
}

CommandResult organize_plan(Call& call) {
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto plan = repair::load_dated_plan(**conn, call.state.job_id);
  if (!plan) return std::unexpected(failure(plan.error()));
  auto layout = settings::get(**conn, call.state.job_id, "layout");
  if (!layout) return std::unexpected(error_text(layout.error()));
  plan->layout = *layout && **layout == "month" ? "month" : "events";
  conn->unlock();
  return plan_json(*plan);
}

CommandResult organize_rename_event(Call& call) {
  const auto& key = call.args.get<std::string>("key");
  const auto& name = call.args.get<std::string>("name");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto plan = repair::rename_dated_event(**conn, call.state.job_id, key, name);
  if (!plan) return std::unexpected(failure(plan.error()));
  return plan_json(*plan);
}

CommandResult organize_set_layout(Call& call) {
  const auto& layout = call.args.get<std::string>("layout");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  const std::int64_t before = (*conn)->total_changes();
  auto done = settings::set(**conn, call.state.job_id, "layout", layout);
  if (!done) return std::unexpected(error_text(done.error()));
  // The layout is no input of the plan: the next organize_plan answers without a stamp.
  organize::keep_plan_across_write(**conn, before);
  return Json(nullptr);
}

}  // namespace lu::app::commands
