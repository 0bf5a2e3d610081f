// The database side of Takeout sidecar matching: read the job's JSON and media rows,
// decide every link, claim and album in memory, then write the rows that change.
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/source/takeout.hpp"
#include "core/scan/takeout_match.hpp"
#include "core/base/text.hpp"

namespace lu::takeout {
namespace {

using OptText = std::optional<std::string>;
using OptId = std::optional<std::int64_t>;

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

struct Link {
  OptId sidecar_id;
  OptText rule;
  OptText album;
  bool operator==(const Link&) const = default;
};

struct Claim {
  OptId file_id;
  OptText rule;
  bool operator==(const Claim&) const = default;
};

// Runs a statement bound to the job and hands every row to `each`.
template <class Fn>
Status each_row(db::Connection& conn, std::string_view sql, std::int64_t job_id, Fn&& each) {
  auto st = conn.prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, job_id);
  return st->each_row(each);
}

Result<std::unordered_map<std::string, Group>> read_groups(db::Connection& conn, std::int64_t job_id) {
  std::unordered_map<std::string, Group> groups;
  auto st = each_row(conn,
                     "SELECT id, album_dir, json_name, title, album_title FROM sidecars WHERE job_id=?1"
                     " AND file_id NOT IN (SELECT file_id FROM ledger WHERE job_id=?1 AND outcome='unreadable'"
                     " AND reason='not found at the last scan')"
                     " ORDER BY album_dir, json_name, id",
                     job_id, [&](sqlite::Statement& s) {
                       Group& g = groups[text::to_lower(s.text(1).value_or(""))];
                       g.ids.push_back(s.int64(0).value_or(0));
                       g.names.push_back({s.text(2).value_or(""), s.text(3), s.text(4)});
                     });
  if (!st) return fail(st.error());
  return groups;
}

Result<std::vector<MediaRow>> read_media(db::Connection& conn, std::int64_t job_id) {
  std::vector<MediaRow> media;
  auto st = each_row(conn,
                     "SELECT f.id, f.takeout_album, f.rel_path, f.zip_entry FROM files f JOIN sources s ON s.id=f.source_id"
                     " WHERE f.job_id=?1 AND f.takeout_album IS NOT NULL AND f.kind IN ('photo','video')"
                     " AND f.id NOT IN (SELECT file_id FROM ledger WHERE job_id=?1 AND outcome='unreadable'"
                     " AND reason='not found at the last scan')"
                     " ORDER BY s.path, f.rel_path, f.zip_entry",
                     job_id, [&](sqlite::Statement& s) {
                       std::string entry = s.text(3).value_or("");
                       std::string path = entry.empty() ? s.text(2).value_or("") : std::move(entry);
                       media.push_back({s.int64(0).value_or(0), s.text(1).value_or(""),
                                        std::string(text::last_component(path))});
                     });
  if (!st) return fail(st.error());
  return media;
}

struct Decisions {
  std::vector<std::pair<std::int64_t, Link>> links;  // media order
  std::unordered_map<std::int64_t, Claim> claims;    // sidecar id -> owner
  std::uint64_t linked = 0;
};

Decisions decide(std::unordered_map<std::string, Group>& groups, const std::vector<MediaRow>& media) {
  Decisions out;
  out.links.reserve(media.size());
  for (const MediaRow& m : media) {
    Link link;
    Group* group = nullptr;
    if (auto it = groups.find(text::to_lower(m.takeout_album)); it != groups.end()) group = &it->second;
    if (group && !group->index) group->index = index_sidecar_names(group->names);
    if (!m.takeout_album.empty() && !is_year_folder(m.takeout_album))
      link.album = group && group->index->album_title ? *group->index->album_title : m.takeout_album;
    if (group) {
      if (auto match = find_sidecar(*group->index, m.name)) {
        ++out.linked;
        link.sidecar_id = group->ids[match->position];
        if (!match->rule.starts_with("edited+")) out.claims.try_emplace(*link.sidecar_id, Claim{m.id, match->rule});
        link.rule = std::move(match->rule);
      }
    }
    out.links.emplace_back(m.id, std::move(link));
  }
  return out;
}

Status write_links(db::Connection& conn, std::int64_t job_id, const Decisions& d) {
  std::unordered_map<std::int64_t, Link> current;
  auto read = each_row(conn,
                       "SELECT id, sidecar_id, sidecar_rule, album FROM files WHERE job_id=?1"
                       " AND takeout_album IS NOT NULL AND kind IN ('photo','video')",
                       job_id, [&](sqlite::Statement& s) {
                         current[s.int64(0).value_or(0)] = Link{s.int64(1), s.text(2), s.text(3)};
                       });
  if (!read) return read;
  auto update = conn.prepare("UPDATE files SET sidecar_id=?2, sidecar_rule=?3, album=?4 WHERE id=?1");
  if (!update) return fail(update.error());
  for (const auto& [id, link] : d.links) {
    if (auto it = current.find(id); it != current.end() && it->second == link) continue;
    auto st = update->bind_all(id, link.sidecar_id, link.rule, link.album).run();
    if (!st) return st;
  }
  return {};
}

Status write_claims(db::Connection& conn, std::int64_t job_id, const Decisions& d) {
  std::vector<std::pair<std::int64_t, Claim>> current;
  auto read = each_row(conn, "SELECT id, matched_file_id, match_rule FROM sidecars WHERE job_id=?1", job_id,
                       [&](sqlite::Statement& s) {
                         current.emplace_back(s.int64(0).value_or(0), Claim{s.int64(1), s.text(2)});
                       });
  if (!read) return read;
  auto update = conn.prepare("UPDATE sidecars SET matched_file_id=?2, match_rule=?3 WHERE id=?1");
  if (!update) return fail(update.error());
  for (const auto& [id, was] : current) {
    auto it = d.claims.find(id);
    Claim now = it == d.claims.end() ? Claim{} : it->second;
    if (now == was) continue;
    auto st = update->bind_all(id, now.file_id, now.rule).run();
    if (!st) return st;
  }
  return {};
}

}  // namespace

Status ensure_match_index(db::Connection& conn) {
  return conn.exec("CREATE INDEX IF NOT EXISTS sidecars_matched ON sidecars(matched_file_id)");
}

Result<std::uint64_t> match_sidecars(db::Connection& conn, std::int64_t job_id) {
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
