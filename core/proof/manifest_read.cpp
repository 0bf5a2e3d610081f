/*
 * Reads digest manifests and CSV manifests back into memory. CsvReader cuts the file into lines
 * for both formats; read_digest_manifest splits each line into digest and path, while
 * read_csv_record joins lines into records that read_manifest_rows maps to columns through the
 * header. An empty string from read_line means the end of the file, which works because a blank
 * line still carries its LF. The first error ends a read and discards the rows gathered so far.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/base/text.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/proof/manifest_read.hpp"

namespace lu::manifest {
namespace fs = std::filesystem;
namespace sys = platform::sys;

namespace {

// Answers -1 for a character that is no hex digit, which unescape_path tests before it combines
// two digits.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Closes the descriptor of an opened manifest on every path.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) sys::close(fd);
  }
};

Result<int> open_read(const fs::path& file) {
  int fd = sys::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail_errno(errno);
  return fd;
}

// A signed decimal: an optional sign, one or more ASCII digits, no overflow.
std::optional<std::int64_t> parse_number(std::string_view s) {
  // Empty text is 0, so an empty cell or an absent column reads as zero, while a sign alone is
  // refused below.
  if (s.empty()) return 0;
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // The whole text must be used up: "12x" stops at the "x" and is refused. A second sign, as in
  // "+-5", is refused too.
  if (ec != std::errc() || end != s.data() + s.size() || s.front() == '-' || s.front() == '+') return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude 9223372036854775808 fits only as a negative number. It is answered as
    // INT64_MIN directly, since it cannot be held as a positive int64 and then negated.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

std::string unescape_path(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (std::size_t i = 0; i < escaped.size(); ++i) {
    // Two more characters must follow the "%", so one near the end of the text is copied as it is.
    if (escaped[i] == '%' && i + 2 < escaped.size()) {
      int hi = hex_value(escaped[i + 1]), lo = hex_value(escaped[i + 2]);
      if (hi >= 0 && lo >= 0) {
        int v = hi * 16 + lo;
        // Only what the writer escapes: "%", CR, LF and the bytes of invalid UTF-8.
        if (v == 0x25 || v == 0x0A || v == 0x0D || v >= 0x80) {
          out += static_cast<char>(v);
          // Skips both digits, so decoded output is not decoded again: "%2525" becomes "%25", not
          // "%". A sequence outside the set, such as "%41", keeps all three characters.
          i += 2;
          continue;
        }
      }
    }
    out += escaped[i];
  }
  return out;
}

Result<std::string> CsvReader::read_line() {
  std::string line;
  for (;;) {
    // The buffer is used up, so refill it. The line gathered so far is kept, which lets a line run
    // across several refills without a length limit.
    if (pos_ == len_) {
      if (eof_) return line;
      ssize_t n = sys::read(fd_, buf_, sizeof buf_);
      // An interrupted read is retried; another read error drops the partial line.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno(errno);
      if (n == 0) {
        // The last line may lack an LF. For "a" LF "b" the calls answer "a" with its LF, then "b",
        // then empty, and stay empty from there on.
        eof_ = true;
        return line;
      }
      pos_ = 0;
      len_ = static_cast<std::size_t>(n);
    }
    const char* start = buf_ + pos_;
    const void* nl = std::memchr(start, '\n', len_ - pos_);
    std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : len_ - pos_;
    line.append(start, take);
    pos_ += take;
    if (nl) return line;
  }
}

Result<std::vector<DigestLine>> read_digest_manifest(const fs::path& file) {
  auto fd = open_read(file);
  if (!fd) return fail(std::move(fd.error()));
  Fd owned{*fd};
  CsvReader reader(*fd);
  std::vector<DigestLine> out;
  // n counts physical lines, blank ones included, so an error names the line as an editor shows
  // it.
  for (std::size_t n = 1;; ++n) {
    auto got = reader.read_line();
    if (!got) return fail(std::move(got.error()));
    if (got->empty()) break;
    std::string_view line = *got;
    // One line that is not valid UTF-8 fails the whole manifest; the writer escapes such bytes, so
    // none are expected raw.
    if (!text::is_valid_utf8(line)) return fail(Error::from_errno(EILSEQ));
    if (line.ends_with('\n')) {
      line.remove_suffix(1);
      // A CR is dropped only in front of an LF; at the end of an unterminated last line it stays
      // in the path.
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    if (text::trim_white_space(line).empty()) continue;
    std::size_t sep = line.find_first_of(" \t");
    if (sep == std::string_view::npos) {
      return fail(Error::invalid_data(path_text(file) + " line " + std::to_string(n) + ": expected '<hash>  <path>'"));
    }
    std::string digest(line.substr(0, sep));
    // The path starts after the whole run of blanks and keeps its own inner spaces: "AB12  my
    // photo.jpg" gives digest "ab12" and path "my photo.jpg". With nothing after the blanks the
    // path is empty.
    std::size_t rest = line.find_first_not_of(" \t", sep);
    std::string_view path = rest == std::string_view::npos ? std::string_view() : line.substr(rest);
    // Digests are lowered to one letter case, so they can be compared as plain text.
    for (char& c : digest) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    out.push_back({unescape_path(path), std::move(digest)});
  }
  return out;
}

// Works through the text one character at a time, with quoted telling whether commas and line ends
// are data. That state outlives a line, so an LF inside quotes joins the field and the loop reads
// on.
Result<std::optional<std::vector<std::string>>> read_csv_record(CsvReader& reader) {
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false;
  bool started = false;
  for (;;) {
    auto got = reader.read_line();
    if (!got) return fail(std::move(got.error()));
    const std::string& s = *got;
    // The end of the file has three meanings: an error inside quotes, no record if nothing was
    // read, else a last record that had no line end.
    if (s.empty()) {
      if (quoted) return fail(Error{ErrorKind::invalid_data, "unterminated quoted CSV field"});
      if (!started) return std::optional<std::vector<std::string>>();
      fields.push_back(std::move(field));
      return std::optional(std::move(fields));
    }
    started = true;
    for (std::size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (quoted) {
        if (c != '"') {
          field += c;
        } else if (i + 1 < s.size() && s[i + 1] == '"') {
          field += '"';
          ++i;
        } else {
          quoted = false;
        }
        continue;
      }
      // An opening quote is accepted in mid-field as well: ab"c,d" gives the single field abc,d.
      if (c == '"') {
        quoted = true;
      } else if (c == ',') {
        fields.push_back(std::move(field));
        // A moved-from string has no defined content, so it is cleared before the next field.
        field.clear();
      } else if (c == '\n' || (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) {
        // Reached at an LF or at the CR of a CR LF pair, and the rest of the line is dropped with
        // it. A CR standing elsewhere is kept as data.
        fields.push_back(std::move(field));
        return std::optional(std::move(fields));
      } else {
        field += c;
      }
    }
  }
}

Result<std::vector<ManifestRow>> read_manifest_rows(const fs::path& file) {
  auto fd = open_read(file);
  if (!fd) return fail(std::move(fd.error()));
  Fd owned{*fd};
  CsvReader reader(*fd);
  auto header = read_csv_record(reader);
  if (!header) return fail(std::move(header.error()));
  if (!*header) return fail(Error::invalid_data(path_text(file) + " is empty"));
  static constexpr std::string_view kColumns[] = {
      "source_label", "source_path", "rel_path",     "zip_entry",   "size",          "mtime",     "blake3", "outcome",
      "reason",       "library_path", "duplicate_of", "library_blake3", "restore_head", "metadata", "sidecar"};
  // Holds each known column's position in this file, so the header may order columns freely or add
  // others; the first of two equal names wins. The numbers used below are indexes into kColumns,
  // so the two must change together.
  std::optional<std::size_t> at[std::size(kColumns)];
  for (std::size_t c = 0; c < std::size(kColumns); ++c) {
    for (std::size_t i = 0; i < (*header)->size(); ++i) {
      if ((**header)[i] == kColumns[c]) {
        at[c] = i;
        break;
      }
    }
  }
  // source_label, rel_path, zip_entry, blake3, outcome and library_path must be present. Any other
  // missing column reads as empty text or 0.
  for (std::size_t required : {0, 2, 3, 6, 7, 9}) {
    if (!at[required]) {
      return fail(Error::invalid_data(path_text(file) + " has no '" + std::string(kColumns[required]) + "' column"));
    }
  }
  std::vector<ManifestRow> rows;
  // The header counts as 1, so the first record after it is 2 in messages.
  for (std::size_t n = 1;;) {
    auto rec = read_csv_record(reader);
    if (!rec) return fail(std::move(rec.error()));
    if (!*rec) break;
    ++n;
    const std::vector<std::string>& f = **rec;
    // A blank line parses as one empty field and is skipped.
    if (f.size() == 1 && f[0].empty()) continue;
    // A record shorter than the header gives empty text for the fields it lacks.
    auto text_of = [&](std::size_t c) { return at[c] && *at[c] < f.size() ? f[*at[c]] : std::string(); };
    auto number_of = [&](std::size_t c) -> Result<std::int64_t> {
      std::string t = text_of(c);
      auto v = parse_number(t);
      if (!v) return fail(Error::invalid_data(path_text(file) + " line " + std::to_string(n) + ": bad number '" + t + "'"));
      return *v;
    };
    ManifestRow row{.source_label = text_of(0), .source_path = text_of(1), .rel_path = text_of(2),
                    .zip_entry = text_of(3)};
    // A bad size or mtime fails the whole read instead of skipping the row.
    auto size = number_of(4);
    if (!size) return fail(std::move(size.error()));
    auto mtime = number_of(5);
    if (!mtime) return fail(std::move(mtime.error()));
    row.size = *size;
    row.mtime = *mtime;
    row.blake3 = text_of(6);
    row.outcome = text_of(7);
    row.reason = text_of(8);
    row.library_path = text_of(9);
    row.duplicate_of = text_of(10);
    row.library_blake3 = text_of(11);
    row.restore_head = text_of(12);
    row.metadata = text_of(13);
    row.sidecar = text_of(14);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace lu::manifest
