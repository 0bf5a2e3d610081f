#include "src/commands/cloud.hpp"

#include <cmath>

namespace lu::app::commands {

namespace {

Json lines_json(const std::vector<std::string>& lines) {
  Json out = Json::array();
  for (const auto& l : lines) out.push_back(l);
  return out;
}

}  // namespace

Json storage_plan_json(const leave_cloud::StoragePlan& p) {
  Json out = Json::object();
  out["id"] = p.id;
  out["provider"] = leave_cloud::provider_word(p.provider);
  out["provider_label"] = p.provider_label;
  out["name"] = p.name;
  out["storage_gb"] = p.storage_gb;
  out["usd_per_year_cents"] = p.usd_per_year_cents;
  out["estimate"] = p.estimate;
  return out;
}

Json savings_json(const leave_cloud::Savings& s) {
  Json plans = Json::array();
  for (const auto& p : s.plans) plans.push_back(storage_plan_json(p));
  Json out = Json::object();
  out["plans"] = std::move(plans);
  out["providers_label"] = s.providers_label;
  out["usd_per_year_cents"] = s.usd_per_year_cents;
  out["usd_per_year"] = std::isfinite(s.usd_per_year) ? Json(s.usd_per_year) : Json(nullptr);
  out["estimate"] = s.estimate;
  out["prices_as_of"] = s.prices_as_of;
  out["note"] = s.note;
  return out;
}

Json certificate_json(const certificate::Certificate& c) {
  Json sources = Json::array();
  for (const auto& s : c.sources) {
    Json row = Json::object();
    row["id"] = s.id;
    row["name"] = s.name;
    row["kind"] = s.kind;
    row["kind_label"] = s.kind_label;
    row["files"] = s.files;
    row["accounted"] = s.accounted;
    row["bytes"] = s.bytes;
    sources.push_back(std::move(row));
  }
  Json out = Json::object();
  out["stage"] = c.stage;
  out["files_total"] = c.files_total;
  out["files_accounted_for"] = c.files_accounted_for;
  out["lost"] = c.lost;
  out["duplicates_found"] = c.duplicates_found;
  out["proven_copies"] = c.proven_copies;
  out["set_aside"] = c.set_aside;
  out["bytes_you_can_get_back"] = c.bytes_you_can_get_back;
  out["bytes_in"] = c.bytes_in;
  out["files_kept"] = c.files_kept;
  out["verified"] = c.verified;
  out["ledger_complete"] = c.ledger_complete;
  out["sources"] = std::move(sources);
  out["savings"] = c.savings ? savings_json(*c.savings) : Json(nullptr);
  return out;
}

Json source_gate_json(const gate::SourceGate& g) {
  Json items = Json::array();
  for (const auto& item : g.items) {
    Json row = Json::object();
    row["id"] = item.id;
    row["pass"] = item.pass;
    row["reason"] = item.reason;
    row["at"] = item.at ? Json(*item.at) : Json(nullptr);
    items.push_back(std::move(row));
  }
  Json out = Json::object();
  out["source_id"] = g.source_id;
  out["source_path"] = g.source_path;
  out["source_kind"] = g.source_kind;
  out["safe"] = g.safe;
  out["items"] = std::move(items);
  out["explanation"] = g.explanation;
  return out;
}

Json gate_status_json(const gate::GateStatus& s) {
  Json sources = Json::array();
  for (const auto& g : s.sources) sources.push_back(source_gate_json(g));
  Json out = Json::object();
  out["safe"] = s.safe;
  out["sources"] = std::move(sources);
  out["explanation"] = s.explanation;
  return out;
}

CommandResult storage_plans(Call&) {
  Json plans = Json::array();
  for (const auto& p : leave_cloud::storage_plans()) plans.push_back(storage_plan_json(p));
  Json out = Json::object();
  out["plans"] = std::move(plans);
  out["prices_as_of"] = leave_cloud::prices_as_of();
  out["note"] = leave_cloud::prices_note();
  return out;
}

// A refused choice is the person's to correct, not a fault: answered without a log line.
CommandResult savings(Call& call) {
  auto resolved = leave_cloud::resolve_plans(call.args.get<std::vector<std::string>>("planIds"));
  if (!resolved) return std::unexpected(CommandError(resolved.error()));
  return savings_json(*resolved);
}

CommandResult certificate_command(Call& call) {
  const auto& plan_ids = call.args.get<std::vector<std::string>>("planIds");
  std::optional<certificate::Certificate> facts;
  {
    // The lock covers the reads only; the lines are made after it is released.
    auto conn = lock_db(call.state);
    if (!conn) return std::unexpected(conn.error());
    auto gathered = certificate::gather_facts(**conn, call.state.job_id, plan_ids);
    if (!gathered) return std::unexpected(error_text(gathered.error()));
    facts = std::move(*gathered);
  }
  Json out = Json::object();
  out["certificate"] = certificate_json(*facts);
  out["receipt_lines"] = lines_json(certificate::receipt_lines(*facts));
  out["certificate_lines"] = lines_json(certificate::certificate_lines(*facts));
  return out;
}

// The whole gate is judged from one view of the database: the lock is held throughout.
CommandResult gate_status(Call& call) {
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto status = gate::gate_status(**conn, call.state.job_id);
  if (!status) return std::unexpected(error_text(status.error()));
  return gate_status_json(*status);
}

CommandResult source_gate(Call& call) {
  const auto source_id = call.args.get<std::int64_t>("sourceId");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto g = gate::source_gate(**conn, call.state.job_id, source_id);
  if (!g) return std::unexpected(error_text(g.error()));
  if (!*g) return std::unexpected(error_text("unknown_source"));
  return source_gate_json(**g);
}

}  // namespace lu::app::commands
