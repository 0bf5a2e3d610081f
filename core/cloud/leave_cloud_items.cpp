#include <algorithm>

#include "core/cloud/leave_cloud.hpp"
#include "core/store/db_file_location.hpp"

namespace lu::leave_cloud {
namespace {

constexpr std::uint64_t kPageCap = 500;

bool in(const std::vector<std::int64_t>& ids, std::int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// The name and the library path of one file of the page; the rest is in the facts.
struct PageTexts {
  std::string name;
  std::optional<std::string> library_path;
};

Result<PageTexts> page_texts(sqlite::Connection& conn, std::int64_t job_id, std::int64_t file_id,
                             std::int64_t holder) {
  PageTexts t;
  auto name = db::file_rel_path(conn, file_id);
  if (!name) return fail(name.error());
  if (*name) t.name = item_name((*name)->rel_path, (*name)->zip_entry);
  auto path = conn.cached("SELECT dest_path FROM library_files WHERE file_id=?1 AND job_id=?2");
  if (!path) return fail(path.error());
  (*path)->bind_all(holder, job_id);
  auto read = (*path)->each_row([&](sqlite::Statement& row) { t.library_path = row.text(0); });
  if (!read) return fail(read.error());
  return t;
}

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

  // The whole list is classified from the lean facts; only the page's own rows and their
  // copies get their dates, names and library paths, so a page costs one classification
  // pass and a few look-ups per item.
  auto facts = load_facts(conn, job_id, *ids, Detail::classify);
  if (!facts) return fail(facts.error());
  const auto outside = outside_copies(*facts, *ids);
  std::vector<std::pair<std::int64_t, Classified>> picked;
  std::uint64_t seen = 0;
  for (const FileFacts& f : facts->files) {  // ascending ids
    if (!f.media || !in(*ids, f.source_id)) continue;
    const Classified c = classify(*facts, f.id, *ids);
    const bool kept_here = c.outcome == CloudOutcome::in_library || c.outcome == CloudOutcome::set_aside ||
                           c.outcome == CloudOutcome::same_in_cloud;
    if (!kept_here || std::binary_search(outside.begin(), outside.end(), *c.copy)) continue;
    if (seen++ < offset) continue;
    picked.emplace_back(f.id, c);
    if (picked.size() == cap) break;
  }

  // The page's files and their copies with the effective dates that give their years.
  CloudFacts rows;
  for (const auto& [id, c] : picked) {
    rows.files.push_back(*facts->find(id));
    if (const FileFacts* copy = facts->find(*c.copy)) rows.files.push_back(*copy);
  }
  std::sort(rows.files.begin(), rows.files.end(), [](const FileFacts& a, const FileFacts& b) { return a.id < b.id; });
  rows.files.erase(std::unique(rows.files.begin(), rows.files.end(),
                               [](const FileFacts& a, const FileFacts& b) { return a.id == b.id; }),
                   rows.files.end());
  if (auto read = fill_details(conn, job_id, rows.files); !read) return fail(read.error());

  page.reserve(picked.size());
  for (const auto& [id, c] : picked) {
    const FileFacts& f = *rows.find(id);
    const std::int64_t holder = c.outcome == CloudOutcome::same_in_cloud ? *c.copy : id;
    auto texts = page_texts(conn, job_id, id, holder);
    if (!texts) return fail(texts.error());
    CloudOnlyItem item;
    item.file_id = id;
    item.name = std::move(texts->name);
    if (f.album) item.album = facts->albums[f.album - 1];
    item.year = year_of(rows, id, c.copy);
    item.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, f.size));
    item.library_path = std::move(texts->library_path);
    page.push_back(std::move(item));
  }
  return page;
}

}  // namespace lu::leave_cloud
