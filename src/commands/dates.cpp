/*
 * Reads and settles the date repairs of the current job, each command taking its arguments first,
 * then the database lock, then calling the repair engine. Both decisions end in summary_after,
 * which turns a failure, a refusal or a stored decision into one answer. date_folder takes the
 * same steps but answers just the suggestion. The plain summary refreshes nothing itself: a
 * successful change here refreshes the plan before its lock is let go.
 */
#include "src/commands/dates.hpp"

#include "core/organize/organize_plan.hpp"
#include "core/repair/repair_decide.hpp"
#include "src/commands/page_json.hpp"
#include "src/records/organize.hpp"

namespace lu::app::commands {

namespace {

// The summary after a decision, or the decision's refusal or failure. The plan filed by
// the dates is refreshed first, under the same lock, so no read sees it stale.
CommandResult summary_after(db::Connection& conn, std::int64_t job_id, const Result<repair::Refusal>& decided) {
  if (!decided) return std::unexpected(error_text(decided.error()));
  // Two layers are told apart here: the outer result is empty when the engine failed, while its
  // value holds something when the engine refused. Either way the refresh is skipped.
  if (*decided) return std::unexpected(error_text(**decided));
  if (auto refreshed = organize::refresh_derived(conn, job_id); !refreshed)
    return std::unexpected(error_text(refreshed.error()));
  auto summary = repair::dates_summary(conn, job_id);
  if (!summary) return std::unexpected(error_text(summary.error()));
  return page_json(*summary);
}

}  // namespace

CommandResult dates_summary(Call& call) {
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto summary = repair::dates_summary(**conn, call.state.job_id);
  if (!summary) return std::unexpected(error_text(summary.error()));
  return page_json(*summary);
}

CommandResult clock_offset_decide(Call& call) {
  const auto& body_key = call.args.get<std::string>("bodyKey");
  const bool accept = call.args.get<bool>("accept");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  // The decision is an argument, so it has run before summary_after begins. conn lives until the
  // return, so one lock covers the decision, the refresh and the new summary.
  return summary_after(**conn, call.state.job_id,
                       repair::clock_offset_decide(**conn, call.state.job_id, body_key, accept));
}

CommandResult date_suggestion_decide(Call& call) {
  const auto& id = call.args.get<std::string>("id");
  const bool accept = call.args.get<bool>("accept");
  // A year or month left out is passed on as absent; the engine decides what that means.
  const auto year = call.args.get_optional<std::int32_t>("year");
  const auto month = call.args.get_optional<std::uint32_t>("month");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  return summary_after(**conn, call.state.job_id,
                       repair::date_suggestion_decide(**conn, call.state.job_id, id, accept, year, month));
}

CommandResult date_folder(Call& call) {
  const auto& folder = call.args.get<std::string>("folder");
  const auto year = call.args.get<std::int32_t>("year");
  const auto month = call.args.get_optional<std::uint32_t>("month");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto dated = repair::date_folder(**conn, call.state.job_id, folder, year, month);
  if (!dated) return std::unexpected(error_text(dated.error()));
  // A refusal comes inside a successful result here, so it needs its own test before the
  // suggestion is used.
  if (dated->refusal) return std::unexpected(error_text(*dated->refusal));
  if (auto refreshed = organize::refresh_derived(**conn, call.state.job_id); !refreshed)
    return std::unexpected(error_text(refreshed.error()));
  return page_json(dated->suggestion);
}

}  // namespace lu::app::commands
