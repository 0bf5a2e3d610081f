#include "src/commands/organize.hpp"

#include "core/organize/organize_plan.hpp"
#include "core/store/settings.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/organize.hpp"

namespace lu::app::commands {

namespace {

// Refusals carry their code before the colon ("apply_started", "name_taken"); database
// and disk failures are answered with the code of their kind.
CommandError failure(const Error& e) { return e.database || e.out_of_space ? error_text(e) : error_text(e.text); }

}  // namespace

CommandResult organize_plan(Call& call) {
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto plan = organize::load_plan(**conn, call.state.job_id);
  if (!plan) return std::unexpected(failure(plan.error()));
  auto layout = settings::get(**conn, call.state.job_id, "layout");
  if (!layout) return std::unexpected(error_text(layout.error()));
  plan->layout = *layout && **layout == "month" ? "month" : "events";
  conn->unlock();
  return page_json(*plan);
}

CommandResult organize_rename_event(Call& call) {
  const auto& key = call.args.get<std::string>("key");
  const auto& name = call.args.get<std::string>("name");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto plan = organize::rename_event(**conn, call.state.job_id, key, name);
  if (!plan) return std::unexpected(failure(plan.error()));
  return page_json(*plan);
}

CommandResult organize_set_layout(Call& call) {
  const auto& layout = call.args.get<std::string>("layout");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  // The layout is no input of the plan: the revision stays, and the kept plan with it.
  auto done = settings::set(**conn, call.state.job_id, "layout", layout);
  if (!done) return std::unexpected(error_text(done.error()));
  return Json(nullptr);
}

}  // namespace lu::app::commands
