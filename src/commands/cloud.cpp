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

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

Json cloud_proof_json(const leave_cloud::CloudProof& p) {
  Json albums = Json::array();
  for (const auto& a : p.by_album) {
    Json row = Json::object();
    row["album"] = lossy_utf8(a.album);
    row["items"] = a.items;
    row["cloud_only"] = a.cloud_only;
    albums.push_back(std::move(row));
  }
  Json years = Json::array();
  for (const auto& y : p.by_year) {
    Json row = Json::object();
    row["year"] = or_null(y.year);
    row["items"] = y.items;
    row["cloud_only"] = y.cloud_only;
    years.push_back(std::move(row));
  }
  const auto& m = p.metadata;
  Json meta = Json::object();
  meta["dates_from_json"] = m.dates_from_json;
  meta["gps_from_json"] = m.gps_from_json;
  meta["captions"] = m.captions;
  meta["titles"] = m.titles;
  meta["albums_used"] = m.albums_used;
  meta["written_into_files"] = m.written_into_files;
  Json out = Json::object();
  out["service"] = leave_cloud::service_word(p.service);
  out["service_label"] = leave_cloud::service_label(p.service);
  out["source_ids"] = p.source_ids;
  out["library_done"] = p.library_done;
  out["total"] = p.total;
  out["total_bytes"] = p.total_bytes;
  out["in_library"] = p.in_library;
  out["set_aside"] = p.set_aside;
  out["already_had"] = p.already_had;
  out["same_in_cloud"] = p.same_in_cloud;
  out["unreadable"] = p.unreadable;
  out["skipped"] = p.skipped;
  out["missing"] = p.missing;
  out["in_library_total"] = p.in_library_total;
  out["cloud_only"] = p.cloud_only;
  out["also_elsewhere"] = p.also_elsewhere;
  out["verified"] = p.verified;
  out["other_files"] = p.other_files;
  out["other_files_accounted"] = p.other_files_accounted;
  out["by_album"] = std::move(albums);
  out["not_in_album"] = p.not_in_album;
  out["by_year"] = std::move(years);
  out["metadata"] = std::move(meta);
  out["complete"] = p.complete;
  return out;
}

Json cloud_only_item_json(const leave_cloud::CloudOnlyItem& item) {
  Json out = Json::object();
  out["file_id"] = item.file_id;
  out["name"] = lossy_utf8(item.name);
  out["album"] = item.album ? Json(lossy_utf8(*item.album)) : Json(nullptr);
  out["year"] = or_null(item.year);
  out["size"] = item.size;
  out["library_path"] = item.library_path ? Json(lossy_utf8(*item.library_path)) : Json(nullptr);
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

CommandResult cloud_proof(Call& call) {
  const auto source_id = call.args.get<std::int64_t>("sourceId");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto service = leave_cloud::service_of_source(**conn, call.state.job_id, source_id);
  if (!service) return std::unexpected(error_text(service.error()));
  auto proof = leave_cloud::build_proof(**conn, call.state.job_id, *service);
  if (!proof) return std::unexpected(error_text(proof.error()));
  return cloud_proof_json(*proof);
}

CommandResult cloud_only_items(Call& call) {
  const auto source_id = call.args.get<std::int64_t>("sourceId");
  const auto offset = call.args.get<std::uint64_t>("offset");
  const auto limit = call.args.get<std::uint64_t>("limit");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto items = leave_cloud::cloud_only_items(**conn, call.state.job_id, source_id, offset, limit);
  if (!items) return std::unexpected(error_text(items.error()));
  Json out = Json::array();
  for (const auto& item : *items) out.push_back(cloud_only_item_json(item));
  return out;
}

}  // namespace lu::app::commands
