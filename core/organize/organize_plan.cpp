// The plan build: kept files -> assets -> events (named groups, then clusters) -> names
// and folders -> placed files -> the stored plan.
#include "core/organize/organize_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/base/text.hpp"
#include "core/organize/cluster.hpp"
#include "core/organize/geo.hpp"
#include "core/organize/organize_event_name.hpp"
#include "core/organize/organize_inputs.hpp"
#include "core/source/dates.hpp"
#include "core/source/sources.hpp"
#include "core/base/diag_panic.hpp"
#include "core/store/safe_name.hpp"

namespace lu::organize {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The asset's date from the stored text: its first 19 bytes as "YYYY-MM-DD HH:MM:SS",
// else its first 10 as a date at midnight; anything else is no date. No zone is applied.
std::optional<dates::DateTime> plan_date(const std::optional<std::string>& stored) {
  if (!stored) return std::nullopt;
  std::string_view t = *stored;
  std::string_view head = t.size() > 19 && !is_continuation(t[19]) ? t.substr(0, 19) : t;
  if (auto d = dates::parse_stored_date_time(head)) return d;
  if (t.size() < 10 || (t.size() > 10 && is_continuation(t[10]))) return std::nullopt;
  return dates::parse_stored_date_time(std::string(t.substr(0, 10)) + " 00:00:00");
}

// A position only when both values are finite and not the (0, 0) of a missing one.
std::optional<cluster::Point> usable_gps(std::optional<double> lat, std::optional<double> lon) {
  if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return std::nullopt;
  if (*lat == 0.0 && *lon == 0.0) return std::nullopt;
  return cluster::Point{*lat, *lon};
}

// The tidied titles of folder, album and collection names, each worked out once: a
// library has few distinct names for many files.
class Titles {
 public:
  // The tidied title, untrimmed; none when nothing but white space is left.
  std::optional<std::string> of(const std::optional<std::string>& raw) {
    if (!raw) return std::nullopt;
    auto [at, added] = seen_.try_emplace(*raw);
    if (added) {
      std::string tidy = dates::tidy_title(*raw);
      if (!text::trim_white_space(tidy).empty()) at->second = std::move(tidy);
    }
    return at->second;
  }

