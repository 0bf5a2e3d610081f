/*
 * Ranks copies of one photo and words why the winner was kept. keeper_key boils a record down to a
 * KeeperKey, and lookalike_keys adds two flags that depend on the rest of the cluster, so its keys
 * make sense only among the members they were built from. The two operator< then order such keys
 * without going back to the records. keeper_reason is called after the choice and tests the winner
 * against the other copies with the same helper predicates, so ranking and wording have to change
 * together.
 */
#include "core/analysis/keeper.hpp"

#include <algorithm>
#include <compare>
#include <tuple>
#include <vector>

#include "core/analysis/analysis_payload.hpp"
#include "core/base/text.hpp"
#include "core/source/takeout.hpp"

namespace lu::keeper {

namespace {

using media::Media;

// Cut off or undecodable: a decode that failed, or (decode known good or not known) a
// JPEG without its end marker.
bool is_damaged(const Media& m) {
  // Only a known false counts: an unset value does not equal false, so a file whose decoding or
  // end marker was not recorded passes as undamaged.
  if (m.decode_ok == false) return true;
  return m.ends_with_eoi == false;
}
bool has_payload(const Media& m) { return m.payload && !m.payload->empty(); }
bool has_location(const Media& m) { return m.gps || m.sc_geo; }
bool in_album(const Media& m) { return m.album || m.folder_name || m.collection; }
std::uint64_t area(const Media& m) {
  // A missing side counts as 0, so a copy of unknown size ranks as the smallest. Widening before
  // the multiplication keeps a 70000 x 70000 picture (4.9 billion pixels) from wrapping at 32
  // bits.
  return std::uint64_t{m.width.value_or(0)} * std::uint64_t{m.height.value_or(0)};
}

std::string_view file_name(const Media& m) {
  std::string_view path = m.entry.empty() ? m.rel : m.entry;
  // Both separators count, since a zip entry or a path may use either: "a/b\c.jpg" gives "c.jpg".
  auto sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string_view source_label(std::string_view kind) {
  if (kind == "amazon") return "Amazon Photos";
  if (kind == "icloud") return "iCloud";
  if (kind == "takeout_zip" || kind == "takeout_folder") return "Google Takeout";
  return "disk";
}

// Hands the predicate each other copy's record and asset size; `file` must not be null. With no
// other copies the answer is false, so no comparative reason is given.
template <class Pred>
bool any_other(std::span<const OtherCopy> others, Pred pred) {
  return std::any_of(others.begin(), others.end(), [&](const OtherCopy& o) { return pred(*o.file, o.asset_size); });
}

std::string_view embedded_reason(const Media& keeper) {
  auto kinds = analysis::payload_kinds(keeper);
  auto has = [&](std::string_view k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); };
  // A file holding both kinds is described by its video alone, because the first match returns.
  if (has("motion_photo")) return "has the Motion Photo video";
  if (has("mpf")) return "has the HDR gain map / extra frames";
  return "has extra embedded data";
}

}  // namespace

// Swapping a and b inside the ties reverses the order of the three counts: with asset sizes 3 for
// a and 1 for b, the left tuple holds 1 and the right 3, so a ranks first.
bool operator<(const KeeperKey& a, const KeeperKey& b) {
  // Preferred values sort first: false before true, larger counts before smaller.
  return std::tie(a.damaged, a.no_payload, b.asset_size, b.area, b.meta_score, a.edited, a.no_album,
                  a.display_chars, a.display, a.id) <
         std::tie(b.damaged, b.no_payload, a.asset_size, a.area, a.meta_score, b.edited, b.no_album,
                  b.display_chars, b.display, b.id);
}

bool operator<(const LookalikeKey& a, const LookalikeKey& b) {
  const KeeperKey &x = a.key, &y = b.key;
  // Damage, payload, asset size and area decide first, as in the plain key; the two look-alike
  // flags get a say only when all four are equal.
  if (auto head = std::tie(x.damaged, x.no_payload, y.asset_size, y.area) <=>
                  std::tie(y.damaged, y.no_payload, x.asset_size, x.area);
      head != 0) {
    return head < 0;
  }
  if (a.not_camera != b.not_camera) return !a.not_camera;
  if (a.outweighed != b.outweighed) return !a.outweighed;
  // The four leading fields are equal here, so this comparison in effect starts at meta_score and
  // still ends with the id.
  return x < y;
}

bool camera_original(const Media& file) { return file.make && file.model && file.exif_dto; }

namespace {

// `a` has more bytes than `b` in the same format at the same known size, and is not the
// same content (exact copies differ in nothing a person would see).
bool outweighs(const Media& a, const Media& b) {
  // Two files of unknown size both have area 0 and would look equally large, hence the test for a
  // known area.
  return area(a) > 0 && area(a) == area(b) && a.ext == b.ext && a.size > b.size && a.blake3 != b.blake3;
}

}  // namespace

std::vector<LookalikeKey> lookalike_keys(std::span<const Candidate> members) {
  std::vector<LookalikeKey> keys;
  keys.reserve(members.size());
  for (const Candidate& c : members) {
    // outweighed starts false, since it needs the whole cluster; the second pass below fills it
    // in.
    keys.push_back({keeper_key(*c.file, c.asset_size), !camera_original(*c.file), false});
  }
  // Clusters are small (a handful of copies of one scene): the pairwise look is cheap.
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (std::size_t j = 0; j < members.size(); ++j) {
      const Media &a = *members[i].file, &b = *members[j].file;
      // One heavier copy is enough to set the flag. With sizes of 5, 3 and 2 MB in one format and
      // area, the last two are flagged and the first is not. A member never outweighs itself, as
      // its size is not greater than its own.
      if (outweighs(b, a)) keys[i].outweighed = true;
    }
  }
  return keys;
}

