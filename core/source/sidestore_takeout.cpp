/*
 * Parses JSON bytes held in memory in one strict pass, then looks up a few known keys in the
 * resulting tree and moves what it finds into the record. The parse yields a whole document or
 * nothing, while the lookups treat a missing key or a value of the wrong type as absent, so one
 * bad field costs only itself. The ledger entry is written on both paths, the sidecar only when
 * the root is an object.
 */
#include "core/source/sidestore_takeout.hpp"

#include <nlohmann/json.hpp>

#include <limits>

#include "core/base/error.hpp"
#include "core/source/takeout.hpp"
#include "core/base/text.hpp"

namespace lu::sidestore {

namespace {

using json = nlohmann::json;

// The standard DOM builder with the nesting limit checked as each array or object opens.
class DepthLimitedSax {
 public:
  explicit DepthLimitedSax(json& out) : dom_(out, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return dom_.number_float(v, s); }
  bool string(json::string_t& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  // The count rises before the test, so 128 nested levels pass and the 129th returns false, which
  // stops the parser before the tree grows deeper. A refused level leaves the count raised, which
  // does not matter because each object serves a single parse.
  bool start_object(std::size_t n) { return ++depth_ <= kMaxJsonDepth && dom_.start_object(n); }
  bool key(json::string_t& k) { return dom_.key(k); }
  bool end_object() { --depth_; return dom_.end_object(); }
  bool start_array(std::size_t n) { return ++depth_ <= kMaxJsonDepth && dom_.start_array(n); }
  bool end_array() { --depth_; return dom_.end_array(); }
  // Returning false ends the parse without an exception, and the error text, which can quote the
  // input, is dropped here.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  int depth_ = 0;
};

std::optional<json> parse_strict(std::span<const std::uint8_t> bytes) {
  json out;
  DepthLimitedSax sax(out);
  bool ok = false;
  try {
    // The last two arguments make anything but white space after the value an error and reject
    // comments.
    ok = json::sax_parse(bytes.begin(), bytes.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    // An exception from building the tree, such as a failed allocation, counts as unusable input
    // and does not reach the caller.
    ok = false;
  }
  if (!ok) return std::nullopt;
  return out;
}

std::optional<std::int64_t> timestamp_of(const json& obj) {
  auto it = obj.find("photoTakenTime");
  if (it == obj.end() || !it->is_object()) return std::nullopt;
  auto ts = it->find("timestamp");
  if (ts == it->end()) return std::nullopt;
  if (ts->is_string()) return parse_timestamp_text(ts->get_ref<const std::string&>());
  // is_number_integer is also true for unsigned values, and the parser stores numbers without a
  // minus sign as unsigned, so this branch takes only those written with one.
  if (ts->is_number_integer() && !ts->is_number_unsigned()) return ts->get<std::int64_t>();
  if (ts->is_number_unsigned()) {
    auto u = ts->get<std::uint64_t>();
    // 9223372036854775807 passes; one more would turn negative in the cast, so it gives no time.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

std::optional<GeoPoint> geo_of(const json& obj) {
  for (const char* key : {"geoData", "geoDataExif"}) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_object()) continue;
    auto lat = it->find("latitude"), lon = it->find("longitude");
    if (lat == it->end() || lon == it->end() || !lat->is_number() || !lon->is_number()) continue;
    GeoPoint g{lat->get<double>(), lon->get<double>(), std::nullopt};
    // Exactly 0, 0 counts as no position, so the loop goes on to geoDataExif; a zero in only one
    // coordinate is kept.
    if (g.lat == 0.0 && g.lon == 0.0) continue;
    auto alt = it->find("altitude");
    if (alt != it->end() && alt->is_number()) g.alt = alt->get<double>();
    return g;
  }
  return std::nullopt;
}

std::optional<std::string> string_of(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::optional<std::int64_t> parse_timestamp_text(std::string_view text) {
  text = text::trim_white_space(text);
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate negatively so that the most negative value is reachable.
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "-12" v goes 0, -1, -12; a digit that would leave the 64-bit range ends the parse.
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_sub_overflow(v, c - '0', &v)) return std::nullopt;
  }
  if (negative) return v;
  // "9223372036854775808" without a minus sign lands on the minimum, whose negation does not fit.
  if (v == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return -v;
}

void read_takeout_json(std::span<const std::uint8_t> bytes, scan::FileRecord& record) {
  const std::string& path = record.zip_entry.empty() ? record.rel_path : record.zip_entry;
  auto parts = takeout::album_of_path(path);
  auto value = parse_strict(bytes);
  if (!value || !value->is_object()) {
    record.ledger = {LedgerOutcome::skipped_non_media, "takeout json (not a sidecar)"};
    record.takeout.reset();
    return;
  }
  TakeoutSidecar s;
  if (parts) {
    // The album folder as the media rows hold it (text); the JSON name keeps its bytes,
    // as the media names it is matched with do.
    s.album_dir = lossy_utf8(parts->first);
    s.json_name = parts->second;
  }
  s.title = string_of(*value, "title");
  s.photo_taken_ts = timestamp_of(*value);
  s.geo = geo_of(*value);
  if (auto d = string_of(*value, "description")) {
    std::string_view t = text::trim_white_space(*d);
    if (!t.empty()) s.description = std::string(t);
  }
  // A media sidecar's title never becomes an album title. Album metadata without a title gets the
  // plain sidecar reason, because the ledger text follows album_title and not the file name.
  if (s.title && takeout::is_album_metadata_name(s.json_name)) s.album_title = s.title;
  record.ledger = {LedgerOutcome::skipped_non_media, s.album_title ? "takeout album metadata, merged as metadata"
                                                                   : "takeout sidecar, merged as metadata"};
  // The move comes last, since the ledger text above still reads s.
  record.takeout = std::move(s);
}

}  // namespace lu::sidestore