 private:
  std::unordered_map<std::string, std::optional<std::string>> seen_;
};

std::int64_t seconds_of(const dates::DateTime& d) {
  auto s = dates::to_unix(d);
  LU_ASSERT(s.has_value());  // dates here come from parse_stored_date_time: real dates
  return *s;
}

struct Inputs {
  std::vector<PlanAsset> assets;
  std::map<std::string, std::string> renames;  // key -> name
  std::string stamp;
};

PlanAsset asset_from(const KeptRow& r, const std::map<std::int64_t, std::string>& labels, Titles& titles) {
  PlanAsset a;
  a.primary_id = r.primary_id;
  auto label = labels.find(r.source_id);
  a.source_label = label != labels.end() ? label->second : "source";
  a.rel_path = r.primary_rel_path;
  a.zip_entry = r.primary_zip_entry;
  a.date = plan_date(r.date);
  a.gps = usable_gps(r.gps_lat, r.gps_lon);
  a.folder = titles.of(r.folder_name);
  a.album = titles.of(r.album);
  a.collection = titles.of(r.collection);
  return a;
}

// The primary first, then the others by file id (the rows came in file id order).
void primary_first(PlanAsset& a) {
  auto primary = std::ranges::find(a.members, a.primary_id, &PlanMember::file_id);
  if (primary != a.members.end()) std::rotate(a.members.begin(), primary, primary + 1);
}

// The assets of the kept files; every row also goes into the stamp's hash, so the stamp
// describes exactly the rows the plan is made from.
Result<std::vector<PlanAsset>> read_assets(db::Connection& conn, std::int64_t job_id,
                                           const std::map<std::int64_t, std::string>& labels, InputHash& hash) {
  std::vector<PlanAsset> assets;
  Titles titles;
  auto done = each_kept_row(conn, job_id, [&](KeptRow&& r) {
    hash.add(r);
    if (assets.empty() || assets.back().primary_id != r.primary_id) assets.push_back(asset_from(r, labels, titles));
    assets.back().members.push_back(
        {r.file_id, std::string(file_name_of(r.rel_path, r.zip_entry)), std::move(r.library_path)});
  });
  if (!done) return fail(done.error());
  for (auto& a : assets) primary_first(a);
  return assets;
}

Result<std::map<std::string, std::string>> read_renames(db::Connection& conn, std::int64_t job_id) {
  auto stmt = conn.cached("SELECT key, name FROM organize_renames WHERE job_id=?1");
  if (!stmt) return fail(stmt.error());
  std::map<std::string, std::string> renames;
  auto done = (*stmt)->bind(1, job_id).each_row([&](sqlite::Statement& s) {
    renames[s.text(0).value_or("")] = s.text(1).value_or("");
  });
  if (!done) return fail(done.error());
  return renames;
}

// Everything the build reads, from one snapshot of the database, so that the stored
// stamp describes exactly the rows the plan was made from.
Result<Inputs> read_inputs(db::Connection& conn, std::int64_t job_id) {
  auto labels = sources::source_labels(conn, job_id);
  if (!labels) return fail(labels.error());
  auto snapshot = sqlite::Transaction::snapshot(conn);
  if (!snapshot) return fail(snapshot.error());
  Inputs in;
  InputHash hash(*labels);
  auto assets = read_assets(conn, job_id, *labels, hash);
  if (!assets) return fail(assets.error());
  in.assets = std::move(*assets);
  auto renames = read_renames(conn, job_id);
  if (!renames) return fail(renames.error());
  in.renames = std::move(*renames);
  auto parts = read_stamp_parts(conn, job_id);
  if (!parts) return fail(parts.error());
  in.stamp = stamp_text(hash.rows(), hash.digest(), *parts);
  if (*snapshot) {
    auto done = (*snapshot)->commit();
    if (!done) return fail(done.error());
  }
  return in;
}

// An event before naming.
struct PendingEvent {
  std::string key;
  std::string raw_name;
  std::vector<std::size_t> assets;
  std::optional<std::string> place;
  std::optional<std::string> existing_folder;
  std::string source;
};

using AlbumKey = std::pair<std::string, std::string>;  // name, kind
using GroupKey = std::pair<std::int32_t, std::string>;  // year, name key

struct Grouping {
  std::vector<Placement> placements;
  std::map<AlbumKey, std::vector<std::size_t>> albums;
  std::vector<PendingEvent> events;
};

// Collections, undated files, named groups by (year, name key), and the rest.
std::vector<std::size_t> first_pass(std::span<const PlanAsset> assets, Grouping& g,
                                    std::map<GroupKey, std::vector<std::size_t>>& named) {
  std::vector<std::size_t> rest;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const PlanAsset& a = assets[i];
    if (a.album) g.albums[{*a.album, "takeout"}].push_back(i);
    if (a.collection) {
      g.placements[i] = Placement::in_collection(safe_name::sanitize(*a.collection));
    } else if (!a.date) {
      g.placements[i] = Placement::undated();
    } else if (a.folder || a.album) {
      named[{a.date->year, safe_name::nfc(a.folder ? *a.folder : *a.album)}].push_back(i);
    } else {
      rest.push_back(i);
    }
  }
  return rest;
}

std::string named_source(const PlanAsset& a) {
  if (!a.folder) return "album";
  if (!a.album) return "folder";
  return safe_name::nfc(*a.folder) == safe_name::nfc(*a.album) ? "album" : "folder";
}

// Named groups become events, unless they span 61 days or more and were never an event
// folder of an earlier build: then they are albums of kind "long" in month folders.
void named_events(std::span<const PlanAsset> assets, const std::map<GroupKey, std::vector<std::size_t>>& named,
                  Grouping& g) {
  for (const auto& [key, group] : named) {
    const PlanAsset& first = assets[group.front()];
    const std::string& name = first.folder ? *first.folder : *first.album;
    auto existing = existing_event_folder(assets, group);
    if (!existing) {
      auto [lo, hi] = std::ranges::minmax(group, {}, [&](std::size_t i) { return *assets[i].date; });
      if (seconds_of(*assets[hi].date) - seconds_of(*assets[lo].date) >= kLongGroupSeconds) {
        auto& album = g.albums[{name, "long"}];
        album.insert(album.end(), group.begin(), group.end());
        continue;
      }
    }
    for (std::size_t i : group) g.placements[i] = Placement::in_event(g.events.size());
    g.events.push_back({"n:" + std::to_string(key.first) + ":" + key.second, name, group, std::nullopt,
                        std::move(existing), named_source(first)});
  }
}

