#include "core/analysis/dedupe.hpp"

#include <algorithm>

#include "core/analysis/keeper.hpp"

namespace lu::dedupe {

namespace {

using media::Media;

bool same_inode(const Media& a, const Media& b) {
  return a.entry.empty() && b.entry.empty() && a.dev && a.inode && b.dev && b.inode && *a.dev == *b.dev &&
         *a.inode == *b.inode;
}

// The first 8 bytes of a key as a big-endian number (zero-padded): comparing two of
// these orders keys as comparing their first 8 bytes does, so most comparisons of a sort
// end on one integer instead of a memcmp on records scattered through memory.
std::uint64_t key_prefix(std::string_view k) {
  std::uint64_t p = 0;
  for (std::size_t i = 0; i < 8; ++i) p = p << 8 | (i < k.size() ? static_cast<std::uint8_t>(k[i]) : 0u);
  return p;
}

// Indices 0..n-1 whose item passes `take`, ordered by content key and then by index:
// runs of one key are the groups, visited in ascending key order.
template <class Key, class Take>
std::vector<std::size_t> by_content_key(std::size_t n, Key key, Take take) {
  struct Item {
    std::uint64_t prefix;
    std::string_view key;
    std::size_t index;
  };
  std::vector<Item> items;
  for (std::size_t i = 0; i < n; ++i) {
    if (take(i)) items.push_back({key_prefix(key(i)), key(i), i});
  }
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.key != b.key ? a.key < b.key : a.index < b.index;
  });
  std::vector<std::size_t> order;
  order.reserve(items.size());
  for (const Item& it : items) order.push_back(it.index);
  return order;
}

// Calls visit(first, last) for each run of two or more equal keys.
template <class Key, class Visit>
void for_each_run(const std::vector<std::size_t>& order, Key key, Visit visit) {
  for (std::size_t start = 0; start < order.size();) {
    std::size_t end = start + 1;
    while (end < order.size() && key(order[end]) == key(order[start])) ++end;
    if (end - start > 1) visit(order.begin() + start, order.begin() + end);
    start = end;
  }
}

