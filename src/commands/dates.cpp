#include "src/commands/dates.hpp"

#include "core/repair/repair_decide.hpp"

namespace lu::app::commands {

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(lossy_utf8(*v)) : Json(nullptr); }

// The summary after a decision, or the decision's refusal or failure.
CommandResult summary_after(db::Connection& conn, std::int64_t job_id, const Result<repair::Refusal>& decided) {
  if (!decided) return std::unexpected(error_text(decided.error()));
  if (*decided) return std::unexpected(error_text(**decided));
  auto summary = repair::dates_summary(conn, job_id);
  if (!summary) return std::unexpected(error_text(summary.error()));
  return dates_summary_json(*summary);
}

}  // namespace

Json date_suggestion_json(const repair::DateSuggestion& s) {
  Json out = Json::object();
  out["id"] = s.id;
  out["kind"] = lossy_utf8(s.kind);
  out["file_id"] = or_null(s.file_id);
  out["folder"] = text_or_null(s.folder);
  out["year"] = s.year;
  out["month"] = or_null(s.month);
  out["status"] = lossy_utf8(s.status);
  out["files"] = s.files;
  return out;
}

Json dates_summary_json(const repair::DatesSummary& s) {
  Json offsets = Json::array();
  for (const auto& o : s.clock_offsets) {
    Json row = Json::object();
    row["body_key"] = lossy_utf8(o.body_key);
    row["make"] = text_or_null(o.make);
    row["model"] = text_or_null(o.model);
    row["serial"] = text_or_null(o.serial);
    row["offset_seconds"] = o.offset_seconds;
    row["support"] = o.support;
    row["files"] = o.files;
    row["status"] = lossy_utf8(o.status);
    offsets.push_back(std::move(row));
  }
  Json suggestions = Json::array();
  for (const auto& g : s.suggestions) suggestions.push_back(date_suggestion_json(g));
  Json out = Json::object();
  out["takeout_dates_repaired"] = s.takeout_dates_repaired;
  out["timezones_fixed"] = s.timezones_fixed;
  out["timezones_from_gps"] = s.timezones_from_gps;
  out["clock_offsets"] = std::move(offsets);
  out["undated"] = s.undated;
  out["suggestions"] = std::move(suggestions);
  out["scans_dated"] = s.scans_dated;
  out["enriched"] = s.enriched;
  return out;
}

CommandResult dates_summary(Call& call) {
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto summary = repair::dates_summary(**conn, call.state.job_id);
  if (!summary) return std::unexpected(error_text(summary.error()));
  return dates_summary_json(*summary);
}

CommandResult clock_offset_decide(Call& call) {
  const auto& body_key = call.args.get<std::string>("bodyKey");
  const bool accept = call.args.get<bool>("accept");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  return summary_after(**conn, call.state.job_id,
                       repair::clock_offset_decide(**conn, call.state.job_id, body_key, accept));
}

CommandResult date_suggestion_decide(Call& call) {
  const auto& id = call.args.get<std::string>("id");
  const bool accept = call.args.get<bool>("accept");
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
  if (dated->refusal) return std::unexpected(error_text(*dated->refusal));
  return date_suggestion_json(dated->suggestion);
}

}  // namespace lu::app::commands
