#include "src/commands/review_groups.hpp"

#include <algorithm>
#include <map>

#include <sqlite3.h>

#include "core/review/review_db.hpp"
#include "core/review/review_db_page.hpp"
#include "core/source/sources.hpp"
#include "src/commands/review.hpp"

namespace lu::app::commands {

namespace {

// Source label, camera and place of every member.
Status add_member_extras(db::Connection& conn, std::vector<ReviewGroup>& page,
                         const std::map<std::int64_t, std::string>& labels) {
  std::vector<std::int64_t> ids;
  for (const auto& g : page)
    for (const auto& m : g.group.members) ids.push_back(m.file_id);
  auto facts = review::member_facts(conn, ids);
  if (!facts) return fail(facts.error());
  std::size_t next = 0;
  for (auto& g : page) {
    for (std::size_t k = 0; k < g.group.members.size(); ++k) {
      const auto& f = (*facts)[next++];
      auto label = labels.find(f.source_id);
      g.extras.push_back({label == labels.end() ? std::string() : label->second,
                          review::camera_name(f.make, f.model), f.has_place, f.thumb_key});
    }
  }
  return {};
}

// The scores of the last listing, kept while they cannot have changed: no other
// connection committed (data_version) and this connection changed nothing but review
// decisions, which never enter a score. Scoring a class of 100,000 groups reads every
// member row; a person paging through it should not pay that at every page. Used only
// under the shared connection's lock.
struct ScoreCache {
  std::string db_file;
  std::int64_t job = 0;
  analysis::AnalysisClass cls{};
  std::int64_t data_version = -1;
  std::int64_t changes = -1;
  std::vector<review::GroupRisk> groups;
};
std::optional<ScoreCache>& score_cache() {
  static std::optional<ScoreCache> cache;
  return cache;
}

std::string db_file(db::Connection& conn) {
  const char* name = sqlite3_db_filename(conn.handle(), "main");
  return name ? name : "";
}

// The class's scores, from the cache when nothing that enters them changed.
Result<std::vector<review::GroupRisk>> scores(db::Connection& conn, std::int64_t job, analysis::AnalysisClass cls) {
  auto version = review::data_version(conn);
  if (!version) return fail(version.error());
  std::int64_t changes = sqlite3_total_changes64(conn.handle());
  auto& cache = score_cache();
  if (cache && cache->db_file == db_file(conn) && cache->job == job && cache->cls == cls &&
      cache->data_version == *version && cache->changes == changes) {
    return cache->groups;
  }
  auto scored = review::load_groups(conn, job, cls);
  if (!scored) return fail(scored.error());
  cache = ScoreCache{db_file(conn), job, cls, *version, changes, *scored};
  return scored;
}

}  // namespace

void keep_scores_across_decision_write(db::Connection& conn, std::int64_t changes_before) {
  auto& cache = score_cache();
  if (cache && cache->db_file == db_file(conn) && cache->changes == changes_before) {
    cache->changes = sqlite3_total_changes64(conn.handle());
  }
}

Result<std::vector<ReviewGroup>> gather_review_page(db::Connection& conn, std::int64_t job,
                                                    analysis::AnalysisClass cls, std::uint64_t offset,
                                                    std::uint64_t limit, analysis::SourceRoots& roots) {
  auto scored = scores(conn, job, cls);
  if (!scored) return fail(scored.error());
  std::vector<ReviewGroup> page;
  if (limit == 0 || offset >= scored->size()) return page;
  std::size_t count = std::min<std::uint64_t>({limit, kReviewPageMax, scored->size() - offset});
  std::span<const review::GroupRisk> chosen(scored->data() + offset, count);
  auto rows = review::page_group_rows(conn, job, chosen);
  if (!rows) return fail(rows.error());
  auto groups = analysis::group_members(conn, std::move(*rows), roots);
  if (!groups) return fail(groups.error());
  auto decisions = review::read_decisions(conn, job);
  if (!decisions) return fail(decisions.error());
  auto labels = sources::source_labels(conn, job, [&](const db::SourceRow& src) {
    return roots.root(src.path, db::source_kind_word(src.kind));
  });
  if (!labels) return fail(labels.error());
  std::map<std::int64_t, const review::GroupRisk*> risk_of;
  for (const auto& g : chosen) risk_of.emplace(g.group_id, &g);
  for (auto& g : *groups) {
    const review::GroupRisk& r = *risk_of.at(g.id);
    auto d = decisions->find(g.id);
    page.push_back({std::move(g), {}, r.risk, r.risk_reasons,
                    d == decisions->end() ? std::nullopt : std::optional<review::Decision>(d->second)});
  }
  if (auto ok = add_member_extras(conn, page, *labels); !ok) return fail(ok.error());
  return page;
}

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json member_json(const analysis::GroupMember& m, const ReviewMemberExtra& x) {
  Json j = Json::object();
  j["file_id"] = m.file_id;
  j["asset_id"] = or_null(m.asset_id);
  j["asset_kind"] = m.asset_kind ? Json(lossy_utf8(*m.asset_kind)) : Json(nullptr);
  j["path"] = m.path;
  j["source_kind"] = lossy_utf8(m.source_kind);
  j["size"] = m.size;
  j["width"] = or_null(m.width);
  j["height"] = or_null(m.height);
  j["date"] = m.date ? Json(lossy_utf8(*m.date)) : Json(nullptr);
  j["date_source"] = m.date_source ? Json(lossy_utf8(*m.date_source)) : Json(nullptr);
  Json flags = Json::array();
  for (const auto& f : m.flags) flags.push_back(lossy_utf8(f));
  j["flags"] = std::move(flags);
  j["is_keeper"] = m.is_keeper;
  j["keeper_reason"] = m.keeper_reason ? Json(lossy_utf8(*m.keeper_reason)) : Json(nullptr);
  j["verdict"] = m.verdict ? Json(analysis::class_word(*m.verdict)) : Json(nullptr);
  j["tile_max"] = or_null(m.tile_max);
  j["mean_diff"] = or_null(m.mean_diff);
  j["detail"] = m.detail ? Json(lossy_utf8(*m.detail)) : Json(nullptr);
  j["outcome"] = m.outcome ? Json(lossy_utf8(*m.outcome)) : Json(nullptr);
  j["asset_files"] = m.asset_files;
  j["source_label"] = x.source_label;
  j["camera"] = x.camera ? Json(lossy_utf8(*x.camera)) : Json(nullptr);
  j["has_gps"] = x.has_gps;
  j["thumb_key"] = or_null(x.thumb_key);
  return j;
}

}  // namespace

