/*
 * Answers the page's questions about leaving a cloud service: plan prices and savings, the
 * certificate, the gate, and the proof and remaining items for a source. The price commands work
 * from the call alone, while the others read the job's data under the database lock and stop at
 * the first failure. Nothing is kept here between calls.
 */
#include "src/commands/cloud.hpp"

#include "src/commands/page_json.hpp"
#include "src/records/cloud.hpp"

namespace lu::app::commands {

CommandResult storage_plans(Call&) {
  auto plans = leave_cloud::storage_plans();
  // The date and the note travel with the prices, so the page can show how current they are.
  return page_json(records::StoragePlans{{plans.begin(), plans.end()}, leave_cloud::prices_as_of(),
                                         leave_cloud::prices_note()});
}

// A refused choice is the person's to correct, not a fault: answered without a log line.
CommandResult savings(Call& call) {
  auto resolved = leave_cloud::resolve_plans(call.args.get<std::vector<std::string>>("planIds"));
  if (!resolved) return std::unexpected(CommandError(resolved.error()));
  return page_json(*resolved);
}

CommandResult certificate_command(Call& call) {
  const auto& plan_ids = call.args.get<std::vector<std::string>>("planIds");
  // Optional only so that it can be declared here, filled under the lock and used after it.
  std::optional<certificate::Certificate> facts;
  {
    // The lock covers the reads only; the lines are made after it is released.
    auto conn = lock_db(call.state);
    if (!conn) return std::unexpected(conn.error());
    auto gathered = certificate::gather_facts(**conn, call.state.job_id, plan_ids);
    if (!gathered) return std::unexpected(error_text(gathered.error()));
    facts = std::move(*gathered);
  }
  // Both lists get their own variables because the answer takes facts by move as its first member;
  // lines built inside those braces would read it afterwards.
  auto receipt_lines = certificate::receipt_lines(*facts);
  auto certificate_lines = certificate::certificate_lines(*facts);
  return page_json(records::CertificateAnswer{std::move(*facts), std::move(receipt_lines), std::move(certificate_lines)});
}

// The whole gate is judged from one view of the database: the lock is held throughout.
CommandResult gate_status(Call& call) {
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto status = gate::gate_status(**conn, call.state.job_id);
  if (!status) return std::unexpected(error_text(status.error()));
  return page_json(*status);
}

CommandResult source_gate(Call& call) {
  const auto source_id = call.args.get<std::int64_t>("sourceId");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  auto g = gate::source_gate(**conn, call.state.job_id, source_id);
  if (!g) return std::unexpected(error_text(g.error()));
  // An empty inner value means the job has no gate for this id, which is told apart from a
  // database failure above.
  if (!*g) return std::unexpected(error_text("unknown_source"));
  return page_json(**g);
}

CommandResult cloud_proof(Call& call) {
  const auto source_id = call.args.get<std::int64_t>("sourceId");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  // The proof belongs to a service, not to one source, so the id is first turned into its service.
  // Two sources of one service therefore lead to the same question. The lock spans both reads, so
  // they see the same state.
  auto service = leave_cloud::service_of_source(**conn, call.state.job_id, source_id);
  if (!service) return std::unexpected(error_text(service.error()));
  auto proof = leave_cloud::build_proof(**conn, call.state.job_id, *service);
  if (!proof) return std::unexpected(error_text(proof.error()));
  return page_json(*proof);
}

CommandResult cloud_only_items(Call& call) {
  const auto source_id = call.args.get<std::int64_t>("sourceId");
  const auto offset = call.args.get<std::uint64_t>("offset");
  const auto limit = call.args.get<std::uint64_t>("limit");
  auto conn = lock_db(call.state);
  if (!conn) return std::unexpected(conn.error());
  // Asks for one stretch of the list: offset 100 with limit 50 means the 101st to the 150th item.
  auto items = leave_cloud::cloud_only_items(**conn, call.state.job_id, source_id, offset, limit);
  if (!items) return std::unexpected(error_text(items.error()));
  return page_json(*items);
}

}  // namespace lu::app::commands
