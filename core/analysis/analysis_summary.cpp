// The summary's JSON: written in record order, read back through a SAX reader that
// refuses a key given twice in one object, then checked field by field.
#include "core/analysis/analysis_summary.hpp"

#include <cmath>
#include <optional>

#include "core/base/json_strict.hpp"

namespace lu::analysis {

namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using Counter = std::uint64_t AnalysisSummary::*;

// The 30 keys in record order. Index 9 is classes, 26 ledger_complete, 27 elapsed_secs;
// every other key names a counter.
struct Field {
  const char* key;
  // The member this key fills, or null for the three keys that read_field and summary_json must
  // handle by index before they use the pointer.
  Counter counter;
};
// The position is part of the stored format, since a list names its fields by place alone. A key
// inserted in the middle would shift the meaning of stored lists and the index constants below, so
// new keys belong at the end.
constexpr Field kFields[] = {
    {"files", &AnalysisSummary::files},
    {"assets", &AnalysisSummary::assets},
    {"live_photos", &AnalysisSummary::live_photos},
    {"raw_jpeg", &AnalysisSummary::raw_jpeg},
    {"with_sidecars", &AnalysisSummary::with_sidecars},
    {"duplicates", &AnalysisSummary::duplicates},
    {"hard_links", &AnalysisSummary::hard_links},
    {"merged", &AnalysisSummary::merged},
    {"auto_bytes", &AnalysisSummary::auto_bytes},
    {"classes", nullptr},
    {"candidate_clusters", &AnalysisSummary::candidate_clusters},
    {"hash_pairs", &AnalysisSummary::hash_pairs},
    {"burst_links", &AnalysisSummary::burst_links},
    {"pixel_checks", &AnalysisSummary::pixel_checks},
    {"digest_checks", &AnalysisSummary::digest_checks},
    {"stored_checks", &AnalysisSummary::stored_checks},
    {"stored_declined", &AnalysisSummary::stored_declined},
    {"source_reads", &AnalysisSummary::source_reads},
    {"source_read_bytes", &AnalysisSummary::source_read_bytes},
    {"side_reads", &AnalysisSummary::side_reads},
    {"side_read_bytes", &AnalysisSummary::side_read_bytes},
    {"thumbs_rendered", &AnalysisSummary::thumbs_rendered},
    {"too_large", &AnalysisSummary::too_large},
    {"decode_failed", &AnalysisSummary::decode_failed},
    {"decode_peak_bytes", &AnalysisSummary::decode_peak_bytes},
    {"resumed_clusters", &AnalysisSummary::resumed_clusters},
    {"ledger_complete", nullptr},
    {"elapsed_secs", nullptr},
    {"decisions_kept", &AnalysisSummary::decisions_kept},
    {"decisions_reopened", &AnalysisSummary::decisions_reopened},
};
constexpr std::size_t kClasses = 9, kLedgerComplete = 26, kElapsed = 27;
constexpr std::size_t kFieldCount = std::size(kFields);
// The list form is the older one and never held the decision counts after elapsed_secs.
constexpr std::size_t kListFields = kElapsed + 1;

// Nesting deeper than this is refused: a summary is two levels deep, and an unknown key's
// value has no reason to be deep either.
constexpr std::size_t kMaxDepth = 64;

// Returns the bare error, which converts to a Status or to a Result of whatever type the calling
// function returns.
std::unexpected<Error> bad(const std::string& what) { return fail(Error::invalid_data("summary: " + what)); }

// A non-negative integer that fits 64 bits: the reader gives a negative number another
// type, and a fraction or an exponent a float.
Result<std::uint64_t> count_of(const Json& j, const char* key) {
  if (!j.is_number_unsigned()) return bad(std::string(key) + " is not a count");
  return j.get<std::uint64_t>();
}

Result<SummaryClass> class_from_object(const Json& j) {
  const char* keys[] = {"class", "groups", "files", "bytes"};
  for (const char* k : keys) {
    // Presence is checked before the lookups below, because operator[] on a const object has no
    // defined result for a missing key. Extra keys are ignored.
    if (!j.contains(k)) return bad(std::string("a class count has no ") + k);
  }
  // The array is asked for by name: a plain braced list would turn into an object if each value
  // happened to be a two-element array starting with a text.
  Json values = Json::array({j["class"], j["groups"], j["files"], j["bytes"]});
  if (!values[0].is_string()) return bad("a class name is not a text");
  SummaryClass c{values[0].get<std::string>()};
  std::uint64_t SummaryClass::*counts[] = {&SummaryClass::groups, &SummaryClass::files, &SummaryClass::bytes};
  // Slot 0 is the name, so counter i pairs with value and key i + 1: groups with 1, files with 2,
  // bytes with 3.
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = count_of(values[i + 1], keys[i + 1]);
    if (!v) return fail(v.error());
    c.*counts[i] = *v;
  }
  return c;
}

