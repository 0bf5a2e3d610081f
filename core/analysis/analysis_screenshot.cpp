#include "core/analysis/analysis_screenshot.hpp"

#include <algorithm>
#include <utility>

#include "core/base/regex.hpp"
#include "core/base/text.hpp"

namespace lu::analysis {

namespace {

// Screen sizes of phones, tablets and computers, matched in either orientation.
constexpr std::pair<std::uint32_t, std::uint32_t> kScreens[] = {
    {640, 1136},  {750, 1334},  {828, 1792},  {1080, 1920}, {1125, 2436}, {1170, 2532},
    {1179, 2556}, {1242, 2208}, {1242, 2688}, {1284, 2778}, {1290, 2796}, {1206, 2622},
    {1320, 2868}, {720, 1280},  {1080, 2340}, {1080, 2400}, {1440, 2560}, {1440, 3040},
    {1440, 3200}, {1440, 3120}, {1366, 768},  {1920, 1080}, {2560, 1440}, {1440, 900},
    {1280, 800},  {2560, 1600}, {2880, 1800}, {3024, 1964}, {3456, 2234}, {3840, 2160},
    {1536, 2048}, {1668, 2224}, {1668, 2388}, {2048, 2732}, {1640, 2360}, {1488, 2266},
};

std::string_view file_name(const media::Media& m) {
  std::string_view path = m.entry.empty() ? m.rel : m.entry;
  std::size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool name_says_screenshot(std::string_view name) {
  // Only the messenger form is anchored: it must begin the name.
  static const regex::Regex pattern(
      "(?i)(screenshot|screen shot|bildschirmfoto|ekran g[öo]r[üu]nt[üu]s[üu]|ekran resmi|capture d.[ée]cran|"
      "^img-\\d{8}-wa\\d+)");
  return pattern.search(name);
}

bool comment_says_screenshot(std::optional<std::string_view> comment) {
  if (!comment) return false;
  std::string_view t = text::trim_white_space(*comment);
  if (t.size() != 10) return false;
  constexpr std::string_view word = "screenshot";
  for (std::size_t i = 0; i < 10; ++i) {
    char c = t[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool is_screen_size(std::uint32_t w, std::uint32_t h) {
  return std::any_of(std::begin(kScreens), std::end(kScreens), [&](const auto& s) {
    return (s.first == w && s.second == h) || (s.first == h && s.second == w);
  });
}

bool size_says_screenshot(const media::Media& m) {
  if (!m.width || !m.height || !is_screen_size(*m.width, *m.height)) return false;
  if (m.ext == "png") return true;
  if (m.has_exif) return !*m.has_exif;
  // A record from a scan that did not note EXIF: none of the EXIF-borne fields is known.
  return !m.exif_dto && !m.orientation && !m.gps;
}

}  // namespace

bool has_camera_data(const media::Media& m) { return m.make || m.model || m.camera_exposure.value_or(false); }

bool is_named_screenshot(const media::Media& m) {
  if (m.kind != "photo" || has_camera_data(m)) return false;
  return name_says_screenshot(file_name(m)) || comment_says_screenshot(m.user_comment);
}

bool is_screenshot(const media::Media& m) {
  if (m.kind != "photo" || has_camera_data(m)) return false;
  return is_named_screenshot(m) || size_says_screenshot(m);
}

// Members of copy groups are no screenshots. Nor, by their size, are the files of a group
// that holds a camera photo: a re-save or smaller copy of a camera picture without its
// EXIF, at a screen size, is judged a look-alike when its differences pass the re-save
// limits, and must stay with that picture; only its name or comment can still say
// screenshot.
std::vector<std::size_t> screenshot_assets(std::span<const media::Media> media, const assets::Assets& assets,
                                           const GroupMap& groups, const std::vector<bool>& grouped) {
  const std::size_t n = assets.list.size();
  std::vector<bool> member(n, false), with_camera(n, false);
  for (const auto& [key, members] : groups) {
    const bool copies = static_cast<std::uint8_t>(key.first) <= static_cast<std::uint8_t>(AnalysisClass::smaller_copy);
    bool camera = has_camera_data(media[key.second]);
    for (const MemberDraft& m : members) {
      member[m.asset] = member[m.asset] || copies;
      camera = camera || has_camera_data(media[m.file]);
    }
    if (!camera) continue;
    with_camera[assets.asset_of[key.second]] = true;
    for (const MemberDraft& m : members) with_camera[m.asset] = true;
  }
  std::vector<std::size_t> out;
  for (std::size_t a = 0; a < n; ++a) {
    if ((a < grouped.size() && grouped[a]) || member[a]) continue;
    const media::Media& primary = media[assets.list[a].primary];
    if (with_camera[a] ? is_named_screenshot(primary) : is_screenshot(primary)) out.push_back(a);
  }
  return out;
}

}  // namespace lu::analysis
