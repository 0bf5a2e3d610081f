#include <algorithm>

#include "core/cloud/leave_cloud.hpp"

namespace lu::leave_cloud {
namespace {

constexpr std::uint64_t kPageCap = 500;

}  // namespace

Result<std::vector<CloudOnlyItem>> cloud_only_items(sqlite::Connection& conn, std::int64_t job_id,
                                                    std::int64_t source_id, std::uint64_t offset,
                                                    std::uint64_t limit) {
  const std::uint64_t cap = std::min(limit, kPageCap);
  auto service = service_of_source(conn, job_id, source_id);
  if (!service) return fail(service.error());
  auto ids = cloud_sources(conn, job_id, *service);
  if (!ids) return fail(ids.error());
  std::vector<CloudOnlyItem> page;
  if (cap == 0) return page;

  // The whole list is classified from the lean facts; only the page's own rows are read
  // in full, so a page costs one classification pass and at most 500 look-ups.
  auto facts = load_facts(conn, job_id, *ids, Detail::classify);
  if (!facts) return fail(facts.error());
  const auto outside = outside_copies(*facts, *ids);
  std::vector<std::pair<std::int64_t, Classified>> picked;
  std::uint64_t seen = 0;
  for (std::int64_t id : cloud_media(*facts, *ids)) {
    const Classified c = classify(*facts, id, *ids);
    const bool kept_here = c.outcome == CloudOutcome::in_library || c.outcome == CloudOutcome::set_aside ||
                           c.outcome == CloudOutcome::same_in_cloud;
    if (!kept_here || (!outside.empty() && outside.contains(*c.copy))) continue;
    if (seen++ < offset) continue;
    picked.emplace_back(id, c);
    if (picked.size() == cap) break;
  }

  CloudFacts rows;
  for (const auto& [id, c] : picked) {
    if (auto st = load_file(conn, job_id, id, rows); !st) return fail(st.error());
    if (auto st = load_file(conn, job_id, *c.copy, rows); !st) return fail(st.error());
  }
  page.reserve(picked.size());
  for (const auto& [id, c] : picked) {
    const FileFacts& f = rows.files.at(id);
    CloudOnlyItem item;
    item.file_id = id;
    item.name = item_name(f);
    item.album = f.album;
    item.year = year_of(rows, id, c.copy);
    item.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, f.size));
    const std::int64_t holder = c.outcome == CloudOutcome::same_in_cloud ? *c.copy : id;
    if (auto path = rows.library_paths.find(holder); path != rows.library_paths.end()) item.library_path = path->second;
    page.push_back(std::move(item));
  }
  return page;
}

}  // namespace lu::leave_cloud
