// Name readers of the dates module: titles, folder labels and dates in file names.
#include <array>
#include <string>

#include "core/source/dates.hpp"
#include "core/base/error.hpp"
#include "core/base/regex.hpp"
#include "core/base/text.hpp"

namespace lu::dates {

namespace {

constexpr std::size_t kTitleCap = 80;

bool is_forbidden_title_char(char c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
      return true;
    default:
      return false;
  }
}

// The result is a view into the caller's text, which must outlive it. A text of nothing but dots
// and spaces ends as an empty view.
std::string_view trim_dots_and_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == '.' || s.front() == ' ')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  return s;
}

// Folder names that say nothing about what a folder holds, compared whole with the
// lower-cased name.
bool is_generic_name(std::string_view lower) {
  // The array size must match the number of names: a spare slot would hold an empty view, and an
  // empty name would then count as generic.
  static constexpr std::array<std::string_view, 29> kNames = {
      "00", "pictures", "picture", "photos", "photo", "videos", "video", "dcim", "camera",
      "images", "img", "resimler", "fotograflar", "new folder", "yeni klasör", "misc", "other",
      "_other", "trash", "_organized", "_tum-fotograflar", "_video_srcs", "photo_video_archive",
      "backup", "100canon", "100apple", "101apple", "100media", "_old_lr_catalogs"};
  for (auto name : kNames) if (name == lower) return true;
  return false;
}

// Expects a lower-cased name, since the pattern holds lower-case letters only. Both ends are
// anchored, so "untitled 3" is generic while "archive 2019" is not. A leading underscore is enough
// by itself.
bool is_generic_folder(std::string_view lower) {
  static const regex::Regex pattern(
      "^(photos from \\d{4}|google photos|google fotoğraflar|google fotos|takeout|"
      "amazon photos downloads|backup|photo booth|untitled( \\d+)?|archive|arşiv|failed videos|"
      "locked folder|bin|trash|takeout-\\d{8}t\\d{6}z(-\\d+)*|.*['\u2019]s photos|"
      "google photos .*|amazon photos.*)$");
  return is_generic_name(lower) || lower.starts_with("_") || pattern.search(lower);
}

bool is_year_only_folder(std::string_view folder) {
  static const regex::Regex pattern("^(19|20)\\d{2}$");
  return pattern.search(folder);
}

// Matches a single word with two digits in a row, optionally after one of the listed names:
// "100nikon" and "canon 550d" match, "trip 2019" does not, because its space separates two words.
// Expects lower case.
bool is_camera_folder(std::string_view lower_title) {
  static const regex::Regex pattern(
      "^(canon|nikon|sony|samsung|iphone|ipad|dcim)?\\s*\\w*\\d{2,}\\w*$");
  return pattern.search(lower_title);
}

// The date a dated folder name gives, and where the rest of its name (the title) begins.
struct DatedFolder {
  // Absent when the name has the shape of a date but the month or day is out of range; the title
  // offset still holds then.
  std::optional<FolderDate> date;
  std::size_t title_start = 0;
};

// "2019-07-04 Beach" gives that date and title offset 10, so the title text is " Beach". "2019-13
// Trip" still matches but carries no date, and its title starts after "2019-13". The last group
// demands a separator or the end of the name, so a longer run of digits is not cut into a date.
std::optional<DatedFolder> read_dated_folder(std::string_view folder) {
  static const regex::Regex pattern(
      "^((?:19|20)\\d{2})[-_. ]?(\\d{2})(?:[-_. ]?(\\d{2}))?($|[-_ .(])");
  auto m = pattern.find(folder);
  if (!m) return std::nullopt;
  // Group 4 takes part in every match, empty when the name ends after the date, so its start can
  // be read without a check.
  DatedFolder out{std::nullopt, *m->start(4)};
  auto year = text::parse_i32(*m->group(1));
  auto month = text::parse_u32(*m->group(2));
  std::optional<std::uint32_t> day;
  // Stays true when no day is given, which yields a year and month alone. A day such as 45 drops
  // the whole date, not just the day.
  bool day_ok = true;
  if (auto d = m->group(3)) {
    day = text::parse_u32(*d);
    day_ok = day && *day >= 1 && *day <= 31;
  }
  if (year && month && *month >= 1 && *month <= 12 && day_ok) {
    out.date = FolderDate{*year, *month, day};
  }
  return out;
}

// Searches from the outermost folder inwards and takes the first match. "0000_Best_of" gives "Best
// of"; a rest that tidies to nothing gives "Misc".
std::optional<FolderLabel> numbered_collection(const std::vector<std::string_view>& folders) {
  for (auto f : folders) {
    if (f.size() >= 5 && f.starts_with("0000_")) {
      std::string title = tidy_title(f.substr(5));
      return FolderLabel{title.empty() ? std::string("Misc") : title, std::nullopt, std::nullopt};
    }
  }
  return std::nullopt;
}

