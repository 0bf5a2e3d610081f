#include "core/organize/organize_place.hpp"

#include "core/base/diag_panic.hpp"
#include "core/store/library.hpp"
#include "core/store/safe_name.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <tuple>
#include <unordered_set>

namespace lu::organize {

namespace {

constexpr std::size_t kNameLimit = 240;
constexpr std::size_t kMinBase = 8;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string month_folder(const dates::DateTime& d) {
  return fmt::format("{:04}/{:04}-{:02}", d.year, d.year, d.month);
}

std::string undated_folder(const PlanAsset& a) {
  std::optional<std::string_view> entry;
  if (!a.zip_entry.empty()) entry = a.zip_entry;
  std::string mirror = library::mirror_path(a.source_label, a.rel_path, entry);
  auto slash = mirror.rfind('/');
  return "_NoDate/" + (slash == std::string::npos ? mirror : mirror.substr(0, slash));
}

std::string folder_of(const PlanAsset& a, const Placement& p,
                      std::span<const std::optional<std::string>> event_folders) {
  using Kind = Placement::Kind;
  if (p.kind == Kind::event && p.event < event_folders.size() && event_folders[p.event])
    return *event_folders[p.event];
  if (p.kind == Kind::collection) return "_Collections/" + safe_name::sanitize(p.collection);
  if (p.kind != Kind::undated && a.date) return month_folder(*a.date);
  return undated_folder(a);  // undated, or a month without a date to name it
}

// The part of a member's name that follows the asset's base name.
std::string suffix_of(std::string_view name, std::string_view stem, const std::string& stem_key) {
  if (stem.empty()) return std::string(name);
  std::size_t n = stem.size();
  if (name.size() >= n && (name.size() == n || !is_continuation(name[n])) &&
      safe_name::nfc(name.substr(0, n)) == stem_key)
    return std::string(name.substr(n));
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) return std::string(name.substr(dot));
  return {};
}

// The working state of the naming: the keys of every path given out, and for each
// folder, base and set of suffixes the first number not yet known to be taken.
struct Naming {
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, std::uint64_t> next;
};

struct NewMember {
  std::size_t index;   // in the asset's member list
  std::string suffix;  // "-k" told-apart mark, then the suffix
};

std::size_t base_limit(std::size_t longest_suffix, std::size_t counter) {
  std::size_t used = longest_suffix + counter;
  return used > kNameLimit || kNameLimit - used < kMinBase + 1 ? kMinBase : kNameLimit - used;
}

// The candidate base for number n: the room for " (n)" is taken from the base, so that
// the final cut of sanitize never removes the number.
std::string candidate(const std::string& base, std::size_t longest, std::uint64_t n) {
  std::string counter = n == 1 ? std::string() : fmt::format(" ({})", n);
  return safe_name::truncate(base, base_limit(longest, counter.size())) + counter;
}

std::vector<std::string> paths_for(const std::string& folder, const std::string& cand,
                                   const std::vector<NewMember>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(folder + "/" + safe_name::sanitize(cand + m.suffix));
  return out;
}

// Index of a member whose path key repeats an earlier member's, or none.
std::optional<std::size_t> inner_clash(const std::vector<std::string>& keys) {
  for (std::size_t j = 1; j < keys.size(); ++j)
    for (std::size_t i = 0; i < j; ++i)
      if (keys[i] == keys[j]) return j;
  return std::nullopt;
}

// Gives the asset's new members their paths: the first number n whose paths are all
// free, the same n for the whole asset. Members whose paths are equal for every n (equal
// suffix keys such as ".JPG" and ".jpg") are told apart by a mark of their own.
void name_members(const PlanAsset& a, const std::string& folder, std::string_view stem,
                  Naming& st, PlacedFiles& out) {
  std::vector<NewMember> fresh;
  std::vector<std::string> plain;  // suffixes without marks
  std::string stem_key = safe_name::nfc(stem);
  for (std::size_t i = 0; i < a.members.size(); ++i) {
    if (a.members[i].library_path) continue;
    plain.push_back(suffix_of(a.members[i].file_name, stem, stem_key));
    fresh.push_back({i, plain.back()});
  }
  if (fresh.empty()) return;
  std::vector<std::uint32_t> mark(fresh.size(), 1);
  std::string base = safe_name::sanitize(stem);
  for (;;) {
    std::size_t longest = 0;
    std::string memo = folder + '\0' + base;
    for (std::size_t j = 0; j < fresh.size(); ++j) {
      fresh[j].suffix = (mark[j] > 1 ? fmt::format("-{}", mark[j]) : std::string()) + plain[j];
      longest = std::max(longest, fresh[j].suffix.size());
      memo += '\0' + fresh[j].suffix;
    }
    std::uint64_t& next = st.next[memo];
    std::uint64_t n = std::max<std::uint64_t>(next, 1);
    // Each taken key can block one number per member, so a free number comes within
    // taken x members + 1 tries.
    const std::uint64_t bound = n + st.taken.size() * fresh.size() + 1;
    bool remarked = false;
    for (; !remarked; ++n) {
      LU_ASSERT(n <= bound);
      std::vector<std::string> paths = paths_for(folder, candidate(base, longest, n), fresh);
      std::vector<std::string> keys;
      for (const auto& p : paths) keys.push_back(safe_name::nfc(p));
      if (auto j = inner_clash(keys)) {
        ++mark[*j];
        remarked = true;
        continue;
      }
      if (std::any_of(keys.begin(), keys.end(), [&](const auto& k) { return st.taken.contains(k); })) continue;
      for (std::size_t j = 0; j < fresh.size(); ++j) {
        st.taken.insert(std::move(keys[j]));
        out.paths[a.members[fresh[j].index].file_id] = std::move(paths[j]);
      }
      next = n + 1;
      return;
    }
  }
}

struct SortKey {
  std::string folder, stem;
  std::size_t asset;
};

std::vector<std::size_t> naming_order(std::span<const PlanAsset> assets, const std::vector<std::string>& folders) {
  std::vector<SortKey> keys;
  keys.reserve(assets.size());
  for (std::size_t i = 0; i < assets.size(); ++i)
    keys.push_back({safe_name::nfc(folders[i]),
                    safe_name::nfc(file_stem(file_name_of(assets[i].rel_path, assets[i].zip_entry))), i});
  auto tuple_of = [&](const SortKey& k) {
    const PlanAsset& a = assets[k.asset];
    return std::tie(k.folder, k.stem, a.date, a.source_label, a.rel_path, a.zip_entry, a.primary_id);
  };
  std::sort(keys.begin(), keys.end(), [&](const SortKey& x, const SortKey& y) { return tuple_of(x) < tuple_of(y); });
  std::vector<std::size_t> order;
  for (const auto& k : keys) order.push_back(k.asset);
  return order;
}

}  // namespace

std::string_view file_name_of(std::string_view rel_path, std::string_view zip_entry) {
  std::string_view path = zip_entry.empty() ? rel_path : zip_entry;
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view file_stem(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

PlacedFiles place_files(std::span<const PlanAsset> assets, std::span<const Placement> placements,
                        std::span<const std::optional<std::string>> event_folders) {
  PlacedFiles out;
  out.folders.reserve(assets.size());
  for (std::size_t i = 0; i < assets.size(); ++i)
    out.folders.push_back(folder_of(assets[i], i < placements.size() ? placements[i] : Placement{}, event_folders));

  // Copies of an earlier build keep their paths and win over every new file.
  Naming st;
  for (const auto& a : assets)
    for (const auto& m : a.members)
      if (m.library_path) {
        st.taken.insert(safe_name::nfc(*m.library_path));
        out.paths[m.file_id] = *m.library_path;
      }

  for (std::size_t i : naming_order(assets, out.folders)) {
    const PlanAsset& a = assets[i];
    name_members(a, out.folders[i], file_stem(file_name_of(a.rel_path, a.zip_entry)), st, out);
  }
  return out;
}

}  // namespace lu::organize
