// review_groups: one page of a class's groups in review order, gathered by the engine
// (review::gather_review_page) under the shared connection's lock, written as JSON after
// the lock is released.
#include "core/review/review_rules.hpp"
#include "src/commands/page_json.hpp"
#include "src/commands/review.hpp"
#include "src/records/review.hpp"

namespace lu::app::commands {

CommandResult review_groups(Call& call) {
  auto cls = review::parse_review_class(call.args.get<std::string>("class"));
  if (!cls) return std::unexpected(cls.error());
  std::uint64_t offset = call.args.get<std::uint64_t>("offset");
  std::uint64_t limit = call.args.get<std::uint64_t>("limit");
  std::vector<review::ReviewGroup> page;
  {
    auto conn = lock_db(call.state);
    if (!conn) return std::unexpected(conn.error());
    analysis::SourceRoots roots;
    auto gathered = review::gather_review_page(**conn, call.state.job_id, *cls, offset, limit, roots);
    if (!gathered) return std::unexpected(error_text(gathered.error()));
    page = std::move(*gathered);
  }  // the lock is released before the answer is written
  return page_json(page);
}

}  // namespace lu::app::commands