Json review_page_json(const std::vector<ReviewGroup>& page) {
  Json out = Json::array();
  for (const auto& rg : page) {
    const auto& g = rg.group;
    Json j = Json::object();
    j["id"] = g.id;
    j["class"] = analysis::class_word(g.cls);
    j["auto"] = g.is_auto;
    j["keeper_file_id"] = or_null(g.keeper_file_id);
    j["keeper_reason"] = g.keeper_reason ? Json(lossy_utf8(*g.keeper_reason)) : Json(nullptr);
    j["files"] = g.files;
    j["bytes"] = g.bytes;
    Json members = Json::array();
    for (std::size_t i = 0; i < g.members.size(); ++i) members.push_back(member_json(g.members[i], rg.extras[i]));
    j["members"] = std::move(members);
    j["risk"] = rg.risk;
    j["risk_reasons"] = rg.risk_reasons;
    if (rg.decision) {
      j["decision"] = Json{{"group_id", rg.decision->group_id},
                           {"keeper_file_id", or_null(rg.decision->keeper_file_id)},
                           {"saved_file_ids", rg.decision->saved_file_ids}};
    } else {
      j["decision"] = nullptr;
    }
    out.push_back(std::move(j));
  }
  return out;
}

CommandResult review_groups(Call& call) {
  auto cls = parse_review_class(call.args.get<std::string>("class"));
  if (!cls) return std::unexpected(cls.error());
  std::uint64_t offset = call.args.get<std::uint64_t>("offset");
  std::uint64_t limit = call.args.get<std::uint64_t>("limit");
  std::vector<ReviewGroup> page;
  {
    auto conn = lock_db(call.state);
    if (!conn) return std::unexpected(conn.error());
    analysis::SourceRoots roots;
    auto gathered = gather_review_page(**conn, call.state.job_id, *cls, offset, limit, roots);
    if (!gathered) return std::unexpected(error_text(gathered.error()));
    page = std::move(*gathered);
  }  // the lock is released before the answer is written
  return review_page_json(page);
}

}  // namespace lu::app::commands
