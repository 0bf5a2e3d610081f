#include <algorithm>
#include <set>

#include "core/base/text.hpp"
#include "core/cloud/leave_cloud.hpp"

namespace lu::leave_cloud {
namespace {

bool is_media(const FileFacts& f) { return f.kind == "photo" || f.kind == "video"; }

bool has_piece(std::string_view fixes, std::string_view word) {
  while (true) {
    const auto comma = fixes.find(',');
    if (text::trim_white_space(fixes.substr(0, comma)) == word) return true;
    if (comma == std::string_view::npos) return false;
    fixes.remove_prefix(comma + 1);
  }
}

bool present(const std::optional<std::string>& s) { return s && !text::trim_white_space(*s).empty(); }

using MergePairs = std::set<std::pair<std::int64_t, std::string>>;

// Metadata that a Takeout sidecar gave, either to the cloud file itself or, through
// the merge plan, to the library copy that stands for it.
Result<MergePairs> merge_pairs(sqlite::Connection& conn, std::int64_t job_id, const CloudFacts& facts,
                               const std::vector<std::int64_t>& cloud_ids) {
  auto st = conn.prepare("SELECT keeper_file_id, field, source_file_id FROM merge_plan WHERE job_id=?1 AND source='takeout_json'");
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  MergePairs pairs;
  auto read = st->each_row([&](sqlite::Statement& row) {
    auto source = facts.files.find(row.int64(2).value_or(0));
    if (source == facts.files.end()) return;
    if (std::find(cloud_ids.begin(), cloud_ids.end(), source->second.source_id) == cloud_ids.end()) return;
    pairs.emplace(row.int64(0).value_or(0), row.text(1).value_or(""));
  });
  if (!read) return fail(read.error());
  return pairs;
}

Result<ProofMetadata> metadata(sqlite::Connection& conn, std::int64_t job_id, const CloudFacts& facts,
                               const std::vector<std::int64_t>& cloud_ids,
                               const std::unordered_set<std::int64_t>& copies) {
  auto pairs = merge_pairs(conn, job_id, facts, cloud_ids);
  if (!pairs) return fail(pairs.error());
  auto is_cloud = [&](const FileFacts& f) {
    return std::find(cloud_ids.begin(), cloud_ids.end(), f.source_id) != cloud_ids.end();
  };
  ProofMetadata m;
  for (std::int64_t id : copies) {
    auto it = facts.files.find(id);
    if (it == facts.files.end()) continue;
    const FileFacts& f = it->second;
    if (f.enriched) ++m.written_into_files;
    if (!f.fixes) continue;  // no date_effective row
    const bool own = is_cloud(f);
    if ((own && has_piece(*f.fixes, "takeout_date")) ||
        (has_piece(*f.fixes, "merged_date") && pairs->contains({id, "date"}))) {
      ++m.dates_from_json;
    }
    if ((own && f.gps_from == "takeout_json") || (f.gps_from == "merged" && pairs->contains({id, "gps"}))) {
      ++m.gps_from_json;
    }
    if (present(f.caption)) ++m.captions;
    if (present(f.title)) ++m.titles;
  }
  // Albums of the cloud's files that the plan uses as Takeout albums: one look-up per
  // distinct album name, not a scan of every album row of the job.
  std::set<std::string> albums;
  for (const auto& [id, f] : facts.files) {
    if (f.album && is_cloud(f)) albums.insert(*f.album);
  }
  auto used = conn.prepare("SELECT 1 FROM organize_albums WHERE job_id=?1 AND name=?2 AND kind='takeout' LIMIT 1");
  if (!used) return fail(used.error());
  for (const std::string& album : albums) {
    used->bind_all(job_id, album);
    auto hit = used->query_int();
    if (!hit) return fail(hit.error());
    if (*hit) ++m.albums_used;
  }
  return m;
}

}  // namespace

Result<CloudProof> build_proof(sqlite::Connection& conn, std::int64_t job_id, CloudService service) {
  CloudProof p;
  p.service = service;
  auto ids = cloud_sources(conn, job_id, service);
  if (!ids) return fail(ids.error());
  p.source_ids = *ids;
  auto facts = load_facts(conn, job_id, p.source_ids);
  if (!facts) return fail(facts.error());
  p.library_done = facts->library_done;
  const auto outside = outside_copies(*facts, p.source_ids);

  std::vector<std::int64_t> walk;
  for (const auto& [id, f] : facts->files) {
    if (std::find(p.source_ids.begin(), p.source_ids.end(), f.source_id) != p.source_ids.end()) walk.push_back(id);
  }
  std::sort(walk.begin(), walk.end());

  std::unordered_set<std::int64_t> copies;
  std::map<std::string, ProofAlbum> albums;
  std::map<std::int32_t, ProofYear> years;
  ProofYear no_year;
  for (std::int64_t id : walk) {
    const FileFacts& f = facts->files.at(id);
    if (!is_media(f)) {
      ++p.other_files;
      if (f.outcome) ++p.other_files_accounted;
      continue;
    }
    p.total_bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(0, f.size));
    const Classified c = classify(*facts, id, p.source_ids);
    bool cloud_only = false;
    switch (c.outcome) {
      case CloudOutcome::in_library: ++p.in_library; break;
      case CloudOutcome::set_aside: ++p.in_library, ++p.set_aside; break;
      case CloudOutcome::already_had: ++p.already_had; break;
      case CloudOutcome::same_in_cloud: ++p.same_in_cloud; break;
      case CloudOutcome::unreadable: ++p.unreadable; break;
      case CloudOutcome::skipped: ++p.skipped; break;
      case CloudOutcome::missing: ++p.missing; break;
    }
    if (c.outcome == CloudOutcome::in_library || c.outcome == CloudOutcome::set_aside ||
        c.outcome == CloudOutcome::same_in_cloud) {
      cloud_only = outside.empty() || !outside.contains(*c.copy);
    }
    if (cloud_only) ++p.cloud_only;
    if (c.copy) {
      const bool own = c.outcome == CloudOutcome::in_library || c.outcome == CloudOutcome::set_aside;
      if (facts->verified.contains(own ? id : *c.copy)) ++p.verified;
      copies.insert(*c.copy);
    }
    if (f.album) {
      ProofAlbum& a = albums[*f.album];
      a.album = *f.album;
      ++a.items;
      a.cloud_only += cloud_only;
    } else {
      ++p.not_in_album;
    }
    const auto year = year_of(*facts, id, c.copy);
    ProofYear& y = year ? years[*year] : no_year;
    y.year = year;
    ++y.items;
    y.cloud_only += cloud_only;
    ++p.total;
  }
  for (auto& [name, a] : albums) p.by_album.push_back(std::move(a));
  std::stable_sort(p.by_album.begin(), p.by_album.end(),
                   [](const ProofAlbum& a, const ProofAlbum& b) { return a.items > b.items; });
  for (auto& [year, y] : years) p.by_year.push_back(y);
  if (no_year.items > 0) p.by_year.push_back(no_year);
  p.in_library_total = p.in_library + p.already_had + p.same_in_cloud;
  p.also_elsewhere = p.in_library_total - p.cloud_only;
  p.complete = p.total > 0 && p.missing == 0;

  auto meta = metadata(conn, job_id, *facts, p.source_ids, copies);
  if (!meta) return fail(meta.error());
  p.metadata = *meta;
  return p;
}

}  // namespace lu::leave_cloud
