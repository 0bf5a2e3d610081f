/*
 * Finds, for one media name, the JSON name in the same album that describes it.
 * index_sidecar_names turns the album's rows into hash maps from names and title prefixes to row
 * positions; find_sidecar then builds a NameVariant, looks up the spellings a JSON name could
 * have, and passes the hits to rank_candidate. The probes only gather candidates and rule_of
 * decides, so a new spelling needs both a probe that reaches it and a rule that accepts it.
 */
#include "core/scan/takeout_match.hpp"

#include <functional>
#include <utility>

#include "core/source/takeout.hpp"
#include "core/base/text.hpp"

namespace lu::takeout {
namespace {

constexpr std::string_view kSupplemental = "supplemental-metadata";  // 21 bytes
// Counted in bytes where JSON bases are measured, but in Unicode scalar values for stems and
// titles (has_chars, title_key).
constexpr std::size_t kLongName = 30;  // names this long may have been cut by Takeout

bool has_chars(std::string_view s, std::size_t count) { return text::scalar_count(s) >= count; }

std::optional<JsonKey> json_key(const SidecarName& row) {
  if (is_album_metadata_name(row.json_name)) return std::nullopt;
  std::string lower = text::to_lower(row.json_name);
  // The name is already lower-cased, so ".JSON" passes too. The five bytes of ".json" come off
  // before the split because the duplicate index is looked for at the end of what remains.
  if (!lower.ends_with(".json")) return std::nullopt;
  DupIndex split = split_json_dup_index(std::string_view(lower).substr(0, lower.size() - 5));
  JsonKey key{std::move(split.name), split.index, std::nullopt};
  if (row.title) key.title = text::to_lower(*row.title);
  return key;
}

// Rule of an entry that passed the duplicate-index test: (rank, word), or none.
std::optional<std::pair<int, std::string_view>> rule_of(const JsonKey& key, const NameVariant& v) {
  const std::string& base = key.base;
  const std::size_t n = base.size(), e = v.lower.size();
  if (base == v.lower) return std::pair{0, std::string_view("exact")};
  // What follows the dot must be 1 to 21 bytes that begin the supplemental word. For "img_1.jpg"
  // (e = 9), the base "img_1.jpg.suppl" (n = 15) leaves 5 bytes and ranks 1; the full word gives n
  // = 31, and 31 - 9 - 1 = 21 ranks 0.
  if (base.starts_with(v.lower) && n >= e + 2 && n <= e + 22 && base[e] == '.' &&
      kSupplemental.starts_with(std::string_view(base).substr(e + 1))) {
    if (n - e - 1 == kSupplemental.size()) return std::pair{0, std::string_view("supplemental")};
    return std::pair{1, std::string_view("supplemental_truncated")};
  }
  // The rules above need the whole media name inside the JSON name. Those below compare shortened
  // names, which several files can share, so without a title they prove nothing.
  if (!key.title) return std::nullopt;
  const std::string& title = *key.title;
  // The JSON name was cut; its title proves which file it describes.
  if (n >= kLongName && v.supp.starts_with(base) && title == v.lower) return std::pair{2, std::string_view("truncated_name")};
  // The media name itself was cut; the title holds the full name.
  if (has_chars(v.stem, kLongName) && title.starts_with(v.stem) && title.ends_with("." + v.ext) &&
      (title + "." + std::string(kSupplemental)).starts_with(base))
    return std::pair{3, std::string_view("truncated_name")};
  return std::nullopt;
}

// Offers every entry the probes of one variant reach; answers the best.
std::optional<RankedEntry> best_for(const AlbumIndex& index, const NameVariant& v) {
  std::optional<RankedEntry> best;
  auto offer = [&](const std::vector<std::size_t>& positions) {
    for (std::size_t p : positions) {
      // Positions ascend: once a rank-0 entry at or before p is chosen, nothing later
      // can beat it (the same export added many times makes long lists).
      if (best && best->rank == 0 && best->position <= p) break;
      if (p < index.keys.size() && index.keys[p]) rank_candidate(*index.keys[p], p, v, best);
    }
  };
  // Name probes carry the variant's own duplicate index, so they reach only entries that have the
  // same one.
  auto probe_name = [&](std::string base) {
    auto it = index.by_name.find(NameKey{std::move(base), v.dup});
    if (it != index.by_name.end()) offer(it->second);
  };
  probe_name(v.lower);
  for (std::size_t i = 1; i <= kSupplemental.size(); ++i)
    probe_name(v.lower + "." + std::string(kSupplemental.substr(0, i)));
  // Every prefix of the supplemental name that Takeout may have cut it to.
  for (std::size_t at = 0; at < v.supp.size();) {
    // Advances by whole characters, so no probe ends inside a multi-byte one. An entry already
    // offered by an earlier probe does no harm, since rank_candidate replaces the best only with a
    // strictly better one.
    at += text::first_char_len(std::string_view(v.supp).substr(at));
    if (at >= kLongName) probe_name(v.supp.substr(0, at));
  }
  // A media name that was cut can be shorter than its JSON's base, out of reach of the name
  // probes, so the title's first 30 characters lead to it. This test must come first: title_key
  // answers none for a shorter stem. The title list mixes duplicate indexes, which rank_candidate
  // then sorts out.
  if (has_chars(v.stem, kLongName)) {
    auto it = index.by_title.find(*title_key(v.stem));
    if (it != index.by_title.end()) offer(it->second);
  }
  return best;
}

}  // namespace

std::size_t NameKeyHash::operator()(const NameKey& k) const noexcept {
  std::size_t h = std::hash<std::string>{}(k.base);
  // The + 1 keeps a present index of 0 apart from an absent one where the library hashes integers
  // to themselves.
  std::size_t d = k.dup ? std::hash<std::uint32_t>{}(*k.dup) + 1 : 0;
  return h ^ (d + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::optional<std::string> title_key(std::string_view text) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < kLongName; ++i) {
    // Tested before each step, so a text of exactly 30 characters is returned whole and one of 29
    // gives none.
    if (at >= text.size()) return std::nullopt;
    at += text::first_char_len(text.substr(at));
  }
  return std::string(text.substr(0, at));
}

AlbumIndex index_sidecar_names(std::span<const SidecarName> rows) {
  AlbumIndex index;
  index.keys.reserve(rows.size());
  for (std::size_t pos = 0; pos < rows.size(); ++pos) {
    if (!index.album_title && rows[pos].album_title) index.album_title = rows[pos].album_title;
    std::optional<JsonKey> key = json_key(rows[pos]);
    if (key) {
      index.by_name[NameKey{key->base, key->dup}].push_back(pos);
      if (key->title)
        if (auto tk = title_key(*key->title)) index.by_title[*tk].push_back(pos);
    }
    // Pushed even when there is no key, so that keys[pos] stays in line with the row positions
    // held in both maps. It comes last because it moves the key they copy from.
    index.keys.push_back(std::move(key));
  }
  return index;
}

NameVariant name_variant(std::string_view media_name, std::string_view prefix) {
  DupIndex split = split_dup_index(media_name);
  NameVariant v;
  v.prefix = std::string(prefix);
  v.lower = text::to_lower(split.name);
  v.dup = split.index;
  v.supp = v.lower + "." + std::string(kSupplemental);
  // For "img_1.jpg" the stem is "img_1" and the extension "jpg"; a name without a dot is all stem.
  auto dot = v.lower.rfind('.');
  v.stem = dot == std::string::npos ? v.lower : v.lower.substr(0, dot);
  v.ext = dot == std::string::npos ? std::string() : v.lower.substr(dot + 1);
  return v;
}

void rank_candidate(const JsonKey& key, std::size_t position, const NameVariant& variant,
                    std::optional<RankedEntry>& best) {
  if (key.dup != variant.dup) return;
  auto rule = rule_of(key, variant);
  if (!rule) return;
  if (!best || rule->first < best->rank || (rule->first == best->rank && position < best->position))
    best = RankedEntry{position, rule->first, rule->second};
}

std::optional<SidecarMatch> find_sidecar(const AlbumIndex& index, std::string_view media_name) {
  auto decide = [&](const NameVariant& v) -> std::optional<SidecarMatch> {
    auto best = best_for(index, v);
    if (!best) return std::nullopt;
    // An edited copy with a duplicate index can give "edited+supplemental+dup_index", for example.
    return SidecarMatch{best->position, v.prefix + std::string(best->word) + (v.dup ? "+dup_index" : "")};
  };
  if (auto m = decide(name_variant(media_name, ""))) return m;
  if (auto original = unedited_name(media_name)) return decide(name_variant(*original, "edited+"));
  return std::nullopt;
}

}  // namespace lu::takeout
