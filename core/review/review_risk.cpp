/*
 * Scores the groups of a class by how much attention they need. load_groups reads one row per
 * member and folds it into its group's GroupFacts through add_member; risk then turns the finished
 * facts into a score and reason codes, and the groups are sorted by it. The facts only grow, so
 * the order of the members does not change the score.
 */
#include "core/review/review_risk.hpp"

#include <algorithm>
#include <compare>
#include <map>

#include "core/base/text.hpp"

namespace lu::review {

void add_member(GroupFacts& f, const MemberFacts& m) { add_member(f, m, camera_name(m.make, m.model)); }

void add_member(GroupFacts& f, const MemberFacts& m, const std::optional<std::string>& camera) {
  ++f.members;
  // Only a stored 0 counts as truncated; an absent value does not equal 0 and says nothing.
  if (m.decode_ok == 0 || m.ends_with_eoi == 0) f.truncated = true;
  if (m.embedded_payload && !m.embedded_payload->empty()) {
    ++f.payload_count;
    f.payloads.add(std::string(*m.embedded_payload));
  }
  f.max_tile = std::max(f.max_tile, m.tile_max.value_or(0));
  f.max_mean = std::max(f.max_mean, m.mean_diff.value_or(0));
  if (camera) f.cameras.add(*camera);
  // The first ten characters serve as the day; a shorter or absent date counts as undated.
  if (m.best_date && m.best_date->size() >= 10) f.days.add(std::string(m.best_date->substr(0, 10)));
  else ++f.undated;
  if (m.width && m.height) f.sizes.add({*m.width, *m.height});
}

std::pair<double, std::vector<std::string>> risk(const GroupFacts& f) {
  std::vector<std::string> reasons;
  double w = 0;
  if (f.truncated) {
    reasons.emplace_back("truncated");
    w = 1000;
  }
  // Given when payloads differ or when only some members have one: 1 payload among 3 members is
  // enough, the same payload in all 3 is not.
  if (f.payload_count > 0 && (f.payloads.count() >= 2 || f.payload_count < f.members)) {
    reasons.emplace_back("payload");
    w += 500;
  }
  if (f.max_tile >= 8) {
    reasons.emplace_back("large_diff");
    w += 100;
  }
  // The two differences add at most 4*255+255=1275, so they can outweigh the 1000 for truncated. A
  // mean of 10 and a tile of 12 give 40+12+100=152, and two cameras raise that to 212.
  double score = 4 * std::min(f.max_mean, 255.0) + std::min(f.max_tile, 255.0) + w;
  if (f.cameras.count() >= 2) {
    reasons.emplace_back("mixed_cameras");
    score += 60;
  }
  // One known day beside an undated member counts as different; a group with no dates at all does
  // not.
  if (f.days.count() >= 2 || (f.days.count() == 1 && f.undated > 0)) {
    reasons.emplace_back("different_dates");
    score += 40;
  }
  if (f.sizes.count() >= 2) {
    reasons.emplace_back("different_sizes");
    score += 5;
  }
  return {score, std::move(reasons)};
}

std::optional<std::string> camera_name(std::optional<std::string_view> make, std::optional<std::string_view> model) {
  auto trimmed = [](std::optional<std::string_view> t) -> std::optional<std::string> {
    if (!t) return std::nullopt;
    std::string_view v = text::trim_white_space(*t);
    if (v.empty()) return std::nullopt;
    return std::string(v);
  };
  auto mk = trimmed(make);
  auto md = trimmed(model);
  if (!mk && !md) return std::nullopt;
  if (!md) return mk;
  if (!mk) return md;
  // "Acme" and "ACME X1" give "ACME X1", while "Acme" and "X1" give "Acme X1".
  if (text::to_lower(*md).starts_with(text::to_lower(*mk))) return md;
  return *mk + " " + *md;
}

namespace {

std::optional<std::string> as_string(std::optional<std::string_view> v) {
  return v ? std::optional<std::string>(*v) : std::nullopt;
}

}  // namespace

Result<std::vector<GroupRisk>> load_groups(sqlite::Connection& conn, std::int64_t job_id, analysis::AnalysisClass cls) {
  auto st = conn.prepare(
      "SELECT m.group_id, f.decode_ok, f.ends_with_eoi, f.embedded_payload, m.tile_max, m.mean_diff, f.make, "
      "f.model, f.best_date, f.width, f.height "
      "FROM analysis_groups g JOIN analysis_members m ON m.group_id=g.id JOIN files f ON f.id=m.file_id "
      "WHERE g.job_id=?1 AND g.class=?2");
  if (!st) return fail(st.error());
  st->bind_all(job_id, analysis::class_word(cls));
  // Rows arrive group by group (the class index walks groups by id); facts are kept per
  // group in a map all the same, so any row order gives the same scores.
  std::map<std::int64_t, GroupFacts> facts;
  // Remembers the group of the previous row to save a lookup; map iterators stay valid when other
  // groups are inserted.
  auto open = facts.end();
  // Neighbouring rows mostly share a camera: its text is made again only when it changes.
  struct CameraMemo {
    // Owned copies, because the row's text views do not outlive the row.
    std::optional<std::string> make, model, name;
  };
  std::optional<CameraMemo> camera;
  auto read = st->each_row([&](sqlite::Statement& row) {
    std::int64_t group = *row.int64(0);
    if (open == facts.end() || open->first != group) open = facts.try_emplace(group).first;
    MemberFacts m{row.int64(1),     row.int64(2),     row.text_view(3), row.real(4),  row.real(5),
                  row.text_view(6), row.text_view(7), row.text_view(8), row.int64(9), row.int64(10)};
    if (!camera || camera->make != m.make || camera->model != m.model) {
      camera = CameraMemo{as_string(m.make), as_string(m.model), camera_name(m.make, m.model)};
    }
    add_member(open->second, m, camera->name);
  });
  if (!read) return fail(read.error());
  std::vector<GroupRisk> scored;
  scored.reserve(facts.size());
  for (const auto& [id, f] : facts) {
    auto [score, reasons] = risk(f);
    scored.push_back({id, score, std::move(reasons)});
  }
  // strong_order ranks every double, NaN included, so the comparison stays a valid ordering for
  // the sort.
  std::stable_sort(scored.begin(), scored.end(), [](const GroupRisk& a, const GroupRisk& b) {
    if (std::strong_order(a.risk, b.risk) != 0) return std::strong_order(a.risk, b.risk) > 0;
    return a.group_id < b.group_id;
  });
  return scored;
}

}  // namespace lu::review