// Dated files of no named group: clusters of three assets or more become events named
// after the nearest place of their centroid (or unnamed).
void cluster_events(std::span<const PlanAsset> assets, std::vector<std::size_t> rest, Grouping& g) {
  // Assets are in primary id order, so the index breaks ties of equal dates.
  std::ranges::sort(rest, [&](std::size_t x, std::size_t y) {
    return std::tie(*assets[x].date, x) < std::tie(*assets[y].date, y);
  });
  std::vector<cluster::ClusterItem> items;
  items.reserve(rest.size());
  for (std::size_t i : rest) items.push_back({assets[i].gps, seconds_of(*assets[i].date)});
  auto clusters = cluster::split_by_time(items);
  clusters = cluster::merge_trips(items, std::move(clusters), cluster::home_point(items));
  for (const cluster::Cluster& c : clusters) {
    if (c.size() < 3) continue;
    PendingEvent e;
    for (std::size_t item : c) e.assets.push_back(rest[item]);
    std::ranges::sort(e.assets);
    e.key = "c:" + std::to_string(assets[e.assets.front()].primary_id);
    const geo::Place* place = nullptr;
    if (auto centre = cluster::centroid(items, c)) place = geo::nearest_place(centre->lat, centre->lon);
    if (place) {
      e.raw_name = place->name;
      e.place = geo::place_text(*place);
      e.source = "place";
    } else {
      e.source = "cluster";
    }
    for (std::size_t i : e.assets) g.placements[i] = Placement::in_event(g.events.size());
    g.events.push_back(std::move(e));
  }
}

struct Named {
  std::string name;  // stored name
  std::optional<std::string> folder;
};

// The event's name (a rename, else the automatic one) and its folder: a folder kept from
// an earlier build until the event is renamed, else "YYYY/YYYY-MM-DD Name" of its start.
Named name_event(const PendingEvent& e, const dates::DateTime& start,
                 const std::map<std::string, std::string>& renames) {
  auto rename = renames.find(e.key);
  std::string chosen;
  if (rename != renames.end()) chosen = event_name(rename->second);
  if (chosen.empty() || chosen == "_") chosen = e.raw_name.empty() ? std::string() : event_name(e.raw_name);
  Named n;
  if (e.existing_folder && rename == renames.end()) {
    n.folder = e.existing_folder;
  } else if (!chosen.empty()) {
    std::string day = dates::format_date_time(start).substr(0, 10);
    n.folder = day.substr(0, 4) + "/" + safe_name::sanitize(day + " " + chosen);
  }
  n.name = chosen.empty() ? e.raw_name : chosen;
  return n;
}

const dates::DateTime& earliest(std::span<const PlanAsset> assets, const std::vector<std::size_t>& list) {
  return *assets[*std::ranges::min_element(list, {}, [&](std::size_t i) { return *assets[i].date; })].date;
}

std::string samples_json(const std::vector<std::int64_t>& samples) {
  std::string out = "[";
  for (std::size_t i = 0; i < samples.size(); ++i) out += (i ? "," : "") + std::to_string(samples[i]);
  return out + "]";
}

// The stored record of an event: assets in time order give samples, start, end and,
// when the event has no place yet, the place of its middle geotagged asset.
OrganizeEvent event_record(std::span<const PlanAsset> assets, const PendingEvent& e, Named named,
                           bool renamed) {
  std::vector<std::size_t> sorted = e.assets;
  std::ranges::sort(sorted, [&](std::size_t x, std::size_t y) {
    return std::tie(assets[x].date, x) < std::tie(assets[y].date, y);
  });
  OrganizeEvent ev;
  ev.key = e.key;
  ev.name = std::move(named.name);
  ev.folder = std::move(named.folder);
  const std::size_t n = sorted.size(), k = std::min<std::size_t>(n, 6);
  for (std::size_t j = 0; j < k; ++j) ev.samples.push_back(assets[sorted[j * n / k]].primary_id);
  std::vector<std::size_t> dated, geotagged;
  for (std::size_t i : sorted) {
    if (assets[i].date) dated.push_back(i);
    if (assets[i].gps) geotagged.push_back(i);
    ev.files += assets[i].members.size();
  }
  if (!dated.empty()) {
    ev.start = dates::format_date_time(*assets[dated.front()].date);
    ev.end = dates::format_date_time(*assets[dated.back()].date);
  }
  ev.place = e.place;
  if (!ev.place && !geotagged.empty()) {
    const cluster::Point& p = *assets[geotagged[geotagged.size() / 2]].gps;
    if (const geo::Place* place = geo::nearest_place(p.lat, p.lon)) ev.place = geo::place_text(*place);
  }
  ev.assets = n;
  ev.source = e.source;
  ev.renamed = renamed;
  return ev;
}

