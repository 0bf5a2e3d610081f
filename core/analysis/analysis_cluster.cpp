#include "core/analysis/analysis_cluster.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/analysis/analysis_pair_verdict.hpp"
#include "core/analysis/analysis_read_plan.hpp"
#include "core/analysis/keeper.hpp"
#include "core/analysis/similar.hpp"

namespace lu::analysis {

namespace {

bool is_copy(AnalysisClass v) {
  return v == AnalysisClass::duplicate || v == AnalysisClass::same_photo || v == AnalysisClass::resaved ||
         v == AnalysisClass::smaller_copy;
}

// The work of one call: the assets in keeper order (positions 0..n-1 from here on),
// which are placed in copy groups or burst groups, and the lead's first-round drafts.
struct ClusterRun {
  VerdictCache& cache;
  const CompareContext& ctx;
  std::vector<std::size_t> order;  // position -> asset index
  std::vector<bool> placed, in_burst;
  std::unordered_map<std::size_t, StoredDraft> first_round;  // position -> draft against the lead
  ClusterOut out;

  const media::Media& file_at(std::size_t pos) const { return ctx.media[primary(pos)]; }
  std::size_t primary(std::size_t pos) const { return ctx.assets[order[pos]].primary; }
  std::size_t burst_root(std::size_t pos) const { return ctx.burst_root[*ctx.candidate_of[order[pos]]]; }
};

bool same_shot(const media::Media& a, const media::Media& b) {
  return a.make && b.make && *a.make == *b.make && a.model == b.model && a.exif_dto && b.exif_dto &&
         *a.exif_dto == *b.exif_dto && displayed_size(a) == displayed_size(b);
}

bool linked(const CompareContext& ctx, const media::Media& a, const media::Media& b) {
  if (a.phash && b.phash && similar::hamming(a.phash, b.phash) <= ctx.params.tight_hamming) return true;
  if (same_shot(a, b)) return true;
  return a.blake3 == b.blake3;
}

// Positions grouped by their link root, groups by ascending root, members ascending;
// groups of one left out.
std::vector<std::vector<std::size_t>> link_groups(const ClusterRun& run) {
  const std::size_t n = run.order.size();
  similar::UnionFind links(n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      if (linked(run.ctx, run.file_at(i), run.file_at(j))) links.unite(i, j);
  std::map<std::size_t, std::vector<std::size_t>> by_root;
  for (std::size_t i = 0; i < n; ++i) by_root[links.find(i)].push_back(i);
  std::vector<std::vector<std::size_t>> groups;
  for (auto& [root, members] : by_root)
    if (members.size() > 1) groups.push_back(std::move(members));
  return groups;
}

// A proven same photo: its asset is set aside, its file merged into the keeper's, and
// every other file of its asset that the keeper's asset holds byte for byte is a duplicate.
void place_same_photo(ClusterRun& run, std::size_t k, std::size_t m, const StoredDraft& draft) {
  run.out.copies.push_back(run.order[m]);
  std::string why = draft.x ? *draft.x : "pixel-identical after rotation";
  run.out.ledger.push_back({run.primary(m), LedgerOutcome::merged_into, run.primary(k),
                            "same photo (" + why + "; same ICC profile, no embedded data lost)"});
  const auto& kept = run.ctx.assets[run.order[k]];
  const auto& copy = run.ctx.assets[run.order[m]];
  for (std::size_t f : copy.members) {
    if (f == copy.primary) continue;
    auto key = run.ctx.media[f].blake3;
    auto g = std::find_if(kept.members.begin(), kept.members.end(), [&](std::size_t x) { return run.ctx.media[x].blake3 == key; });
    if (g != kept.members.end())
      run.out.ledger.push_back({f, LedgerOutcome::duplicate_of, *g, "byte-identical (BLAKE3), part of a copied asset"});
  }
}

// One round: every member of `remaining` after the first against the first. Answers the
// members left for the next round.
std::vector<std::size_t> one_round(ClusterRun& run, const std::vector<std::size_t>& remaining) {
  const std::size_t k = remaining.front();
  run.cache.current.reset();
  std::vector<std::size_t> leftovers;
  for (std::size_t i = 1; i < remaining.size(); ++i) {
    const std::size_t m = remaining[i];
    StoredDraft draft = judge_pair(run.cache, run.order[k], run.order[m]);
    if (is_copy(draft.v)) {
      forget_image(run.cache, run.primary(m));
      run.placed[m] = true;
      if (draft.v == AnalysisClass::same_photo) place_same_photo(run, k, m, draft);
      run.out.members.push_back({draft.v, run.primary(k), std::move(draft)});
      continue;
    }
    if (k == 0) run.first_round[m] = std::move(draft);
    leftovers.push_back(m);
  }
  forget_image(run.cache, run.primary(k));
  return leftovers;
}

void compare_group(ClusterRun& run, std::vector<std::size_t> remaining) {
  const std::uint64_t max_rounds = run.ctx.params.max_rounds;
  for (std::uint64_t round = 1; round <= max_rounds; ++round) {
    if (remaining.size() < 2 || !decodes_cleanly(run.file_at(remaining.front()))) break;
    remaining = one_round(run, remaining);
  }
}

StoredDraft bare_draft(const ClusterRun& run, std::size_t pos, AnalysisClass v, std::optional<std::string> text) {
  return StoredDraft{run.order[pos], run.primary(pos), v, std::nullopt, std::nullopt, std::move(text)};
}

// Assets no copy group took, grouped by their burst root.
void burst_groups(ClusterRun& run) {
  std::map<std::size_t, std::vector<std::size_t>> lists;
  for (std::size_t pos = 0; pos < run.order.size(); ++pos)
    if (!run.placed[pos]) lists[run.burst_root(pos)].push_back(pos);
  for (const auto& [root, list] : lists) {
    if (list.size() < 2 || !decodes_cleanly(run.file_at(list.front()))) continue;
    const std::size_t keeper = list.front();
    for (std::size_t i = 1; i < list.size(); ++i) {
      const std::size_t m = list[i];
      run.in_burst[m] = true;
      StoredDraft draft = bare_draft(run, m, AnalysisClass::burst, std::nullopt);
      if (auto it = run.first_round.find(m); it != run.first_round.end()) {
        if (keeper == 0 && it->second.v == AnalysisClass::burst) draft = std::move(it->second);
        run.first_round.erase(it);
      }
      run.out.members.push_back({AnalysisClass::burst, run.primary(keeper), std::move(draft)});
    }
  }
}

bool low_detail(const media::Media& f) { return f.phash && similar::low_detail(*f.phash); }

// Whether a member may join the lead's look-alike group. A picture with almost no
// detail has a hash close to every other plain or dark picture, and its pixels against
// the lead say only that they differ: it joins only as the same bytes or the same shot
// of one camera, never on its hash alone (a grey test frame is no look-alike of the moon).
bool may_look_alike(const media::Media& lead, const media::Media& f) {
  if (!low_detail(lead) && !low_detail(f)) return true;
  return lead.blake3 == f.blake3 || same_shot(lead, f);
}

// Everything after the lead that is neither a copy nor a burst member.
void lookalikes(ClusterRun& run) {
  const media::Media& lead = run.file_at(0);
  for (std::size_t pos = 1; pos < run.order.size(); ++pos) {
    if (run.placed[pos] || run.in_burst[pos]) continue;
    if (!may_look_alike(lead, run.file_at(pos))) continue;
    auto it = run.first_round.find(pos);
    StoredDraft draft;
    if (it != run.first_round.end() && it->second.v == AnalysisClass::lookalike) {
      draft = std::move(it->second);
    } else {
      const media::Media& f = run.file_at(pos);
      std::string text = f.phash && lead.phash
                             ? "perceptual hash " + std::to_string(similar::hamming(f.phash, lead.phash)) + " of 256 bits apart"
                             : "same camera and time";
      draft = bare_draft(run, pos, AnalysisClass::lookalike, std::move(text));
    }
    run.out.members.push_back({AnalysisClass::lookalike, run.primary(0), std::move(draft)});
  }
}

}  // namespace

std::vector<std::size_t> keeper_order(const CompareContext& ctx, std::span<const std::size_t> cluster) {
  std::vector<std::size_t> order;
  order.reserve(cluster.size());
  for (std::size_t pos : cluster) order.push_back(ctx.candidates[pos]);
  if (order.size() < 2) return order;
  std::vector<keeper::Candidate> members;
  for (std::size_t a : order) members.push_back({&ctx.media[ctx.assets[a].primary], ctx.assets[a].size()});
  auto keys = keeper::lookalike_keys(members);
  std::vector<std::pair<keeper::LookalikeKey, std::size_t>> keyed;
  for (std::size_t i = 0; i < order.size(); ++i) keyed.emplace_back(keys[i], order[i]);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
  return order;
}

ClusterOut compare_cluster(VerdictCache& cache, std::span<const std::size_t> cluster) {
  const CompareContext& ctx = *cache.context;
  ClusterRun run{cache, ctx, keeper_order(ctx, cluster), {}, {}, {}, {}};
  const std::size_t n = run.order.size();
  if (n == 0 || !decodes_cleanly(run.file_at(0))) return {};
  run.placed.assign(n, false);
  run.in_burst.assign(n, false);
  for (auto& group : link_groups(run)) {
    compare_group(run, std::move(group));
    clear_verdict_cache(cache);
  }
  burst_groups(run);
  if (n > 1) lookalikes(run);
  return std::move(run.out);
}

}  // namespace lu::analysis
