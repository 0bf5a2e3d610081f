// The database side of Takeout sidecar matching: read the job's JSON and media rows
// (through the store's readers), decide every link, claim and album in memory, then
// write the rows that change.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/source/takeout.hpp"
#include "core/scan/takeout_match.hpp"
#include "core/base/text.hpp"
#include "core/store/db_takeout_rows.hpp"

namespace lu::takeout {
namespace {

using OptText = std::optional<std::string>;
using OptId = std::optional<std::int64_t>;

// The sidecars of one folder. Both vectors grow together, so a position found through the index
// also picks the database id.
struct Group {
  std::vector<SidecarName> names;  // group order
  std::vector<std::int64_t> ids;   // sidecars.id per position
  std::optional<AlbumIndex> index; // built when a media file first needs it
};

struct MediaRow {
  std::int64_t id = 0;
  std::string takeout_album;
  std::string name;  // last component of the zip entry, else of rel_path
};

using Link = db::TakeoutLink;
using Claim = db::SidecarClaim;

Result<std::unordered_map<std::string, Group>> read_groups(db::Connection& conn, std::int64_t job_id) {
  std::unordered_map<std::string, Group> groups;
  auto st = db::for_each_takeout_sidecar(conn, job_id, [&](db::TakeoutSidecarRow&& s) {
    // Folders that differ only in case share one group. Positions follow the order in which the
    // reader delivers rows, and that order settles ties between equally ranked JSON names.
    Group& g = groups[text::to_lower(s.album_dir)];
    g.ids.push_back(s.id);
    g.names.push_back({std::move(s.json_name), std::move(s.title), std::move(s.album_title)});
  });
  if (!st) return fail(st.error());
  return groups;
}

Result<std::vector<MediaRow>> read_media(db::Connection& conn, std::int64_t job_id) {
  std::vector<MediaRow> media;
  auto st = db::for_each_takeout_media(conn, job_id, [&](db::TakeoutMediaRow&& s) {
    // A zip member is named by its entry; rel_path counts only when there is no entry.
    std::string path = s.zip_entry.empty() ? std::move(s.rel_path) : std::move(s.zip_entry);
    media.push_back({s.id, std::move(s.takeout_album), std::string(text::last_component(path))});
  });
  if (!st) return fail(st.error());
  return media;
}

struct Decisions {
  std::vector<std::pair<std::int64_t, Link>> links;  // media order
  // A sidecar missing here has no owner, which write_claims turns into an empty claim.
  std::unordered_map<std::int64_t, Claim> claims;    // sidecar id -> owner
  std::uint64_t linked = 0;
};

// Works purely in memory, in the order of the media rows. That order matters: the first file that
// may claim a sidecar keeps it.
Decisions decide(std::unordered_map<std::string, Group>& groups, const std::vector<MediaRow>& media) {
  Decisions out;
  out.links.reserve(media.size());
  for (const MediaRow& m : media) {
    Link link;
    Group* group = nullptr;
    if (auto it = groups.find(text::to_lower(m.takeout_album)); it != groups.end()) group = &it->second;
    // Must run before the album title is read below, which dereferences the index. Later files of
    // the group reuse it, and a folder without media never pays for one.
    if (group && !group->index) group->index = index_sidecar_names(group->names);
    // An empty or year folder leaves only the album unset; the file can still be linked to a
    // sidecar further down.
    if (!m.takeout_album.empty() && !is_year_folder(m.takeout_album))
      link.album = group && group->index->album_title ? *group->index->album_title : m.takeout_album;
    if (group) {
      if (auto match = find_sidecar(*group->index, m.name)) {
        ++out.linked;
        link.sidecar_id = group->ids[match->position];
        // try_emplace leaves an existing owner in place, so a second file that matches the same
        // JSON is linked and counted but does not claim it. The rule is copied here and moved on
        // the next line, so the two must stay in this order.
        if (!match->rule.starts_with("edited+")) out.claims.try_emplace(*link.sidecar_id, Claim{m.id, match->rule});
        link.rule = std::move(match->rule);
      }
    }
    out.links.emplace_back(m.id, std::move(link));
  }
  return out;
}

Status write_links(db::Connection& conn, std::int64_t job_id, const Decisions& d) {
  // The stored links are read in full before the first update, so no row changes while the reader
  // is still walking them.
  std::unordered_map<std::int64_t, Link> current;
  auto read = db::for_each_takeout_link(conn, job_id, [&](std::int64_t id, Link&& link) {
    current[id] = std::move(link);
  });
  if (!read) return read;
  for (const auto& [id, link] : d.links) {
    // A file whose stored link is equal is skipped, so a repeated run over unchanged data writes
    // no links.
    if (auto it = current.find(id); it != current.end() && it->second == link) continue;
    auto st = db::set_takeout_link(conn, id, link);
    if (!st) return st;
  }
  return {};
}

Status write_claims(db::Connection& conn, std::int64_t job_id, const Decisions& d) {
  std::vector<std::pair<std::int64_t, Claim>> current;
  auto read = db::for_each_sidecar_claim(conn, job_id, [&](std::int64_t id, Claim&& claim) {
    current.emplace_back(id, std::move(claim));
  });
  if (!read) return read;
  // Walks the stored rows rather than the new claims so that outdated ones are cleared too. If
  // sidecar 7 belonged to file 3 and nothing claims it now, `now` is an empty Claim, differs from
  // `was`, and is written.
  for (const auto& [id, was] : current) {
    auto it = d.claims.find(id);
    Claim now = it == d.claims.end() ? Claim{} : it->second;
    if (now == was) continue;
    auto st = db::set_sidecar_claim(conn, id, now);
    if (!st) return st;
  }
  return {};
}

}  // namespace

Status ensure_match_index(db::Connection& conn) {
  return conn.exec("CREATE INDEX IF NOT EXISTS sidecars_matched ON sidecars(matched_file_id)");
}

Result<std::uint64_t> match_sidecars(db::Connection& conn, std::int64_t job_id) {
  // Opened before the reads, so the decisions and the rows they are compared with come from the
  // same transaction. Every failure below returns before the commit.
  auto tx = db::begin_transaction(conn);
  if (!tx) return fail(tx.error());
  if (auto st = ensure_match_index(conn); !st) return fail(st.error());
  auto groups = read_groups(conn, job_id);
  if (!groups) return fail(groups.error());
  auto media = read_media(conn, job_id);
  if (!media) return fail(media.error());
  Decisions decisions = decide(*groups, *media);
  if (auto st = write_links(conn, job_id, decisions); !st) return fail(st.error());
  if (auto st = write_claims(conn, job_id, decisions); !st) return fail(st.error());
  if (auto st = tx->commit(); !st) return fail(st.error());
  return decisions.linked;
}

}  // namespace lu::takeout