// Stage 1: an asset whose primary file has the keeper asset's content key, and each of
// whose members has a counterpart in the keeper asset, is a copy of the keeper asset.
void whole_assets(ExactCopies& r, std::span<const Media> media, const assets::Assets& assets) {
  auto key = [&](std::size_t a) { return media[assets.list[a].primary].blake3; };
  auto order = by_content_key(assets.list.size(), key, [](std::size_t) { return true; });
  for_each_run(order, key, [&](auto first, auto last) {
    std::vector<std::size_t> list(first, last);
    std::vector<std::pair<keeper::KeeperKey, std::size_t>> ranked;
    for (std::size_t a : list) {
      const auto& asset = assets.list[a];
      ranked.push_back({keeper::keeper_key(media[asset.primary], asset.size()), a});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    const assets::Asset& k = assets.list[ranked.front().second];
    for (std::size_t i = 1; i < ranked.size(); ++i) {
      std::size_t d = ranked[i].second;
      const assets::Asset& copied = assets.list[d];
      auto pairs = asset_member_pairs(media, copied, k);
      if (!pairs) continue;  // not a whole copy: its files get their turn in stage 2
      for (const auto& [member, counterpart] : *pairs) {
        mark_copy(r, media, member, counterpart, member != copied.primary);
      }
      r.grouped[d] = true;
      r.copies[k.primary].push_back({d, copied.primary});
    }
  });
}

// Stage 2: single files of assets not set aside. The keeper is preferably a file of a
// larger asset; only files that are assets of their own are set aside.
void single_files(ExactCopies& r, std::span<const Media> media, const assets::Assets& assets) {
  auto key = [&](std::size_t f) { return media[f].blake3; };
  auto order = by_content_key(media.size(), key, [&](std::size_t f) { return !r.grouped[assets.asset_of[f]]; });
  auto asset_size = [&](std::size_t f) { return assets.list[assets.asset_of[f]].size(); };
  for_each_run(order, key, [&](auto first, auto last) {
    bool any_larger = std::any_of(first, last, [&](std::size_t f) { return asset_size(f) >= 2; });
    std::optional<std::size_t> k;
    std::optional<keeper::KeeperKey> best;
    for (auto it = first; it != last; ++it) {
      if (any_larger && asset_size(*it) < 2) continue;
      auto candidate = keeper::keeper_key(media[*it], asset_size(*it));
      if (!best || candidate < *best) best = candidate, k = *it;
    }
    for (auto it = first; it != last; ++it) {
      std::size_t f = *it;
      if (f == *k || asset_size(f) != 1) continue;
      mark_copy(r, media, f, *k, false);
      r.grouped[assets.asset_of[f]] = true;
      r.copies[*k].push_back({assets.asset_of[f], f});
    }
  });
}

// The file a chain of drafts ends at (a file that stays). Drafts never form a cycle; the
// step limit only keeps a broken input from looping.
std::size_t final_target(const ExactCopies& r, std::size_t f) {
  std::size_t t = r.drafts[f]->target;
  for (std::size_t steps = 0; r.drafts[t] && steps < r.drafts.size(); ++steps) t = r.drafts[t]->target;
  return t;
}

// A keeper that was itself set aside in a later step hands its copies on.
void resolve_chains(ExactCopies& r) {
  for (std::size_t f = 0; f < r.drafts.size(); ++f) {
    if (r.drafts[f]) r.drafts[f]->target = final_target(r, f);
  }
  std::vector<std::size_t> moved;
  for (const auto& [keeper, list] : r.copies) {
    if (r.drafts[keeper]) moved.push_back(keeper);
  }
  for (std::size_t keeper : moved) {
    auto list = std::move(r.copies[keeper]);
    r.copies.erase(keeper);
    auto& to = r.copies[r.drafts[keeper]->target];
    to.insert(to.end(), list.begin(), list.end());
  }
}

}  // namespace

void mark_copy(ExactCopies& result, std::span<const Media> media, std::size_t copy, std::size_t target,
               bool part_of_asset) {
  std::string_view reason = kByteIdentical;
  if (same_inode(media[copy], media[target])) {
    reason = kHardLink;
    ++result.hard_links;
  } else if (part_of_asset) {
    reason = kPartOfAsset;
  }
  result.drafts[copy] = analysis::LedgerDraft{copy, LedgerOutcome::duplicate_of, target, std::string(reason)};
}

std::optional<std::vector<std::pair<std::size_t, std::size_t>>> asset_member_pairs(std::span<const Media> media,
                                                                                    const assets::Asset& copied,
                                                                                    const assets::Asset& keeper) {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t member : copied.members) {
    const Media& m = media[member];
    std::optional<std::size_t> same_key, same_ext;
    for (std::size_t k : keeper.members) {
      if (media[k].blake3 != m.blake3) continue;
      if (!same_key) same_key = k;
      if (!same_ext && media[k].ext == m.ext) same_ext = k;
    }
    if (!same_key) return std::nullopt;
    pairs.push_back({member, same_ext ? *same_ext : *same_key});
  }
  return pairs;
}

bool keeper_order(std::span<const Media> media, const assets::Asset& a, const assets::Asset& b) {
  return keeper::keeper_key(media[a.primary], a.size()) < keeper::keeper_key(media[b.primary], b.size());
}

ExactCopies exact_groups(std::span<const Media> media, const assets::Assets& assets) {
  ExactCopies r;
  r.drafts.resize(media.size());
  r.grouped.assign(assets.list.size(), false);
  whole_assets(r, media, assets);
  single_files(r, media, assets);
  resolve_chains(r);
  return r;
}

}  // namespace lu::dedupe
