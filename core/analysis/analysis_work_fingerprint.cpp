// The resume fingerprint: the parameters' JSON, one debug-text line per Media record and
// the input digest, hashed with BLAKE3. Any change of a record, a parameter that changes
// a decision, or a stored digest or signature gives another fingerprint.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/analysis/analysis_work.hpp"
#include "core/store/hashio.hpp"

namespace lu::analysis {

namespace {

void put_u64_le(std::uint8_t* out, std::uint64_t v) {
  // Shifting fixes the byte order whatever the machine: 258 becomes 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The decimal form of a finite real as the shortest text that reads back exactly;
// exponents as "1e20" and "1.5e-7". Plain forms keep a digit after the point.
std::string shortest(double v) {
  char buf[64];
  // Without a format argument to_chars picks the shorter of plain and exponent form, and 64 bytes
  // hold any double. Callers must sort out infinities and NaN first, since those would come out
  // with ".0" added.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, end);
  std::size_t e = s.find('e');
  // to_chars writes a sign and at least two exponent digits. "1.5e-07" splits into "1.5" and
  // "-07", loses the sign and the leading zero, and is joined again as "1.5e-7"; "1e+20" becomes
  // "1e20".
  if (e != std::string::npos) {
    std::string mantissa = s.substr(0, e), exp = s.substr(e + 1);
    bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + exp;
  }
  // A whole number such as 4 arrives as "4" and leaves as "4.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

// A text in double quotes with quotes, backslashes and control characters escaped; other
// bytes are kept as they are, so two different texts never give the same debug text.
void put_text(std::string& out, std::string_view s) {
  out += '"';
  // The unsigned type matters: as signed chars the bytes of UTF-8 text would be negative, fall
  // below 0x20 and be escaped.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// One overload per kind of field value. They stand above the templates that call them, because a
// template finds overloads for built-in types only among those declared before it.
void put(std::string& out, std::string_view s) { put_text(out, s); }
void put(std::string& out, bool b) { out += b ? "true" : "false"; }
void put(std::string& out, std::int64_t v) { out += std::to_string(v); }
void put(std::string& out, std::uint64_t v) { out += std::to_string(v); }
void put(std::string& out, std::uint32_t v) { out += std::to_string(v); }
// The three non-finite values get different texts here, while json_real turns them all into null.
void put(std::string& out, double v) { out += std::isfinite(v) ? shortest(v) : (std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf")); }
void put(std::string& out, std::span<const std::uint8_t> bytes) {
  out += '[';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(bytes[i]);
  }
  out += ']';
}
void put(std::string& out, const GeoPoint& g) {
  out += '(';
  put(out, g.lat);
  out += ", ";
  put(out, g.lon);
  // A missing altitude is left out, so a point has either two or three numbers: (1.5, 2.0) or
  // (1.5, 2.0, 30.0).
  if (g.alt) {
    out += ", ";
    put(out, *g.alt);
  }
  out += ')';
}
void put(std::string& out, const std::shared_ptr<const std::filesystem::path>& p) {
  // A null pointer reads the same as an empty path.
  put_text(out, p ? std::string_view(p->native()) : std::string_view());
}
template <class T>
void put(std::string& out, const std::optional<T>& v) {
  // An absent value is a bare None, while a present text "None" becomes Some("None"), so the two
  // cannot be mixed up.
  if (!v) {
    out += "None";
    return;
  }
  out += "Some(";
  put(out, *v);
  out += ')';
}

template <class T>
void field(std::string& out, const char* name, const T& v, bool first = false) {
  if (!first) out += ", ";
  out += name;
  out += ": ";
  put(out, v);
}

}  // namespace

InputHasher::InputHasher() { blake3_hasher_init(&hasher_); }

void InputHasher::add(char tag, std::int64_t file_id, std::span<const std::uint8_t> stored) {
  // The head has a fixed size, one tag byte and eight for the id, so a digest and a signature with
  // the same id and bytes still hash differently.
  std::uint8_t head[9];
  head[0] = static_cast<std::uint8_t>(tag);
  put_u64_le(head + 1, static_cast<std::uint64_t>(file_id));
  blake3_hasher_update(&hasher_, head, sizeof head);
  blake3_hasher_update(&hasher_, stored.data(), stored.size());
}

void InputHasher::add_pixel_digest(std::int64_t file_id, std::span<const std::uint8_t> stored) {
  add('d', file_id, stored);
}

void InputHasher::add_signature(std::int64_t file_id, std::span<const std::uint8_t> stored) {
  add('s', file_id, stored);
}

std::array<std::uint8_t, 32> InputHasher::digest() const {
  blake3_hasher copy = hasher_;
  std::array<std::uint8_t, 32> out{};
  blake3_hasher_finalize(&copy, out.data(), out.size());
  return out;
}

std::string json_real(double v) { return std::isfinite(v) ? shortest(v) : "null"; }

// Built by hand because the exact text is hashed: renaming or moving a key changes every
// fingerprint, and load_stored_work then deletes the job's rows stored under the old one.
std::string params_json(const AnalysisParams& p) {
  std::string j = "{\"hamming_max\":" + std::to_string(p.hamming_max);
  j += ",\"bucket_cap\":" + std::to_string(p.bucket_cap);
  j += ",\"burst_secs\":" + std::to_string(p.burst_secs);
  j += ",\"resaved_tile_max\":" + json_real(p.resaved_tile_max);
  j += ",\"resaved_mean_max\":" + json_real(p.resaved_mean_max);
  j += ",\"smaller_tile_max\":" + json_real(p.smaller_tile_max);
  j += ",\"smaller_mean_max\":" + json_real(p.smaller_mean_max);
  j += ",\"decode_budget\":" + std::to_string(p.decode_budget);
  j += ",\"max_file_bytes\":" + std::to_string(p.max_file_bytes);
  j += ",\"max_rounds\":" + std::to_string(p.max_rounds);
  j += ",\"tight_hamming\":" + std::to_string(p.tight_hamming);
  j += std::string(",\"reread_proof\":") + (p.reread_proof ? "true" : "false");
  // How reads are spread and whether fast copies are read in place change no decision.
  j += ",\"verdict_io\":\"auto\",\"read_fast_copies\":true,\"stored_verdicts\":[";
  // The classes are written in the order given, so the same set in another order gives another
  // fingerprint.
  for (std::size_t i = 0; i < p.stored_verdicts.size(); ++i) {
    if (i) j += ',';
    write_class_name(j, p.stored_verdicts[i]);
  }
  return j + "]}";
}

// Names and order are hashed along with the values. A new field of Media that can sway a
// comparison has to be added here, or outcomes stored before it changed would be resumed as if
// still valid.
std::string media_debug_text(const media::Media& m) {
  std::string o = "Media { ";
  field(o, "id", m.id, true);
  field(o, "source_id", m.source_id);
  field(o, "source_kind", m.source_kind);
  field(o, "root", m.root);
  field(o, "rel", m.rel);
  field(o, "entry", m.entry);
  field(o, "display", m.display);
  field(o, "size", m.size);
  field(o, "blake3", m.blake3);
  field(o, "kind", m.kind);
  field(o, "ext", m.ext);
  field(o, "width", m.width);
  field(o, "height", m.height);
  field(o, "orientation", m.orientation);
  field(o, "decode_ok", m.decode_ok);
  field(o, "ends_with_eoi", m.ends_with_eoi);
  field(o, "payload", m.payload);
  field(o, "phash", m.phash);
  field(o, "make", m.make);
  field(o, "model", m.model);
  field(o, "best_date", m.best_date);
  field(o, "date_source", m.date_source);
  field(o, "exif_dto", m.exif_dto);
  field(o, "gps", m.gps);
  field(o, "burst_id", m.burst_id);
  field(o, "live_id", m.live_id);
  field(o, "takeout_album", m.takeout_album);
  field(o, "album", m.album);
  field(o, "folder_name", m.folder_name);
  field(o, "collection", m.collection);
  field(o, "dev", m.dev);
  field(o, "inode", m.inode);
  field(o, "sc_title", m.sc_title);
  field(o, "sc_description", m.sc_description);
  field(o, "sc_geo", m.sc_geo);
  field(o, "has_exif", m.has_exif);
  field(o, "camera_exposure", m.camera_exposure);
  field(o, "user_comment", m.user_comment);
  field(o, "capture_id", m.capture_id);
  return o + " }";
}

std::string work_fingerprint(std::span<const media::Media> media, const AnalysisParams& params,
                             const InputHasher& input) {
  blake3_hasher h;
  blake3_hasher_init(&h);
  auto feed = [&](std::string_view s) { blake3_hasher_update(&h, s.data(), s.size()); };
  // Part of the hashed text, so changing this prefix makes the outcomes stored so far unusable for
  // resuming.
  feed("v1 0.1.0 ");
  feed(params_json(params));
  feed("\n");
  // The order of the records counts, because stored outcomes name files by position; swapping two
  // records must not find the old rows. Line breaks inside texts are escaped, so each record stays
  // on one line.
  for (const media::Media& m : media) {
    feed(media_debug_text(m));
    feed("\n");
  }
  auto digest = input.digest();
  // Fed as raw bytes of fixed length at the very end, so it needs no separator.
  blake3_hasher_update(&h, digest.data(), digest.size());
  std::array<std::uint8_t, 32> out{};
  blake3_hasher_finalize(&h, out.data(), out.size());
  return hashio::to_hex(out);
}

}  // namespace lu::analysis