// In the loader's order, which sorts the folders with their trailing "/" ("a b/" before
// "a/"), so that a plan answers the same whether it was just built or read back.
std::vector<FolderCount> counts_of(const std::map<std::string, std::uint64_t>& m) {
  std::vector<FolderCount> out;
  for (const auto& [folder, files] : m) out.push_back({folder, files});
  std::ranges::sort(out, [](const FolderCount& x, const FolderCount& y) { return x.folder + "/" < y.folder + "/"; });
  return out;
}

Status write_events(db::Connection& conn, std::int64_t job_id, std::span<const OrganizeEvent> events,
                    std::vector<std::int64_t>& ids) {
  auto insert = conn.cached(
      "INSERT INTO organize_events(job_id, key, name, folder, start_date, end_date, files, assets, samples, source, "
      "place, renamed) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
  if (!insert) return fail(insert.error());
  for (const OrganizeEvent& ev : events) {
    auto done = (*insert)
                    ->bind_all(job_id, ev.key, ev.name, ev.folder, ev.start, ev.end, ev.files, ev.assets,
                               samples_json(ev.samples), ev.source, ev.place, ev.renamed)
                    .run();
    if (!done) return done;
    ids.push_back(conn.last_insert_rowid());
  }
  return {};
}

// Counts the files into the plan; with `store`, also writes their rows.
Status write_files(db::Connection& conn, std::int64_t job_id, std::span<const PlanAsset> assets,
                   std::span<const Placement> placements, std::span<const OrganizeEvent> events,
                   std::span<const std::int64_t> event_ids, const PlacedFiles& placed, OrganizePlan& plan, bool store) {
  sqlite::Statement* insert = nullptr;
  if (store) {
    auto cached = conn.cached("INSERT INTO organize_files(file_id, job_id, dest, event_id, kind) VALUES (?1,?2,?3,?4,?5)");
    if (!cached) return fail(cached.error());
    insert = *cached;
  }
  std::map<std::string, std::uint64_t> months, collections, undated;
  using Kind = Placement::Kind;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    const Placement& p = placements[i];
    std::optional<std::int64_t> event_id;
    const char* kind = "month";
    std::map<std::string, std::uint64_t>* count = &months;
    if (p.kind == Kind::event) {
      if (store) event_id = event_ids[p.event];
      if (events[p.event].folder) {
        kind = "event";
        count = nullptr;
      }
    } else if (p.kind == Kind::collection) {
      kind = "collection";
      count = &collections;
    } else if (p.kind == Kind::undated) {
      kind = "undated";
      count = &undated;
    }
    if (count) (*count)[placed.folders[i]] += assets[i].members.size();
    for (const PlanMember& m : assets[i].members) {
      auto path = placed.paths.find(m.file_id);
      LU_ASSERT(path != placed.paths.end());  // a kept file without a path would never be copied
      if (insert) {
        auto done = insert->bind_all(m.file_id, job_id, path->second, event_id, kind).run();
        if (!done) return done;
      }
      ++plan.files;
    }
  }
  plan.months = counts_of(months);
  plan.collections = counts_of(collections);
  plan.undated = counts_of(undated);
  return {};
}

// Counts each album's files once, as its rows (one per album and file) do; with `store`,
// also writes those rows.
Status write_albums(db::Connection& conn, std::int64_t job_id, std::span<const PlanAsset> assets,
                    const std::map<AlbumKey, std::vector<std::size_t>>& albums, OrganizePlan& plan, bool store) {
  sqlite::Statement* insert = nullptr;
  if (store) {
    auto cached = conn.cached("INSERT OR IGNORE INTO organize_albums(job_id, name, kind, file_id) VALUES (?1,?2,?3,?4)");
    if (!cached) return fail(cached.error());
    insert = *cached;
  }
  for (const auto& [key, list] : albums) {
    std::unordered_set<std::int64_t> files;
    for (std::size_t i : list) {
      for (const PlanMember& m : assets[i].members) {
        if (!files.insert(m.file_id).second) continue;
        if (!insert) continue;
        auto done = insert->bind_all(job_id, key.first, key.second, m.file_id).run();
        if (!done) return done;
      }
    }
    plan.albums.push_back({key.first, key.second, files.size()});
  }
  return {};
}