bool trusted_date(const Media& file) {
  if (!file.date_source) return false;
  std::string_view s = *file.date_source;
  // Dates guessed from a file or folder name are left out, as is a missing source; these four are
  // the best ranks of the merge plan's date table.
  return s == "exif_original" || s == "exif_digitized" || s == "quicktime" || s == "takeout_json";
}

bool is_edited_copy(const Media& file) {
  std::string_view name = file_name(file);
  if (takeout::unedited_name(name)) return true;
  return text::to_lower(name).find("-edited") != std::string::npos;
}

KeeperKey keeper_key(const Media& file, std::uint64_t asset_size) {
  KeeperKey k;
  k.damaged = is_damaged(file);
  k.no_payload = !has_payload(file);
  k.asset_size = asset_size;
  k.area = area(file);
  // Date and place weigh the same, giving 0 to 2: a copy with only a trusted date ties with one
  // that has only a location, and the edited flag decides next.
  k.meta_score = static_cast<std::uint8_t>((trusted_date(file) ? 1 : 0) + (has_location(file) ? 1 : 0));
  k.edited = is_edited_copy(file);
  k.no_album = !in_album(file);
  k.display_chars = text::scalar_count(file.display);
  // The key only borrows this text, so the record's display text must outlive the key.
  k.display = file.display;
  k.id = file.id;
  return k;
}

// A reason is listed when at least one other copy lacks the quality, whether or not that quality
// decided the ranking, so several can appear together.
std::string keeper_reason(const Media& keeper, std::uint64_t keeper_asset_size, std::span<const OtherCopy> others) {
  std::vector<std::string_view> reasons;
  // This only changes the wording of the source and does not count as a reason, so the fallback
  // below can still follow it.
  bool original = !is_edited_copy(keeper) && any_other(others, [](const Media& o, auto) { return is_edited_copy(o); });
  std::string source = std::string(original ? "original from " : "from ") + std::string(source_label(keeper.source_kind));
  if (!is_damaged(keeper) && any_other(others, [](const Media& o, auto) { return is_damaged(o); })) {
    reasons.push_back("decodes cleanly (the other copy is cut off or damaged)");
  }
  if (has_payload(keeper) && any_other(others, [](const Media& o, auto) { return !has_payload(o); })) {
    reasons.push_back(embedded_reason(keeper));
  }
  if (any_other(others, [&](const Media&, std::uint64_t size) { return size < keeper_asset_size; })) {
    reasons.push_back("complete asset (Live Photo video, RAW or sidecars)");
  }
  if (any_other(others, [&](const Media& o, auto) { return area(o) < area(keeper); })) reasons.push_back("larger");
  // Lost camera data is mentioned only against copies of equal area, because the look-alike
  // ranking looks at it only once area has tied.
  auto same_size = [&](const Media& o) { return area(o) == area(keeper); };
  if (camera_original(keeper) && any_other(others, [&](const Media& o, auto) { return same_size(o) && !camera_original(o); })) {
    reasons.push_back("the camera's own file (the other copy lost its camera data)");
  }
  if (any_other(others, [&](const Media& o, auto) { return outweighs(keeper, o); })) {
    reasons.push_back("more detail (the other copy was saved again at a lower quality)");
  }
  if (has_location(keeper) && any_other(others, [](const Media& o, auto) { return !has_location(o); })) {
    reasons.push_back("has GPS");
  }
  if (trusted_date(keeper) && any_other(others, [](const Media& o, auto) { return !trusted_date(o); })) {
    reasons.push_back("has the original date");
  }
  if (in_album(keeper) && any_other(others, [](const Media& o, auto) { return !in_album(o); })) {
    reasons.push_back("in an album or event folder");
  }
  if (reasons.empty()) {
    bool identical = std::all_of(others.begin(), others.end(),
                                 [&](const OtherCopy& o) { return o.file->blake3 == keeper.blake3; });
    reasons.push_back(identical ? "identical copies, shortest path" : "shortest path");
  }
  std::string out = "Kept: " + source;
  // Gives for example "Kept: from iCloud, larger, has GPS".
  for (auto r : reasons) out.append(", ").append(r);
  return out;
}

}  // namespace lu::keeper
