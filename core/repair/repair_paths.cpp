/*
 * Judges from path text alone whether a picture is a scan and when it was taken. Both questions
 * start from split_path, whose last piece is the file name; the folder words decide the scan,
 * while date_from_path tries sources from the most exact to the vaguest and stops at the first
 * that answers. Dates come back with a zero second part in the Stamp and a precision that says how
 * much of them is real.
 */
#include "core/repair/repair_paths.hpp"

#include "core/base/regex.hpp"
#include "core/base/text.hpp"

namespace lu::repair {

namespace {

const regex::Regex& scan_words() {
  static const regex::Regex re(
      "(?i)(^|[^\\p{L}])(scans?|scanned|scanner|tarama|taranm[i\u0131][s\u015f]|negati[vf]\\w*|slides?|dia|dias|"
      "diapositi\\w*|film|old photos?|eski foto\\w*|photo ?albums?|alb[u\u00fc]m)([^\\p{L}]|$)");
  return re;
}

const regex::Regex& year_pattern() {
  // The digits must have a non-digit or an end on both sides, so "Izmir 1998" gives 1998 but
  // "IMG_19980712" gives nothing.
  static const regex::Regex re("(?:^|\\D)(1[89]\\d\\d|20\\d\\d)(?:\\D|$)");
  return re;
}

// The name without its last extension; a name whose only dot leads is taken whole.
std::string_view stem_of(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

}  // namespace

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Running one step past the end pushes the last piece too, so even an empty path yields one
  // element; pop_back and back() in the callers rely on that.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool has_scan_words(std::string_view path) {
  auto parts = split_path(path);
  parts.pop_back();  // the file name is never tested
  for (std::string_view folder : parts) {
    if (scan_words().search(folder)) return true;
  }
  return false;
}

bool looks_like_scan(const KeptFile& file) {
  return file.kind == "photo" && !file.make && !file.model && !file.exif_dto && has_scan_words(file.path());
}

std::optional<std::int32_t> year_in_text(std::string_view text) {
  auto m = year_pattern().find(text);
  if (!m) return std::nullopt;
  auto year = text::parse_i32(*m->group(1));  // other Unicode digits give none
  if (!year || *year < 1826 || *year > dates::current_year()) return std::nullopt;
  return year;
}

std::optional<std::pair<Stamp, DatePrecision>> date_from_path(std::string_view path,
                                                              const std::optional<std::string>& album,
                                                              const std::optional<std::string>& collection) {
  if (auto folder = dates::folder_label(path).date) {
    // A folder without a day is dated to the 1st and marked month; a date that cannot be built
    // falls through to the file name.
    if (auto dt = dates::make_date_time(folder->year, folder->month, folder->day.value_or(1))) {
      return std::pair{Stamp{*dt, 0}, folder->day ? DatePrecision::day : DatePrecision::month};
    }
  }
  const auto parts = split_path(path);
  const std::string_view name = parts.back();
  if (auto dt = dates::date_from_file_name(name)) {
    const bool midnight = dt->hour == 0 && dt->minute == 0 && dt->second == 0;
    return std::pair{Stamp{*dt, 0}, midnight ? DatePrecision::day : DatePrecision::second};
  }
  std::optional<std::int32_t> year = year_in_text(stem_of(name));
  // Starts at the folder next to the file: of three parts, index 1 is tried, then 0.
  for (std::size_t i = parts.size() - 1; !year && i-- > 0;) year = year_in_text(parts[i]);
  if (!year && album) year = year_in_text(*album);
  if (!year && collection) year = year_in_text(*collection);
  if (!year) return std::nullopt;
  return std::pair{Stamp{dates::DateTime{*year, 1, 1, 0, 0, 0}, 0}, DatePrecision::year};
}

}  // namespace lu::repair