std::optional<FolderLabel> named_collection(const std::vector<std::string_view>& folders) {
  for (auto f : folders) {
    std::string lower = text::to_lower(f);
    if (lower == "_print" || lower == "_screenshot" || lower == "_edited") {
      std::string_view rest = lower;
      while (rest.starts_with("_")) rest.remove_prefix(1);
      return FolderLabel{capitalize_first(tidy_title(rest)), std::nullopt, std::nullopt};
    }
  }
  return std::nullopt;
}

// Name and date are filled independently, and the first one found from the inside out stays. For
// the folders "2019-07 Italy/Rome" the name is "Rome" and the date, July 2019, comes from the
// parent. Year-only and generic folders contribute neither.
FolderLabel event_label(const std::vector<std::string_view>& folders) {
  FolderLabel label;
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::string_view folder = *it;
    if (is_year_only_folder(folder)) continue;
    if (is_generic_folder(text::to_lower(folder))) continue;
    std::string_view title_source = folder;
    if (auto dated = read_dated_folder(folder)) {
      title_source = folder.substr(dated->title_start);
      // The date read here may itself be absent, which leaves the field open for a folder further
      // out.
      if (!label.date) label.date = dated->date;
    }
    std::string title = tidy_title(title_source);
    if (!title.empty() && !label.event_name && !is_camera_folder(text::to_lower(title))) {
      label.event_name = std::move(title);
    }
    if (label.event_name && label.date) break;
  }
  return label;
}

// The stem of a file name: the name without its last extension; a name whose only "."
// leads is its own stem; "." and ".." have none.
std::optional<std::string_view> file_stem(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace

std::string capitalize_first(std::string_view t) {
  std::size_t first = text::first_char_len(t);
  if (first == 0) return std::string();
  return text::to_upper(t.substr(0, first)) + std::string(t.substr(first));
}

std::string tidy_title(std::string_view input) {
  static const regex::Regex white_space("\\s+");
  // Later steps measure whole characters, so invalid bytes are replaced before anything else.
  std::string s = text::is_valid_utf8(input) ? std::string(input) : lossy_utf8(input);
  // Replacing byte by byte cannot split a character, since ASCII values do not occur inside a
  // multi-byte UTF-8 sequence. It comes before the trim so that outer separators are trimmed too:
  // "__Italy-2019." becomes "Italy 2019".
  for (char& c : s) if (c == '_' || c == '-') c = ' ';
  s = white_space.replace_all(trim_dots_and_spaces(s), " ");
  std::string out;
  std::size_t taken = 0;
  // The cap counts characters kept, not bytes, and dropped characters do not use it up.
  for (std::size_t at = 0; at < s.size() && taken < kTitleCap;) {
    std::size_t len = text::first_char_len(std::string_view(s).substr(at));
    if (!(len == 1 && is_forbidden_title_char(s[at]))) {
      out.append(s, at, len);
      ++taken;
    }
    at += len;
  }
  return out;
}

FolderLabel folder_label(std::string_view path) {
  std::vector<std::string_view> folders = text::path_components(path);
  if (folders.empty()) return FolderLabel{};
  folders.pop_back();  // the file name
  if (folders.empty()) return FolderLabel{};
  // Order sets the precedence: a numbered collection at any depth beats a named one, and either
  // beats an event.
  if (auto label = numbered_collection(folders)) return *label;
  if (auto label = named_collection(folders)) return *label;
  return event_label(folders);
}

// "IMG_20190704_182205.jpg" gives 2019-07-04 18:22:05. The time is taken only with all six digits,
// and no digit may follow the match, so "201907041234" gives nothing.
std::optional<DateTime> date_from_file_name(std::string_view path) {
  static const regex::Regex pattern(
      "^(?:[A-Za-z]{2,12}[-_ ]+)?((?:19|20)\\d{2})[-_.]?(\\d{2})[-_.]?(\\d{2})"
      "(?:[ _\\-T.]?(\\d{2})[.:\\-h]?(\\d{2})[.:\\-m]?(\\d{2}))?(?:\\D|$)");
  auto stem = file_stem(text::last_component(path));
  if (!stem || !text::is_valid_utf8(*stem)) return std::nullopt;
  auto m = pattern.find(*stem);
  if (!m) return std::nullopt;
  auto year = text::parse_i32(*m->group(1));
  auto month = text::parse_u32(*m->group(2));
  auto day = text::parse_u32(*m->group(3));
  if (!year || !month || !day || !is_valid_date(*year, *month, *day)) return std::nullopt;
  // Only the year is compared with the clock, so a later day in the current year passes.
  if (*year < 1900 || *year > current_year()) return std::nullopt;
  DateTime dt{*year, *month, *day, 0, 0, 0};
  // Groups 5 and 6 belong to the same optional part as group 4, so they are present whenever it
  // is.
  if (m->group(4)) {
    auto h = text::parse_u32(*m->group(4));
    auto mi = text::parse_u32(*m->group(5));
    auto s = text::parse_u32(*m->group(6));
    // An unreadable or impossible time leaves the date at midnight.
    if (h && mi && s && *h < 24 && *mi < 60 && *s < 60) {
      dt.hour = *h;
      dt.minute = *mi;
      dt.second = *s;
    }
  }
  return dt;
}

}  // namespace lu::dates
