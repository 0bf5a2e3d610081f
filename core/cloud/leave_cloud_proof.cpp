/*
 * Builds the evidence that a cloud service's media files are accounted for in the library. One
 * pass over the loaded facts classifies each media file of the service and adds it to the outcome,
 * album and year counts, while collecting the copies that stand for these files. The copies are
 * then reduced to distinct ids, because the metadata counts are per library copy and not per cloud
 * file. Totals are derived after the pass, and any failed query ends the work with its error
 * instead of a partial proof.
 */
#include <algorithm>
#include <map>

#include "core/cloud/leave_cloud.hpp"

namespace lu::leave_cloud {
namespace {

// Keepers whose date ("date") or place ("gps") the merge plan took from a Takeout
// sidecar of a cloud file, each list ascending.
struct MergePairs {
  // The ascending order holds only once merge_pairs has sorted both lists at its end; has depends
  // on it.
  std::vector<std::int64_t> date, gps;
};

// Binary search, so the list must be ascending. The helper below scans instead and accepts any
// order.
bool has(const std::vector<std::int64_t>& sorted, std::int64_t id) {
  return std::binary_search(sorted.begin(), sorted.end(), id);
}

bool in(const std::vector<std::int64_t>& ids, std::int64_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

// Metadata that a Takeout sidecar gave, either to the cloud file itself or, through
// the merge plan, to the library copy that stands for it.
Result<MergePairs> merge_pairs(sqlite::Connection& conn, std::int64_t job_id, const CloudFacts& facts,
                               const std::vector<std::int64_t>& cloud_ids) {
  auto st = conn.prepare("SELECT keeper_file_id, field, source_file_id FROM merge_plan WHERE job_id=?1 AND source='takeout_json'");
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  MergePairs pairs;
  auto read = st->each_row([&](sqlite::Statement& row) {
    // The facts map a plan row back to the source it came from. Rows whose file is not in the
    // facts, or belongs to a source outside this service, are dropped.
    const FileFacts* source = facts.find(row.int64(2).value_or(0));
    if (!source || !in(cloud_ids, source->source_id)) return;
    const std::string field = row.text(1).value_or("");
    if (field == "date") pairs.date.push_back(row.int64(0).value_or(0));
    if (field == "gps") pairs.gps.push_back(row.int64(0).value_or(0));
  });
  if (!read) return fail(read.error());
  // Repeated keepers may remain after sorting, which does no harm because the lists are only asked
  // whether an id is present.
  std::sort(pairs.date.begin(), pairs.date.end());
  std::sort(pairs.gps.begin(), pairs.gps.end());
  return pairs;
}

// Expects each copy once: a repeated id would raise every count again.
Result<ProofMetadata> metadata(sqlite::Connection& conn, std::int64_t job_id, const CloudFacts& facts,
                               const std::vector<std::int64_t>& cloud_ids, const std::vector<std::int64_t>& copies) {
  auto pairs = merge_pairs(conn, job_id, facts, cloud_ids);
  if (!pairs) return fail(pairs.error());
  ProofMetadata m;
  for (std::int64_t id : copies) {
    const FileFacts* f = facts.find(id);
    if (!f) continue;
    // Counted before the effective row is checked, so a copy without such a row can still add to
    // this number.
    if (f->enriched) ++m.written_into_files;
    if (!f->has_effective_row) continue;
    const bool own = in(cloud_ids, f->source_id);
    // Either route is enough, and a copy that qualifies by both still counts once. A merged date
    // needs the flag on the copy and a matching plan row from this service.
    if ((own && f->fix_takeout_date) || (f->fix_merged_date && has(pairs->date, id))) ++m.dates_from_json;
    if ((own && f->gps_takeout) || (f->gps_merged && has(pairs->gps, id))) ++m.gps_from_json;
    if (f->caption) ++m.captions;
    if (f->title) ++m.titles;
  }
  // Albums of the cloud's files that the plan uses as Takeout albums: one look-up per
  // distinct album name, not a scan of every album row of the job.
  auto used = conn.prepare("SELECT 1 FROM organize_albums WHERE job_id=?1 AND name=?2 AND kind='takeout' LIMIT 1");
  if (!used) return fail(used.error());
  for (const std::string& album : facts.albums) {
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

  std::vector<std::int64_t> copies;
  copies.reserve(facts->files.size());
  // Per album by its place in facts->albums; per year in a map (a few dozen years).
  std::vector<ProofAlbum> albums(facts->albums.size());
  std::map<std::int32_t, ProofYear> years;
  ProofYear no_year;
  for (const FileFacts& f : facts->files) {  // ascending ids
    if (!in(p.source_ids, f.source_id)) continue;
    // Files that are not media are tallied apart and leave the loop here, so they do not affect
    // the total, the bytes, the albums or the years.
    if (!f.media) {
      ++p.other_files;
      if (f.outcome != LedgerWord::none) ++p.other_files_accounted;
      continue;
    }
    // A negative recorded size counts as zero; cast directly, it would wrap to a huge unsigned
    // number.
    p.total_bytes += static_cast<std::uint64_t>(std::max<std::int64_t>(0, f.size));
    const Classified c = classify(*facts, f.id, p.source_ids);
    bool cloud_only = false;
    switch (c.outcome) {
      case CloudOutcome::in_library: ++p.in_library; break;
      // Set-aside files raise both counters, so set_aside is a part of in_library and must not be
      // added to it again.
      case CloudOutcome::set_aside: ++p.in_library, ++p.set_aside; break;
      case CloudOutcome::already_had: ++p.already_had; break;
      case CloudOutcome::same_in_cloud: ++p.same_in_cloud; break;
      case CloudOutcome::unreadable: ++p.unreadable; break;
      case CloudOutcome::skipped: ++p.skipped; break;
      case CloudOutcome::missing: ++p.missing; break;
    }
    if (c.outcome == CloudOutcome::in_library || c.outcome == CloudOutcome::set_aside ||
        c.outcome == CloudOutcome::same_in_cloud) {
      // These three outcomes must carry a copy, since it is read without a check. The file is
      // cloud-only when that copy is absent from the outside list.
      cloud_only = !has(outside, *c.copy);
    }
    if (cloud_only) ++p.cloud_only;
    if (c.copy) {
      const bool own = c.outcome == CloudOutcome::in_library || c.outcome == CloudOutcome::set_aside;
      // A file that is in the library itself answers for its own verification; otherwise the copy
      // standing for it does, if the facts hold it.
      const FileFacts* holder = own ? &f : facts->find(*c.copy);
      if (holder && holder->verified) ++p.verified;
      copies.push_back(*c.copy);
    }
    // Album numbers start at 1 and 0 means none, hence the subtraction below.
    if (f.album) {
      ProofAlbum& a = albums[f.album - 1];
      ++a.items;
      a.cloud_only += cloud_only;
    } else {
      ++p.not_in_album;
    }
    const auto year = year_of(*facts, f.id, c.copy);
    ProofYear& y = year ? years[*year] : no_year;
    y.year = year;
    ++y.items;
    y.cloud_only += cloud_only;
    ++p.total;
  }
  // Several cloud files can share one copy: 7, 9, 7 becomes 7, 9.
  std::sort(copies.begin(), copies.end());
  copies.erase(std::unique(copies.begin(), copies.end()), copies.end());
  // Most items first; equal counts by album text in byte order.
  for (std::size_t i = 0; i < albums.size(); ++i) {
    if (albums[i].items == 0) continue;  // an album of sidecars only
    albums[i].album = facts->albums[i];
    p.by_album.push_back(std::move(albums[i]));
  }
  std::sort(p.by_album.begin(), p.by_album.end(), [](const ProofAlbum& a, const ProofAlbum& b) {
    return a.items != b.items ? a.items > b.items : a.album < b.album;
  });
  // The map yields years in ascending order, and files without a year follow as one last group.
  for (auto& [year, y] : years) p.by_year.push_back(y);
  if (no_year.items > 0) p.by_year.push_back(no_year);
  // With 5 in the library (2 of them set aside), 3 already had and 1 same in cloud, the total is
  // 9; if 4 are cloud-only, 5 are also elsewhere. Cloud-only files come only from the first and
  // third groups, so the subtraction cannot go below zero.
  p.in_library_total = p.in_library + p.already_had + p.same_in_cloud;
  p.also_elsewhere = p.in_library_total - p.cloud_only;
  // Missing files alone prevent completeness; unreadable and skipped ones do not. A service
  // without media files is never complete.
  p.complete = p.total > 0 && p.missing == 0;

  auto meta = metadata(conn, job_id, *facts, p.source_ids, copies);
  if (!meta) return fail(meta.error());
  p.metadata = *meta;
  return p;
}

}  // namespace lu::leave_cloud