Status write_plan_rows(db::Connection& conn, std::int64_t job_id, const Inputs& in, const Grouping& g,
                       const PlacedFiles& placed, OrganizePlan& plan) {
  auto txn = sqlite::Transaction::begin(conn);
  if (!txn) return fail(txn.error());
  for (const char* sql : {"DELETE FROM organize_files WHERE job_id=?1", "DELETE FROM organize_events WHERE job_id=?1",
                          "DELETE FROM organize_albums WHERE job_id=?1"}) {
    auto stmt = conn.cached(sql);
    if (!stmt) return fail(stmt.error());
    auto done = (*stmt)->bind(1, job_id).run();
    if (!done) return done;
  }
  std::vector<std::int64_t> ids;
  if (auto done = write_events(conn, job_id, plan.events, ids); !done) return done;
  if (auto done = write_files(conn, job_id, in.assets, g.placements, plan.events, ids, placed, plan, true); !done)
    return done;
  if (auto done = write_albums(conn, job_id, in.assets, g.albums, plan, true); !done) return done;
  auto run = conn.cached(
      "INSERT OR REPLACE INTO organize_runs(job_id, stamp, created_at) VALUES (?1,?2,strftime('%s','now'))");
  if (!run) return fail(run.error());
  if (auto done = (*run)->bind_all(job_id, in.stamp).run(); !done) return done;
  return txn->commit();
}

}  // namespace

std::optional<std::string> existing_event_folder(std::span<const PlanAsset> assets,
                                                 std::span<const std::size_t> group) {
  for (std::size_t i : group) {
    for (const PlanMember& m : assets[i].members) {
      if (!m.library_path) continue;
      std::string_view path = *m.library_path;
      auto first = path.find('/');
      if (first == std::string_view::npos) continue;
      auto second = path.find('/', first + 1);
      if (second == std::string_view::npos) continue;  // fewer than three parts
      std::string_view year = path.substr(0, first), day = path.substr(first + 1, second - first - 1);
      bool digits = year.size() == 4 && std::ranges::all_of(year, [](char c) { return c >= '0' && c <= '9'; });
      if (digits && day.size() > 11 && day[10] == ' ') return std::string(year) + "/" + std::string(day);
    }
  }
  return std::nullopt;
}

namespace {

// The plan of the job as its inputs stand; stored with its stamp when `store`, else only
// answered (a read that found the stored plan stale writes nothing).
Result<OrganizePlan> make_plan(db::Connection& conn, std::int64_t job_id, bool store) {
  auto revision = db::job_revision(conn, job_id);
  if (!revision) return fail(revision.error());
  auto in = read_inputs(conn, job_id);
  if (!in) return fail(in.error());
  const std::span<const PlanAsset> assets = in->assets;

  Grouping g;
  g.placements.resize(assets.size());
  std::map<GroupKey, std::vector<std::size_t>> named;
  auto rest = first_pass(assets, g, named);
  named_events(assets, named, g);
  cluster_events(assets, std::move(rest), g);

  OrganizePlan plan;
  std::vector<std::optional<std::string>> folders;
  for (const PendingEvent& e : g.events) {
    Named n = name_event(e, earliest(assets, e.assets), in->renames);
    folders.push_back(n.folder);
    plan.events.push_back(event_record(assets, e, std::move(n), in->renames.contains(e.key)));
  }
  PlacedFiles placed = place_files(assets, g.placements, folders);
  if (store) {
    if (auto done = write_plan_rows(conn, job_id, *in, g, placed, plan); !done) return fail(done.error());
    remember_plan(conn, job_id, plan, *revision, in->stamp);
  } else {
    if (auto done = write_files(conn, job_id, assets, g.placements, plan.events, {}, placed, plan, false); !done)
      return fail(done.error());
    if (auto done = write_albums(conn, job_id, assets, g.albums, plan, false); !done) return fail(done.error());
  }
  return plan;
}

}  // namespace

Result<OrganizePlan> build_plan(db::Connection& conn, std::int64_t job_id) { return make_plan(conn, job_id, true); }

Result<OrganizePlan> plan_unstored(db::Connection& conn, std::int64_t job_id) { return make_plan(conn, job_id, false); }

}  // namespace lu::organize
