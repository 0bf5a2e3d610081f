/*
 * Splits a list of media records into assets, each file landing in exactly one. join_assets groups
 * file indices by folder and runs one FolderJoin per group, which appends to a shared list of
 * Pending; finish then turns each entry into an Asset with its kind and rule text. Within a
 * folder, stills and videos with one content identifier pair first, and the remaining files are
 * joined by stem: photos open assets, then RAW files, videos and sidecars attach or open their
 * own. The set joined_ carries the state from the first pass to the second, so their order
 * matters.
 */
#include "core/analysis/assets.hpp"

#include <array>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <unordered_set>

#include "core/base/text.hpp"
#include "core/source/dates.hpp"

namespace lu::assets {

namespace {

using media::Media;

constexpr std::string_view kContentId = "content_id";
constexpr std::string_view kSameNameTime = "same_name+time";
constexpr std::string_view kSameName = "same_name";

// An asset while its folder group is joined.
struct Pending {
  std::vector<std::size_t> members;
  std::size_t primary = 0;
  std::optional<std::string_view> live;
  bool has_raw = false;
  bool has_sidecars = false;
};

bool is_photo(const Media& m) { return m.kind == "photo"; }
bool is_video(const Media& m) { return m.kind == "video"; }
// Excludes RAW files, which may also carry the kind photo, so that one is not taken as the still
// of a live photo.
bool is_plain_photo(const Media& m) { return is_photo(m) && !is_raw_ext(m.ext); }

std::optional<std::int64_t> seconds(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  auto dt = dates::parse_stored_date_time(*text);
  if (!dt) return std::nullopt;
  return dates::to_unix(*dt);
}

// A RAW file joins a photo of the same shot: both capture times known and under 3 s
// apart, or either one unknown.
bool raw_matches(const Media& photo, const Media& raw) {
  auto a = seconds(photo.exif_dto), b = seconds(raw.exif_dto);
  if (!a || !b) return true;
  return std::llabs(*a - *b) < 3;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Joins one folder group; its assets are appended to `out` in creation order.
class FolderJoin {
 public:
  FolderJoin(std::span<const Media> media, const std::vector<std::size_t>& files, std::vector<Pending>& out)
      : media_(media), files_(files), out_(out) {}

  void run() {
    by_content_id();
    by_stem();
  }

 private:
  const Media& at(std::size_t i) const { return media_[i]; }
  bool joined(std::size_t i) const { return joined_.count(i) != 0; }
  std::size_t create(std::size_t primary) {
    out_.push_back(Pending{{primary}, primary, std::nullopt, false, false});
    joined_.insert(primary);
    return out_.size() - 1;
  }

  // Pass 1: a still and a video that carry one content identifier.
  void by_content_id() {
    std::map<std::string, std::vector<std::size_t>> groups;
    for (std::size_t i : files_) {
      const Media& m = at(i);
      if ((is_photo(m) || is_video(m)) && m.live_id) groups[ascii_lower(*m.live_id)].push_back(i);
    }
    for (const auto& [id, list] : groups) {
      std::optional<std::size_t> p, v;
      for (std::size_t i : list) {
        // The first plain still and the first video in file order form the pair; further files
        // with the same identifier stay unjoined and go on to the stem pass.
        if (!p && is_plain_photo(at(i))) p = i;
        if (!v && is_video(at(i))) v = i;
      }
      // live_rule is asked even though the identifiers agree, because it also checks the video's
      // extension: one stored as avi is not paired here.
      if (!p || !v || !live_rule(at(*p), at(*v))) continue;
      std::size_t a = create(*p);
      out_[a].members.push_back(*v);
      out_[a].live = kContentId;
      joined_.insert(*v);
      pass1_.push_back(a);
    }
  }

  // Pass 2: files of one pairing stem.
  void by_stem() {
    std::map<std::string, std::vector<std::size_t>> stems;
    for (std::size_t i : files_) stems[media::pairing_stem(at(i))].push_back(i);
    std::vector<std::string> pass1_stems;
    for (std::size_t a : pass1_) pass1_stems.push_back(media::pairing_stem(at(out_[a].primary)));
    for (const auto& [stem, list] : stems) {
      std::vector<std::size_t> matches;
      for (std::size_t k = 0; k < pass1_.size(); ++k) {
        // The still's stem decides where a pair belongs; its video may have another name, since
        // pass 1 ignores names.
        if (pass1_stems[k] == stem) matches.push_back(pass1_[k]);
      }
      join_stem(list, matches);
    }
  }

  void join_stem(const std::vector<std::size_t>& list, const std::vector<std::size_t>& matches) {
    std::vector<std::size_t> photos, raws, videos, sidecars;
    for (std::size_t i : list) {
      if (joined(i)) continue;
      const Media& m = at(i);
      // Tested before is_photo: a RAW file of kind photo would otherwise open an asset as a photo
      // and not be offered to one.
      if (is_raw_ext(m.ext)) raws.push_back(i);
      else if (is_photo(m)) photos.push_back(i);
      else if (is_video(m)) videos.push_back(i);
      else sidecars.push_back(i);
    }
    // The list already holds assets of other folders and stems; those from this position on belong
    // to the present stem.
    std::size_t created_from = out_.size();
    for (std::size_t p : photos) create(p);
    // Pairs from pass 1 come first, so a RAW file prefers them to a photo created here. The list
    // is fixed before the first RAW file, so one left alone does not take in another.
    std::vector<std::size_t> targets = matches;
    for (std::size_t a = created_from; a < out_.size(); ++a) targets.push_back(a);
    for (std::size_t r : raws) attach_raw(r, targets);
    for (std::size_t v : videos) attach_video(v, created_from);
    // Built anew because RAW files and videos left alone have become assets since, and a sidecar
    // may attach to those too.
    targets = matches;
    for (std::size_t a = created_from; a < out_.size(); ++a) targets.push_back(a);
    for (std::size_t s : sidecars) attach_sidecar(s, targets);
  }

  void attach_raw(std::size_t r, const std::vector<std::size_t>& targets) {
    for (std::size_t a : targets) {
      // One RAW file per asset: with a.jpg, a.dng and a.cr2 of unknown capture time, the first RAW
      // file joins the photo and the second becomes an asset of its own.
      if (!out_[a].has_raw && raw_matches(at(out_[a].primary), at(r))) {
        out_[a].members.push_back(r);
        out_[a].has_raw = true;
        joined_.insert(r);
        return;
      }
    }
    create(r);
  }

  void attach_video(std::size_t v, std::size_t created_from) {
    for (std::size_t a = created_from; a < out_.size(); ++a) {
      Pending& p = out_[a];
      // Keeps an asset to one video, and passes over the lone RAW files and videos that also lie
      // in this range.
      if (p.live || !is_plain_photo(at(p.primary))) continue;
      if (auto rule = live_rule(at(p.primary), at(v))) {
        p.members.push_back(v);
        p.live = *rule;
        joined_.insert(v);
        return;
      }
    }
    create(v);
  }

  // The targets are fixed before the first sidecar: a sidecar left alone never takes
  // another sidecar in.
  void attach_sidecar(std::size_t s, const std::vector<std::size_t>& targets) {
    if (targets.empty()) {
      create(s);
      return;
    }
    std::size_t to = targets.front();
    for (std::size_t a : targets) {
      if (is_photo(at(out_[a].primary))) {
        to = a;
        break;
      }
    }
    out_[to].members.push_back(s);
    out_[to].has_sidecars = true;
    joined_.insert(s);
  }

  std::span<const Media> media_;
  const std::vector<std::size_t>& files_;
  std::vector<Pending>& out_;
  std::vector<std::size_t> pass1_;
  std::unordered_set<std::size_t> joined_;
};

}  // namespace

namespace {

// The rule texts, kept as static text so every asset can point at one.
struct LiveRuleTexts {
  std::string_view word, alone, more;
};
constexpr LiveRuleTexts kLiveRules[] = {
    {kContentId, "live photo (content_id)", "live photo (content_id) + more"},
    {kSameNameTime, "live photo (same_name+time)", "live photo (same_name+time) + more"},
    {kSameName, "live photo (same_name)", "live photo (same_name) + more"},
};

Asset finish(Pending&& p) {
  Asset a;
  a.members = std::move(p.members);
  a.primary = p.primary;
  // The order ranks the joins: a live photo that also has a RAW file stays a live photo with the
  // longer text, and RAW+JPEG with a sidecar stays raw_jpeg. A lone RAW file ends as single, since
  // has_raw is set on the asset it attaches to, not on its own.
  if (p.live) {
    a.kind = AssetKind::live_photo;
    for (const auto& t : kLiveRules) {
      if (t.word == *p.live) a.rule = p.has_raw || p.has_sidecars ? t.more : t.alone;
    }
  } else if (p.has_raw) {
    a.kind = AssetKind::raw_jpeg;
    a.rule = "raw+jpeg (same name)";
  } else if (p.has_sidecars) {
    a.kind = AssetKind::with_sidecars;
    a.rule = "sidecar (same name)";
  } else {
    a.kind = AssetKind::single;
    a.rule = "single file";
  }
  return a;
}

// Folder of a file: its source, the zip it lies in (empty for a plain file) and the
// lower-cased folder part of its name path.
using FolderKey = std::tuple<std::int64_t, std::string_view, std::string>;

// For a zip entry the path inside the zip gives the folder and rel tells zips apart; otherwise rel
// is itself the path. "Trip/Day1/a.jpg" gives "trip/day1", a name without a slash the empty
// folder. The key views rel, so the records must outlive it.
FolderKey folder_key(const Media& m) {
  std::string_view path = m.entry.empty() ? m.rel : m.entry;
  auto slash = path.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  return {m.source_id, m.entry.empty() ? std::string_view() : m.rel, text::to_lower(folder)};
}

}  // namespace

std::string_view asset_kind_word(AssetKind kind) {
  switch (kind) {
    case AssetKind::single: return "single";
    case AssetKind::live_photo: return "live_photo";
    case AssetKind::raw_jpeg: return "raw_jpeg";
    case AssetKind::with_sidecars: return "with_sidecars";
  }
  return "single";
}

bool is_raw_ext(std::string_view ext) {
  constexpr std::array<std::string_view, 10> kRaw = {"dng", "cr2", "cr3", "nef", "arw",
                                                     "orf", "rw2", "raf", "srw", "pef"};
  for (auto r : kRaw) {
    if (r == ext) return true;
  }
  return false;
}

std::optional<std::string_view> live_rule(const Media& photo, const Media& video) {
  if (video.ext != "qt" && video.ext != "mov" && video.ext != "mp4") return std::nullopt;
  if (photo.live_id && video.live_id) {
    if (ascii_lower(*photo.live_id) == ascii_lower(*video.live_id)) return kContentId;
    return std::nullopt;
  }
  auto p = seconds(photo.best_date), v = seconds(video.best_date);
  if (!p || !v) return kSameName;
  // A phone and its video may be stored in different time zones: the same moment then
  // reads a whole number of quarter hours apart.
  std::int64_t d = *p - *v;
  if (std::llabs(d) > 50460) return std::nullopt;
  // In C++ the remainder keeps the sign of d, so it is shifted into 0 to 899. For d = -3595 it is
  // -895, then r = 5 and m = 5, a match; d = 3595 gives r = 895 and the same m.
  std::int64_t r = ((d % 900) + 900) % 900;
  std::int64_t m = std::min(r, 900 - r);
  if (m < 11) return kSameNameTime;
  return std::nullopt;
}

Assets join_assets(std::span<const Media> media) {
  // Consecutive files mostly share a folder (the list is ordered by path), so the last
  // group is looked at before the map.
  std::map<FolderKey, std::vector<std::size_t>> folders;
  // The pointer survives later insertions, since a std::map does not move its elements.
  std::vector<std::size_t>* last = nullptr;
  FolderKey last_key;
  for (std::size_t i = 0; i < media.size(); ++i) {
    FolderKey key = folder_key(media[i]);
    if (!last || key != last_key) {
      last = &folders[key];
      last_key = std::move(key);
    }
    last->push_back(i);
  }
  std::vector<Pending> pending;
  pending.reserve(media.size());
  for (const auto& [key, files] : folders) FolderJoin(media, files, pending).run();

  Assets out;
  out.list.reserve(pending.size());
  // The zeros are placeholders: each file is a member of exactly one asset, so the loop below
  // overwrites every slot.
  out.asset_of.assign(media.size(), 0);
  for (auto& p : pending) {
    std::size_t index = out.list.size();
    out.list.push_back(finish(std::move(p)));
    for (std::size_t f : out.list.back().members) out.asset_of[f] = index;
  }
  return out;
}

}  // namespace lu::assets
