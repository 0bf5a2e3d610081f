/*
 * Builds one page of review groups by cutting a slice out of the class's scored order and joining
 * rows, members, decisions and source labels to it. The scores fix the order; the other reads are
 * matched to it by group id, and member extras are added last, by position.
 */
#include "core/review/review_page.hpp"

#include <algorithm>
#include <map>
#include <span>

#include "core/review/review_db_page.hpp"
#include "core/review/review_risk.hpp"
#include "core/review/review_scores.hpp"
#include "core/source/sources.hpp"

namespace lu::review {

namespace {

// Source label, camera and place of every member.
Status add_member_extras(sqlite::Connection& conn, std::vector<ReviewGroup>& page,
                         const std::map<std::int64_t, std::string>& labels) {
  // The ids are laid out group by group, member by member, and the loop below walks the same order
  // with one running index. That works because member_facts answers exactly one entry per id or
  // fails.
  std::vector<std::int64_t> ids;
  for (const auto& g : page)
    for (const auto& m : g.group.members) ids.push_back(m.file_id);
  auto facts = member_facts(conn, ids);
  if (!facts) return fail(facts.error());
  std::size_t next = 0;
  for (auto& g : page) {
    for (std::size_t k = 0; k < g.group.members.size(); ++k) {
      const auto& f = (*facts)[next++];
      auto label = labels.find(f.source_id);
      g.extras.push_back({label == labels.end() ? std::string() : label->second, camera_name(f.make, f.model),
                          f.has_place, f.thumb_key});
    }
  }
  return {};
}

}  // namespace

Result<std::vector<ReviewGroup>> gather_review_page(sqlite::Connection& conn, std::int64_t job_id,
                                                    analysis::AnalysisClass cls, std::uint64_t offset,
                                                    std::uint64_t limit, analysis::SourceRoots& roots) {
  auto scored = class_scores(conn, job_id, cls);
  if (!scored) return fail(scored.error());
  const std::vector<GroupRisk>& all = **scored;
  std::vector<ReviewGroup> page;
  if (limit == 0 || offset >= all.size()) return page;
  // The test above keeps the unsigned subtraction from wrapping. With 1200 groups, offset 1000 and
  // limit 900 the smallest of 900, 500 and 200 is taken, so 200.
  std::size_t count = std::min<std::uint64_t>({limit, kReviewPageMax, all.size() - offset});
  std::span<const GroupRisk> chosen(all.data() + offset, count);
  auto rows = page_group_rows(conn, job_id, chosen);
  if (!rows) return fail(rows.error());
  auto groups = analysis::group_members(conn, std::move(*rows), roots);
  if (!groups) return fail(groups.error());
  auto decisions = read_decisions(conn, job_id);
  if (!decisions) return fail(decisions.error());
  auto labels = sources::source_labels(conn, job_id, [&](const db::SourceRow& src) {
    return roots.root(src.path, db::source_kind_word(src.kind));
  });
  if (!labels) return fail(labels.error());
  // Rows may be fewer than the chosen scores, so risks are found by id and not by index. The
  // pointers reach into the scores held by `scored`.
  std::map<std::int64_t, const GroupRisk*> risk_of;
  for (const auto& g : chosen) risk_of.emplace(g.group_id, &g);
  for (auto& g : *groups) {
    const GroupRisk& r = *risk_of.at(g.id);
    // Looked up before the push below moves g away.
    auto d = decisions->find(g.id);
    page.push_back({std::move(g), {}, r.risk, r.risk_reasons,
                    d == decisions->end() ? std::nullopt : std::optional<Decision>(d->second)});
  }
  if (auto ok = add_member_extras(conn, page, *labels); !ok) return fail(ok.error());
  return page;
}

}  // namespace lu::review
