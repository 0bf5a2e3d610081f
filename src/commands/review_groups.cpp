#include "src/commands/review_groups.hpp"

#include "core/review/review_rules.hpp"
#include "src/commands/analysis.hpp"
#include "src/commands/review.hpp"

namespace lu::app::commands {

namespace {

template <class T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json member_json(const analysis::GroupMember& m, const review::ReviewMemberExtra& x) {
  Json j = group_member_json(m);
  j["source_label"] = x.source_label;
  j["camera"] = x.camera ? Json(lossy_utf8(*x.camera)) : Json(nullptr);
  j["has_gps"] = x.has_gps;
  j["thumb_key"] = or_null(x.thumb_key);
  return j;
}

}  // namespace

Json review_page_json(const std::vector<review::ReviewGroup>& page) {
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
  return review_page_json(page);
}

}  // namespace lu::app::commands
