#include "src/commands/analysis.hpp"

#include "core/analysis/analysis_summary.hpp"
#include "core/scan/scan_totals.hpp"
#include "core/store/diagnostics_log.hpp"
#include "core/store/library_report.hpp"

namespace lu::app::commands {

namespace {

JobEnd analysis_job_body(const analysis::JobContext& ctx, const std::atomic<bool>& stop, JobEmitter& out) {
  auto progress = [&out](std::string_view phase, std::uint64_t done, std::uint64_t total) {
    emit_analysis_progress(out, phase, done, total);
  };
  auto result = analysis::run_job(ctx, progress, stop);
  if (result) {
    // The review's thumbnails are rendered next, whatever the done event did; a start that
    // fails is told to the page as "thumb-error".
    return JobEnd{.event = Event::analysis_done, .payload = Json(analysis::summary_json(*result)), .start_next = true};
  }
  std::string text = result.error().text;
  if (result.error().kind == ErrorKind::interrupted) return JobEnd{Event::analysis_cancelled, Json(text), {}, {}};
  return JobEnd{Event::analysis_error, Json(text), [text] { diagnostics::log("ERROR", "analysis: " + text); }, {}};
}

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json text_or_null(const std::optional<std::string>& v) { return v ? Json(lossy_utf8(*v)) : Json(nullptr); }

Json class_totals_json(const std::vector<analysis::ClassCount>& totals) {
  Json list = Json::array();
  for (const auto& c : totals) {
    list.push_back(Json{{"class", analysis::class_word(c.cls)},
                        {"auto", analysis::is_auto(c.cls)},
                        {"groups", c.groups},
                        {"files", c.files},
                        {"bytes", c.bytes}});
  }
  return list;
}

}  // namespace

std::expected<void, CommandError> spawn_analysis(shell::Host& host, AppState& state) {
  auto start = JobStart::begin(state, JobKind::analysis);
  if (!start) return std::unexpected(start.error().text);
  auto run = std::make_shared<JobRun>();
  analysis::JobContext ctx{state.data_roots, state.db_path, state.job_id};
  return launch_job(host, state, std::move(*start), run, analysis_job(std::move(ctx)));
}

JobBody analysis_job(analysis::JobContext ctx) {
  return [ctx = std::move(ctx)](const std::atomic<bool>& stop, JobEmitter& out) {
    return analysis_job_body(ctx, stop, out);
  };
}

void emit_analysis_progress(JobEmitter& out, std::string_view phase, std::uint64_t done, std::uint64_t total) {
  out.progress(Event::analysis_progress, phase, Json{{"phase", phase}, {"done", done}, {"total", total}});
}

Json group_member_json(const analysis::GroupMember& m) {
  Json j = Json::object();
  j["file_id"] = m.file_id;
  j["asset_id"] = or_null(m.asset_id);
  j["asset_kind"] = text_or_null(m.asset_kind);
  j["path"] = m.path;
  j["source_kind"] = lossy_utf8(m.source_kind);
  j["size"] = m.size;
  j["width"] = or_null(m.width);
  j["height"] = or_null(m.height);
  j["date"] = text_or_null(m.date);
  j["date_source"] = text_or_null(m.date_source);
  Json flags = Json::array();
  for (const auto& f : m.flags) flags.push_back(lossy_utf8(f));
  j["flags"] = std::move(flags);
  j["is_keeper"] = m.is_keeper;
  j["keeper_reason"] = text_or_null(m.keeper_reason);
  j["verdict"] = m.verdict ? Json(analysis::class_word(*m.verdict)) : Json(nullptr);
  j["tile_max"] = or_null(m.tile_max);
  j["mean_diff"] = or_null(m.mean_diff);
  j["detail"] = text_or_null(m.detail);
  j["outcome"] = text_or_null(m.outcome);
  j["asset_files"] = m.asset_files;
  return j;
}

Json analysis_group_json(const analysis::AnalysisGroup& g) {
  Json j = Json::object();
  j["id"] = g.id;
  j["class"] = analysis::class_word(g.cls);
  j["auto"] = g.is_auto;
  j["keeper_file_id"] = or_null(g.keeper_file_id);
  j["keeper_reason"] = text_or_null(g.keeper_reason);
  j["files"] = g.files;
  j["bytes"] = g.bytes;
  Json members = Json::array();
  for (const auto& m : g.members) members.push_back(group_member_json(m));
  j["members"] = std::move(members);
  return j;
}

CommandResult start_analysis(Call& call) {
  {
    auto db = lock_db(call.state);
    if (!db) return std::unexpected(db.error());
    auto totals = scan::scan_totals(**db, call.state.job_id);
    if (!totals) return std::unexpected(error_text(totals.error()));
    if (totals->files == 0) return std::unexpected(std::string(kScanFirst));
  }  // the shared connection is released before the slot is locked
  auto started = spawn_analysis(call.host, call.state);
  if (!started) return std::unexpected(started.error());
  return Json(nullptr);
}

CommandResult cancel_analysis(Call& call) { return Json(raise_stop(call.state.slot(JobKind::analysis))); }

CommandResult analysis_running(Call& call) { return Json(is_running(call.state, JobKind::analysis)); }

CommandResult analysis_counts(Call& call) {
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto summary = analysis::read_stored_summary(**db, call.state.job_id);
  if (!summary) return Json(nullptr);
  auto report = library::ledger_report(**db, call.state.job_id);
  if (!report) return std::unexpected(error_text(report.error()));
  summary->ledger_complete = report->complete();
  auto totals = analysis::class_group_totals(**db, call.state.job_id);
  if (!totals) return std::unexpected(error_text(totals.error()));
  return Json{{"classes", class_totals_json(*totals)}, {"summary", Json(analysis::summary_json(*summary))}};
}

CommandResult analysis_groups(Call& call) {
  std::string word = call.args.get<std::string>("class");
  auto cls = analysis::class_from_str(word);
  if (!cls) return std::unexpected("Unknown class: " + word);
  std::uint64_t offset = call.args.get<std::uint64_t>("offset");
  std::uint64_t limit = call.args.get<std::uint64_t>("limit");
  auto db = lock_db(call.state);
  if (!db) return std::unexpected(db.error());
  auto rows = analysis::class_group_rows(**db, call.state.job_id, *cls, offset, limit);
  if (!rows) return std::unexpected(error_text(rows.error()));
  analysis::SourceRoots roots;
  auto groups = analysis::group_members(**db, std::move(*rows), roots);
  if (!groups) return std::unexpected(error_text(groups.error()));
  Json out = Json::array();
  for (const auto& g : *groups) out.push_back(analysis_group_json(g));
  return out;
}

}  // namespace lu::app::commands
