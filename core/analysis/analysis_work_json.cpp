// The stored form of a cluster outcome: written by hand in a fixed key order, read back
// through a SAX reader that refuses a key given twice in one object and keeps nesting
// shallow, then checked field by field against the exact shape of a StoredOut.
#include <bit>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/analysis/analysis_work.hpp"
#include "core/base/json_strict.hpp"

namespace lu::analysis {

namespace {

using Json = nlohmann::json;

// ---- writing ----

void put_string(std::string& out, std::string_view s) {
  out += '"';
  // Reading bytes as unsigned matters: where char is signed, a UTF-8 byte such as 0xC3 would be
  // negative, pass the test below 0x20 and be escaped instead of copied.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Stores the bit pattern as an integer, so a double comes back exactly, with no rounding through
// decimal text; 1.0 is written as 4607182418800017408. NaN and infinity, which JSON numbers lack,
// get a form this way too.
void put_real_bits(std::string& out, const std::optional<double>& v) {
  out += v ? std::to_string(std::bit_cast<std::uint64_t>(*v)) : "null";
}

void put_draft(std::string& out, const StoredDraft& d) {
  out += "{\"a\":" + std::to_string(d.a) + ",\"f\":" + std::to_string(d.f) + ",\"v\":";
  write_class_name(out, d.v);
  out += ",\"t\":";
  put_real_bits(out, d.t);
  out += ",\"m\":";
  put_real_bits(out, d.m);
  out += ",\"x\":";
  if (d.x) put_string(out, *d.x);
  else out += "null";
  out += '}';
}

void put_counts(std::string& out, const Counts& c) {
  // These keys must match the table in read_counts: that reader refuses an object in which one of
  // its keys is missing, so a counter added there alone makes the texts written here unreadable.
  const std::pair<const char*, std::uint64_t> fields[] = {
      {"pixel_checks", c.pixel_checks}, {"digest_checks", c.digest_checks}, {"stored_checks", c.stored_checks},
      {"stored_declined", c.stored_declined}, {"too_large", c.too_large}, {"decode_failed", c.decode_failed},
      {"files_read", c.files_read}, {"bytes_read", c.bytes_read}, {"side_reads", c.side_reads},
      {"side_bytes", c.side_bytes}, {"thumbs", c.thumbs}};
  out += '{';
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i) out += ',';
    out += '"';
    out += fields[i].first;
    out += "\":" + std::to_string(fields[i].second);
  }
  out += '}';
}

// ---- reading: a document tree without duplicate keys ----

constexpr std::size_t kMaxDepth = 16;

// ---- reading: the shape of a StoredOut ----

// A non-negative integer that fits 64 bits. The reader gives a negative number another
// type and a larger one a float, so both are refused here.
std::optional<std::uint64_t> u64(const Json& j) {
  if (!j.is_number_unsigned()) return std::nullopt;
  return j.get<std::uint64_t>();
}

std::optional<AnalysisClass> class_of(const Json& j) {
  if (!j.is_string()) return std::nullopt;
  return class_from_str(j.get_ref<const std::string&>());
}

// The member of an object; a missing key is an error unless it may be left out (null).
const Json* member(const Json& obj, const char* key) {
  // Returns a pointer into the tree, valid as long as the document is. A key present with the
  // value null yields a non-null pointer, so callers that accept null test for it separately.
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

bool read_real_bits(const Json* j, std::optional<double>& out) {
  // Leaves `out` untouched for a missing key or null, so the caller must pass an empty optional;
  // true means well formed, not that a value was found.
  if (!j || j->is_null()) return true;
  auto bits = u64(*j);
  if (!bits) return false;
  out = std::bit_cast<double>(*bits);
  return true;
}

std::optional<StoredDraft> read_draft(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  const Json *a = member(j, "a"), *f = member(j, "f"), *v = member(j, "v");
  // a, f and v are required, while t, m and x may be missing or null. Keys other than these six
  // are not looked at.
  if (!a || !f || !v) return std::nullopt;
  StoredDraft d;
  auto av = u64(*a), fv = u64(*f);
  auto cls = class_of(*v);
  if (!av || !fv || !cls) return std::nullopt;
  d.a = *av;
  d.f = *fv;
  d.v = *cls;
  if (!read_real_bits(member(j, "t"), d.t) || !read_real_bits(member(j, "m"), d.m)) return std::nullopt;
  if (const Json* x = member(j, "x"); x && !x->is_null()) {
    if (!x->is_string()) return std::nullopt;
    d.x = x->get<std::string>();
  }
  return d;
}

bool read_members(const Json& j, std::vector<MemberEntry>& out) {
  if (!j.is_array()) return false;
  for (const Json& e : j) {
    // Entries are positional: group, keeper, draft, as stored_out_json writes them. The size test
    // comes first because indexing a const array past its end is undefined in nlohmann::json.
    if (!e.is_array() || e.size() != 3) return false;
    auto cls = class_of(e[0]);
    auto keeper = u64(e[1]);
    auto draft = read_draft(e[2]);
    if (!cls || !keeper || !draft) return false;
    out.push_back({*cls, *keeper, std::move(*draft)});
  }
  return true;
}

bool read_ledger(const Json& j, std::vector<LedgerDraft>& out) {
  if (!j.is_array()) return false;
  for (const Json& e : j) {
    if (!e.is_array() || e.size() != 4 || !e[1].is_string() || !e[3].is_string()) return false;
    auto file = u64(e[0]), target = u64(e[2]);
    auto outcome = db::parse_outcome(e[1].get_ref<const std::string&>());
    if (!file || !target || !outcome) return false;
    out.push_back({*file, *outcome, *target, e[3].get<std::string>()});
  }
  return true;
}

bool read_copies(const Json& j, std::vector<std::uint64_t>& out) {
  if (!j.is_array()) return false;
  for (const Json& e : j) {
    auto v = u64(e);
    if (!v) return false;
    out.push_back(*v);
  }
  return true;
}

bool read_counts(const Json& j, Counts& c) {
  if (!j.is_object()) return false;
  const std::pair<const char*, std::uint64_t*> fields[] = {
      {"pixel_checks", &c.pixel_checks}, {"digest_checks", &c.digest_checks}, {"stored_checks", &c.stored_checks},
      {"stored_declined", &c.stored_declined}, {"too_large", &c.too_large}, {"decode_failed", &c.decode_failed},
      {"files_read", &c.files_read}, {"bytes_read", &c.bytes_read}, {"side_reads", &c.side_reads},
      {"side_bytes", &c.side_bytes}, {"thumbs", &c.thumbs}};
  // Unlike the optional reals of a draft, null is refused here along with a missing key. A failure
  // midway leaves earlier slots filled, but parse_stored_out then drops the whole object.
  for (const auto& [key, slot] : fields) {
    const Json* v = member(j, key);
    if (!v) return false;
    auto n = u64(*v);
    if (!n) return false;
    *slot = *n;
  }
  return true;
}

}  // namespace

// An empty list is still written, as in "r":[], because parse_stored_out requires all four outer
// keys.
std::string stored_out_json(const StoredOut& s) {
  std::string out = "{\"m\":[";
  for (std::size_t i = 0; i < s.out.members.size(); ++i) {
    const MemberEntry& e = s.out.members[i];
    if (i) out += ',';
    out += '[';
    write_class_name(out, e.group);
    out += ',' + std::to_string(e.keeper) + ',';
    put_draft(out, e.draft);
    out += ']';
  }
  out += "],\"d\":[";
  for (std::size_t i = 0; i < s.out.ledger.size(); ++i) {
    const LedgerDraft& d = s.out.ledger[i];
    if (i) out += ',';
    out += '[' + std::to_string(d.file) + ',';
    put_string(out, outcome_code(d.outcome));
    out += ',' + std::to_string(d.target) + ',';
    put_string(out, d.reason);
    out += ']';
  }
  out += "],\"r\":[";
  for (std::size_t i = 0; i < s.out.copies.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(s.out.copies[i]);
  }
  out += "],\"c\":";
  put_counts(out, s.counts);
  return out + '}';
}

std::optional<StoredOut> parse_stored_out(std::string_view json) {
  // What stored_out_json writes nests four deep at most (outer object, list m, one entry, its
  // draft), well within the limit.
  auto parsed = json_strict::parse(json, kMaxDepth);
  if (!parsed) return std::nullopt;
  const Json& j = *parsed;
  if (!j.is_object()) return std::nullopt;
  const Json *m = member(j, "m"), *d = member(j, "d"), *r = member(j, "r"), *c = member(j, "c");
  if (!m || !d || !r || !c) return std::nullopt;
  StoredOut s;
  // Checks shape alone: an index of any 64-bit size gets through here, and testing it against the
  // actual numbers of media and assets is left to fits.
  if (!read_members(*m, s.out.members) || !read_ledger(*d, s.out.ledger) || !read_copies(*r, s.out.copies) ||
      !read_counts(*c, s.counts))
    return std::nullopt;
  return s;
}

// Valid indices run from 0 to the bound minus 1, so one equal to the bound is refused, and a bound
// of 0 refuses any entry that refers to it. An outcome with three empty lists fits whatever the
// bounds.
bool fits(const ClusterOut& out, const WorkBounds& b) {
  for (const MemberEntry& e : out.members)
    if (e.keeper >= b.media || e.draft.f >= b.media || e.draft.a >= b.assets) return false;
  for (const LedgerDraft& d : out.ledger)
    if (d.file >= b.media || d.target >= b.media) return false;
  for (std::uint64_t a : out.copies)
    if (a >= b.assets) return false;
  return true;
}

}  // namespace lu::analysis