Result<SummaryClass> class_of(const Json& j) {
  if (j.is_object()) return class_from_object(j);
  if (!j.is_array() || j.size() != 4) return bad("a class count is neither an object nor four values");
  // Gives the four values their names so that both forms pass the same checks: ["x", 2, 5, 900]
  // becomes class x with 2 groups, 5 files and 900 bytes.
  return class_from_object(Json{{"class", j[0]}, {"groups", j[1]}, {"files", j[2]}, {"bytes", j[3]}});
}

// Checks one value's type and stores it. The field must be an index into kFields; parse_summary
// gets it from field_of or from a list position it has bounded.
Status read_field(AnalysisSummary& s, std::size_t field, const Json& v) {
  const char* key = kFields[field].key;
  if (field == kClasses) {
    if (!v.is_array()) return bad("classes is not a list");
    for (const Json& e : v) {
      auto c = class_of(e);
      if (!c) return fail(c.error());
      // Appends rather than replaces, so it relies on each field being read once per summary; the
      // refusal of repeated keys ensures that for objects.
      s.classes.push_back(std::move(*c));
    }
  } else if (field == kLedgerComplete) {
    if (!v.is_boolean()) return bad("ledger_complete is not true or false");
    s.ledger_complete = v.get<bool>();
  } else if (field == kElapsed) {
    // Whole numbers pass too, so 12 is read as 12.0.
    if (!v.is_number()) return bad("elapsed_secs is not a number");
    s.elapsed_secs = v.get<double>();
  } else {
    auto n = count_of(v, key);
    if (!n) return fail(n.error());
    // Member access binds tighter than .*, so this picks the table's pointer first and then
    // applies it to s.
    s.*kFields[field].counter = *n;
  }
  return {};
}

// Returns the key's place in kFields, the same number a list position gives, so both forms can
// share read_field. The match is exact, including case.
std::optional<std::size_t> field_of(const std::string& key) {
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    if (key == kFields[i].key) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<SummaryClass> summary_classes(const std::vector<ClassCount>& counts) {
  std::vector<SummaryClass> out;
  // Stores the class as its word rather than its code, so the list can be read back without
  // knowing the enum.
  for (const ClassCount& c : class_counts(counts)) out.push_back({std::string(class_word(c.cls)), c.groups, c.files, c.bytes});
  return out;
}

OJson summary_json(const AnalysisSummary& s) {
  // An ordered object keeps insertion order, so walking kFields fixes the order of the keys; the
  // plain Json type would sort them by name.
  OJson j = OJson::object();
  for (std::size_t i = 0; i < kFieldCount; ++i) {
    const char* key = kFields[i].key;
    if (i == kClasses) {
      OJson list = OJson::array();
      for (const SummaryClass& c : s.classes) {
        list.push_back(OJson{{"class", c.cls}, {"groups", c.groups}, {"files", c.files}, {"bytes", c.bytes}});
      }
      j[key] = std::move(list);
    } else if (i == kLedgerComplete) {
      j[key] = s.ledger_complete;
    } else if (i == kElapsed) {
      j[key] = std::isfinite(s.elapsed_secs) ? OJson(s.elapsed_secs) : OJson(nullptr);
    } else {
      j[key] = s.*kFields[i].counter;
    }
  }
  return j;
}

Result<AnalysisSummary> parse_summary(std::string_view text) {
  auto parsed = json_strict::parse(text, kMaxDepth);
  if (!parsed) return bad("not one well-formed JSON value without repeated keys");
  // Starts from the defaults, and only values that are present overwrite them: an empty object or
  // list gives zero counts, no classes and ledger_complete false.
  AnalysisSummary s;
  const Json& root = *parsed;
  if (root.is_object()) {
    for (const auto& [key, value] : root.items()) {
      auto field = field_of(key);
      // An unknown key is passed over before its value is looked at, so it may hold any type
      // within the depth limit.
      if (!field) continue;
      if (auto st = read_field(s, *field, value); !st) return fail(st.error());
    }
  } else if (root.is_array()) {
    // Bounding the size here keeps every index below inside kFields. A list such as [10, 8, 1]
    // sets files to 10, assets to 8 and live_photos to 1 and leaves the rest at their defaults.
    if (root.size() > kListFields) return bad("more than 28 values");
    for (std::size_t i = 0; i < root.size(); ++i) {
      // The first bad value fails the whole parse, so a half-filled summary never reaches the
      // caller.
      if (auto st = read_field(s, i, root[i]); !st) return fail(st.error());
    }
  } else {
    return bad("neither an object nor a list");
  }
  return s;
}

}  // namespace lu::analysis
