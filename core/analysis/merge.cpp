/*
 * Chooses which metadata a keeper should take over from its copies and stores the choice.
 * plan_for_keeper runs one helper per kind of field over the same list of copies, each appending
 * rows that name the value and the file it came from; write_plan_rows then inserts them in that
 * order. The list order is the tie-breaker throughout, so the keeper must come first for its own
 * values to win. Date, place, caption and title yield at most one row each, while albums and
 * keywords yield one per distinct name.
 */
#include "core/analysis/merge.hpp"

#include <cmath>
#include <set>

#include "core/base/regex.hpp"
#include "core/base/text.hpp"

namespace lu::merge {

namespace {

// Ties a record's date_source to its priority, where the lowest number wins, and to the source
// label written in the plan.
struct Rank {
  std::string_view date_source;
  int rank;
  std::string_view source;
};
constexpr Rank kRanks[] = {{"exif_original", 0, "exif"},        {"exif_digitized", 1, "exif"},
                           {"quicktime", 2, "quicktime"},       {"takeout_json", 3, "takeout_json"},
                           {"file_name", 4, "filename"},        {"folder_name", 5, "folder"}};

MergePlanRow row(std::string_view field, nlohmann::json value, const media::Media& from, std::string_view source) {
  return {std::string(field), std::move(value), from.id, std::string(source)};
}

// JSON has no NaN or infinity, so such a number becomes null, just like an absent one.
nlohmann::json finite_or_null(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

// The array keeps three places even when a number is missing, so a point without altitude ends in
// null and the positions keep their meaning.
nlohmann::json gps_value(const GeoPoint& p) {
  return nlohmann::json::array({finite_or_null(p.lat), finite_or_null(p.lon), finite_or_null(p.alt)});
}

// The last part of the copy's name (entry for a zip member, else rel), split at "/" and "\".
std::string_view file_name(const media::Media& m) {
  std::string_view whole = m.entry.empty() ? m.rel : m.entry;
  auto cut = whole.find_last_of("/\\");
  return cut == std::string_view::npos ? whole : whole.substr(cut + 1);
}

// Folds only A to Z; other bytes, such as those of accented letters, must match exactly.
bool same_ascii_caseless(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Copies the stretches between hits and never rescans what it inserted. `from` must not be empty,
// or the search position would stop advancing.
std::string replace_each(std::string text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size()) {
    out.append(text, at, hit - at);
    out.append(to);
  }
  out.append(text, at, std::string::npos);
  return out;
}

std::string unescape(std::string_view raw) {
  std::string t(text::trim_white_space(raw));
  t = replace_each(std::move(t), "&amp;", "&");
  t = replace_each(std::move(t), "&lt;", "<");
  t = replace_each(std::move(t), "&gt;", ">");
  t = replace_each(std::move(t), "&quot;", "\"");
  return replace_each(std::move(t), "&apos;", "'");
}

// Group 1 of every match of the pattern in the subject, left to right.
std::vector<std::string_view> captures(const regex::Regex& re, std::string_view subject) {
  std::vector<std::string_view> out;
  std::size_t offset = 0;
  while (offset <= subject.size()) {
    auto m = re.find(subject.substr(offset));
    if (!m) break;
    if (auto g = m->group(1)) out.push_back(*g);
    // Match positions count from the current offset, not from the start of the subject: a match at
    // 5 that is 20 long moves the offset on by 25.
    std::size_t end = *m->start(0) + m->group(0)->size();
    // An empty match at the very front would leave the offset in place and loop for ever, so it
    // steps one byte.
    offset += end > 0 ? end : 1;
  }
  return out;
}

void add_dates(std::vector<MergePlanRow>& rows, std::span<const media::Media* const> copies) {
  std::optional<DateCandidate> best;
  for (std::size_t i = 0; i < copies.size(); ++i) {
    auto c = date_candidate(i, *copies[i]);
    // The strict comparison keeps the earlier copy on a tie: with ranks 4, 3, 3 the second copy
    // supplies the date.
    if (c && (!best || c->rank < best->rank)) best = c;
  }
  if (best) rows.push_back(row("date", std::string(*best->copy->best_date), *best->copy, best->source));
}

// Two passes, so a position in any copy's gps beats every sc_geo, even the keeper's own.
void add_gps(std::vector<MergePlanRow>& rows, std::span<const media::Media* const> copies) {
  for (const auto* c : copies)
    if (c->gps) return rows.push_back(row("gps", gps_value(*c->gps), *c, "exif"));
  for (const auto* c : copies)
    if (c->sc_geo) return rows.push_back(row("gps", gps_value(*c->sc_geo), *c, "takeout_json"));
}

void add_texts(std::vector<MergePlanRow>& rows, std::span<const media::Media* const> copies) {
  for (const auto* c : copies) {
    if (c->sc_description) {
      rows.push_back(row("caption", std::string(*c->sc_description), *c, "takeout_json"));
      break;
    }
  }
  for (const auto* c : copies) {
    if (!c->sc_title || text::trim_white_space(*c->sc_title).empty()) continue;
    // A title that merely repeats the copy's own file name, such as "IMG_1.JPG" for "img_1.jpg",
    // tells nothing new, so the search moves on to the next copy.
    if (same_ascii_caseless(*c->sc_title, file_name(*c))) continue;
    rows.push_back(row("title", std::string(*c->sc_title), *c, "takeout_json"));
    break;
  }
}

void add_albums(std::vector<MergePlanRow>& rows, std::span<const media::Media* const> copies) {
  std::set<std::string> taken;
  auto offer = [&](const media::Media& c, const std::optional<std::string_view>& name, std::string_view source) {
    // insert both tests and records the lower-cased name, so "Italy" and a later "italy" give one
    // row with the first spelling and the first copy as source.
    if (!name || !taken.insert(text::to_lower(*name)).second) return;
    rows.push_back(row("album", std::string(*name), c, source));
  };
  for (const auto* c : copies) {
    offer(*c, c->album, c->takeout_album ? "takeout_json" : "folder");
    offer(*c, c->folder_name, "folder");
    offer(*c, c->collection, "folder");
  }
}

void add_keywords(std::vector<MergePlanRow>& rows, std::span<const XmpText> xmp) {
  // (?s) lets the dot cross line breaks, and the lazy .*? ends each match at the nearest closing
  // tag instead of the last one.
  static const regex::Regex subject("(?s)<dc:subject>(.*?)</dc:subject>");
  static const regex::Regex item("(?s)<rdf:li[^>]*>(.*?)</rdf:li>");
  std::set<std::string> taken;
  for (const auto& x : xmp) {
    // Items are looked for only inside a subject element, which keeps list items of other
    // properties, such as creators, out of the keywords.
    for (std::string_view bag : captures(subject, x.text)) {
      for (std::string_view raw : captures(item, bag)) {
        std::string keyword = unescape(raw);
        if (keyword.empty() || !taken.insert(text::to_lower(keyword)).second) continue;
        rows.push_back({"keyword", keyword, x.file ? x.file->id : 0, "xmp"});
      }
    }
  }
}

}  // namespace

std::optional<DateCandidate> date_candidate(std::size_t position, const media::Media& copy) {
  // add_dates dereferences best_date without a test of its own and relies on this one.
  if (!copy.date_source || !copy.best_date) return std::nullopt;
  for (const Rank& r : kRanks)
    if (r.date_source == *copy.date_source) return DateCandidate{r.rank, position, &copy, r.source};
  return std::nullopt;
}

std::vector<MergePlanRow> plan_for_keeper(std::span<const media::Media* const> copies, std::span<const XmpText> xmp) {
  std::vector<MergePlanRow> rows;
  add_dates(rows, copies);
  add_gps(rows, copies);
  add_texts(rows, copies);
  add_albums(rows, copies);
  add_keywords(rows, xmp);
  return rows;
}

Status write_plan_rows(sqlite::Connection& conn, std::int64_t job_id, std::int64_t keeper_file_id,
                       std::span<const MergePlanRow> rows) {
  // Stops at the first failure. No transaction is opened here, so undoing the rows already
  // inserted is up to the caller.
  for (const auto& r : rows) {
    auto st = conn.cached(
        "INSERT INTO merge_plan(job_id, keeper_file_id, field, value, source_file_id, source) "
        "VALUES (?1,?2,?3,?4,?5,?6)");
    if (!st) return fail(st.error());
    // Values are stored as JSON, so a plain text keeps its quotes. The replace handler substitutes
    // invalid UTF-8, where dump would by default throw.
    if (auto done = (*st)->bind_all(job_id, keeper_file_id, r.field, r.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), r.source_file_id, r.source).run();
        !done)
      return done;
  }
  return {};
}

}  // namespace lu::merge
