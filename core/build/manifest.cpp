/*
 * Builds the library's four manifest texts from the database and writes them, or compares those on
 * disk with what the database says. Nothing is written until the ledger is complete and every text
 * stands in memory, so a copy that fails its check leaves no manifest behind. write_manifests
 * demands that none of the names is taken, while complete_manifests accepts files that already
 * hold exactly the expected text and adds the rest. Both rely on the texts coming out byte for
 * byte the same each time, which is why rows are sorted and paths escaped in one place.
 * read_back_map supplies digests already proven, which saves reading those files again.
 */
#include "core/build/manifest.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/base/text.hpp"
#include "core/platform/fs_calls.hpp"
#include "core/source/sources.hpp"
#include "core/store/db_ledger_rows.hpp"
#include "core/store/library.hpp"
#include "core/store/library_report.hpp"

namespace lu::manifest {
namespace fs = std::filesystem;
namespace sys = platform::sys;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Takes an unsigned char so that the shift gives 0 to 15; a negative char would index before the
// table. 0xE9 becomes "%E9".
void escape_byte(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// The path is kept as recorded; escaping happens when the line is made, because the raw form is
// needed to open the file.
struct DigestRow {
  std::string path;
  std::string blake3;
};

// Library files and extras go into one list sorted by path. Both digest_texts and
// expected_blake3_text take their rows from here, and manifest_mismatch compares whole texts, so a
// change of order would make an intact library look different.
Result<std::vector<DigestRow>> digest_rows(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(
      "SELECT dest_path, blake3, size FROM library_files WHERE job_id=?1 UNION ALL "
      "SELECT dest_path, blake3, size FROM library_extras WHERE job_id=?1 ORDER BY 1");
  if (!st) return fail(std::move(st.error()));
  std::vector<DigestRow> rows;
  Status read = st->bind(1, job_id).each_row([&](sqlite::Statement& row) {
    rows.push_back({row.text(0).value_or(""), row.text(1).value_or("")});
  });
  if (!read) return fail(std::move(read.error()));
  return rows;
}

// Digest, two spaces, path: the line form that sha256sum reads. Escaping keeps a line break inside
// a path from splitting the entry in two.
std::string digest_line(std::string_view digest, std::string_view path) {
  std::string line(digest);
  line += "  ";
  line += escape_path(path);
  line += '\n';
  return line;
}

// Both texts list the same paths in the same order, since each row adds one line to each.
struct DigestTexts {
  std::string blake3;
  std::string sha256;
};

// Step 3: every library file's digests, from the read-back when it proved the recorded
// BLAKE3, else from one read of the file.
Result<DigestTexts> digest_texts(sqlite::Connection& conn, std::int64_t job_id, const fs::path& library,
                                 const ReadBackMap& read_back) {
  auto rows = digest_rows(conn, job_id);
  if (!rows) return fail(std::move(rows.error()));
  DigestTexts out;
  std::vector<std::string> problems;
  for (const DigestRow& row : *rows) {
    // Checked for every row, proven by the read-back or not: a path that leaves the
    // library must not stand in a manifest that tools will follow.
    if (!hashio::join_safe(library, row.path)) return fail(Error::invalid_data("unsafe library path " + row.path));
    std::string b3, sha;
    // The read-back's digests count only while its BLAKE3 equals the one recorded now. A path it
    // lacks, or one whose digest differs, is read from the disk.
    if (auto it = read_back.find(row.path); it != read_back.end() && it->second.blake3 == row.blake3) {
      b3 = it->second.blake3;
      sha = it->second.sha256;
    } else {
      auto fd = open_beneath(library, row.path);
      if (!fd) {
        // A copy that cannot be opened, hashed or matched is noted and the loop goes on, so the
        // final error names all of them and not just the first.
        problems.push_back(lossy_utf8(row.path) + ": " + fd.error().text);
        continue;
      }
      auto hashed = hash_open_file(*fd, library / row.path, true);
      if (!hashed) {
        problems.push_back(lossy_utf8(row.path) + ": " + hashed.error().text);
        continue;
      }
      if (hashed->blake3 != row.blake3) {
        problems.push_back(lossy_utf8(row.path) + ": BLAKE3 " + hashed->blake3 + " != recorded " + row.blake3);
        continue;
      }
      // Equal to the recorded digest at this point, in both branches. That equality lets
      // expected_blake3_text rebuild the same text without reading the files.
      b3 = hashed->blake3;
      sha = hashed->sha256.value_or("");
    }
    out.blake3 += digest_line(b3, row.path);
    out.sha256 += digest_line(sha, row.path);
  }
  // One problem is enough to discard both texts, as the rows that failed are absent from them.
  if (!problems.empty()) {
    std::string text = std::to_string(problems.size()) + " library copies failed the read-back: ";
    for (std::size_t i = 0; i < problems.size(); ++i) text += (i ? "; " : "") + problems[i];
    return fail(Error::invalid_data(std::move(text)));
  }
  return out;
}

// What the CSV shows of a file's metadata work. The paths are empty when the database holds NULL;
// fields is still the JSON text, which metadata_text unpacks.
struct Enriched {
  std::string library_blake3, source_blake3, head_path, method, fields, sidecar_path;
};

// Rows with the method 'none' are left out, so such a file has no entry and its metadata columns
// stay empty, just like those of a file without a row.
Result<std::map<std::int64_t, Enriched>> enriched_rows(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare(
      "SELECT file_id, library_blake3, source_blake3, coalesce(head_path,''), method, fields, "
      "coalesce(sidecar_path,'') FROM metadata_enriched WHERE job_id=?1 AND method<>'none'");
  if (!st) return fail(std::move(st.error()));
  std::map<std::int64_t, Enriched> out;
  Status read = st->bind(1, job_id).each_row([&](sqlite::Statement& r) {
    out[r.int64(0).value_or(0)] = {r.text(1).value_or(""), r.text(2).value_or(""), r.text(3).value_or(""),
                                   r.text(4).value_or(""), r.text(5).value_or(""), r.text(6).value_or("")};
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// Maps a file id to its path in the library. A file without a library_files row has no entry, and
// csv_text then leaves the column empty unless it can show a duplicate's target.
Result<std::map<std::int64_t, std::string>> library_copies(sqlite::Connection& conn, std::int64_t job_id) {
  auto st = conn.prepare("SELECT file_id, dest_path FROM library_files WHERE job_id=?1");
  if (!st) return fail(std::move(st.error()));
  std::map<std::int64_t, std::string> out;
  Status read = st->bind(1, job_id).each_row(
      [&](sqlite::Statement& r) { out[r.int64(0).value_or(0)] = r.text(1).value_or(""); });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// "exif:date,gps"; a field list that cannot be read counts as empty.
std::string metadata_text(const Enriched& e) {
  std::string out = e.method + ":";
  // With the last argument false, bad JSON gives a discarded value instead of an exception. It is
  // not an array, so the result is the method and a colon, such as "exif:".
  auto list = nlohmann::json::parse(e.fields, nullptr, false);
  if (!list.is_array()) return out;
  bool first = true;
  for (const auto& f : list) {
    if (!f.is_string()) continue;
    out += (first ? "" : ",") + f.get<std::string>();
    first = false;
  }
  return out;
}

// A value of the CSV: UTF-8 as it is; anything else in the escaped form of the digest
// lines, so the CSV stays UTF-8 text and the bytes can still be told exactly.
std::string csv_value(std::string_view value) {
  // Escaping comes first and quoting second: escape_path leaves commas and quotes as they are, so
  // the escaped text may still need quoting.
  return csv_field(text::is_valid_utf8(value) ? std::string(value) : escape_path(value));
}

// Loads labels, copies and metadata into maps first, then walks the ledger once and looks up each
// row's ids in them. A missing entry gives an empty column, never a missing one, so the columns
// stay aligned.
Result<std::string> csv_text(sqlite::Connection& conn, std::int64_t job_id) {
  auto labels = sources::source_labels(conn, job_id);
  if (!labels) return fail(std::move(labels.error()));
  auto copies = library_copies(conn, job_id);
  if (!copies) return fail(std::move(copies.error()));
  auto enriched = enriched_rows(conn, job_id);
  if (!enriched) return fail(std::move(enriched.error()));
  std::string out(kCsvHeader);
  out += '\n';
  // The pointer leads into the map itself, so the maps must stay unchanged while the rows are
  // walked.
  auto find = [](const auto& map, std::int64_t id) -> decltype(&map.begin()->second) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : &it->second;
  };
  Status read = db::for_each_ledger_file(conn, job_id, [&](const db::LedgerFileRow& r) {
    std::int64_t id = r.id;
    const std::string& outcome = r.outcome;
    std::optional<std::int64_t> target = r.target_file_id;
    bool target_exists = r.target.has_value();
    bool duplicate = outcome == "duplicate_of";
    // A duplicate shows the copy and the metadata of the file it duplicates.
    std::optional<std::int64_t> shown = duplicate ? (target ? target : std::nullopt) : std::optional(id);
    // For a duplicate without a target id, shown is empty, and the copy and metadata columns stay
    // empty too.
    const std::string* copy = shown ? find(*copies, *shown) : nullptr;
    const Enriched* e = shown ? find(*enriched, *shown) : nullptr;
    std::string dup_of;
    // A merged file names its target here as a duplicate does, but its copy and metadata columns
    // are looked up under its own id. Without a target row the column stays empty.
    if ((duplicate || outcome == "merged_into") && target_exists) {
      const std::string* label = find(*labels, r.target->source_id);
      const std::optional<std::string>& zip = r.target->zip_entry;
      dup_of = library::mirror_path(label ? *label : "", r.target->rel_path,
                                    zip ? std::optional<std::string_view>(*zip) : std::nullopt);
    }
    const std::string* label = find(*labels, r.source_id);
    // The order is that of the columns in kCsvHeader, so the two must change together. The
    // library's BLAKE3 appears only where it differs from the source's, which marks a copy whose
    // bytes were changed.
    std::string fields[] = {
        label ? *label : "",
        r.source_path,
        r.rel_path,
        r.zip_entry,
        std::to_string(r.size),
        std::to_string(r.mtime),
        r.blake3,
        outcome,
        r.reason,
        copy ? *copy : "",
        dup_of,
        e && e->library_blake3 != e->source_blake3 ? e->library_blake3 : "",
        e ? e->head_path : "",
        e ? metadata_text(*e) : "",
        e ? e->sidecar_path : "",
    };
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i) out += ',';
      out += csv_value(fields[i]);
    }
    out += '\n';
  });
  if (!read) return fail(std::move(read.error()));
  return out;
}

// Whether anything, a link included, stands under the name. A look that fails counts as
// nothing there: the guard's write still never replaces what stands there.
bool entry_present(const fs::path& p) {
  struct stat st {};
  return sys::lstat(p.c_str(), &st) == 0;
}

}  // namespace

// "%" is escaped too, so the result can be turned back without doubt: a real line feed becomes
// "%0A", while a name holding the text "%0A" becomes "%250A". Valid UTF-8 passes unchanged.
std::string escape_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    auto c = static_cast<unsigned char>(path[i]);
    if (c == '%') {
      out += "%25";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else if (c < 0x80) {
      out += path[i];
    } else {
      // A valid character is copied whole and skipped over. Otherwise one byte is escaped and the
      // scan goes on with the next, so a stray byte does not take the valid text after it along.
      std::size_t len = text::first_char_len(path.substr(i));
      if (len > 1 || text::is_valid_utf8(path.substr(i, len))) {
        out.append(path.substr(i, len));
        i += len;
        continue;
      }
      escape_byte(out, c);
    }
    ++i;
  }
  return out;
}

// Quotes only when a comma, quote or line break makes it necessary, and doubles inner quotes: a"b
// becomes "a""b".
std::string csv_field(std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// Collects the proven copies and extras by path. Unproven rows and rows without a SHA-256 are left
// out, which makes digest_texts read those files itself instead of writing an empty digest.
Result<ReadBackMap> read_back_map(sqlite::Connection& conn, std::int64_t job_id) {
  ReadBackMap map;
  for (const char* sql :
       {"SELECT lf.dest_path, lf.blake3, v.sha256 FROM library_files lf JOIN library_verified v ON "
        "v.file_id=lf.file_id WHERE lf.job_id=?1 AND v.ok=1 AND v.sha256 IS NOT NULL",
        "SELECT dest_path, blake3, sha256 FROM library_extras WHERE job_id=?1 AND verified=1 AND sha256 IS NOT NULL"}) {
    auto st = conn.prepare(sql);
    if (!st) return fail(std::move(st.error()));
    Status read = st->bind(1, job_id).each_row([&](sqlite::Statement& r) {
      // Both queries select path, BLAKE3 and SHA-256 in this order, so one reader serves both.
      map[r.text(0).value_or("")] = {r.text(1).value_or(""), r.text(2).value_or("")};
    });
    if (!read) return fail(std::move(read.error()));
  }
  return map;
}

namespace {

// Stands first in both writing functions: an incomplete ledger ends them before any library file
// is read, and the error carries the report's text.
Status ledger_complete(sqlite::Connection& conn, std::int64_t job_id) {
  auto report = library::ledger_report(conn, job_id);
  if (!report) return fail(std::move(report.error()));
  if (!report->complete()) {
    return fail(Error::invalid_input("ledger not complete, manifest not written: " + report->text()));
  }
  return {};
}

// The four texts in their order, built in memory once every check has passed.
Result<std::vector<std::pair<std::string_view, std::string>>> manifest_texts(sqlite::Connection& conn,
                                                                             std::int64_t job_id,
                                                                             const fs::path& library,
                                                                             const ReadBackMap& read_back) {
  // The digests come first, so a failed copy ends the call before the CSV is built.
  auto digests = digest_texts(conn, job_id, library, read_back);
  if (!digests) return fail(std::move(digests.error()));
  auto csv = csv_text(conn, job_id);
  if (!csv) return fail(std::move(csv.error()));
  std::vector<std::pair<std::string_view, std::string>> out;
  out.emplace_back(kBagit, std::string(kBagitText));
  out.emplace_back(kBlake3, std::move(digests->blake3));
  out.emplace_back(kSha256, std::move(digests->sha256));
  out.emplace_back(kCsv, std::move(*csv));
  return out;
}

// The content of an open file, read until its end or until past `limit` bytes; closes it.
Result<std::string> read_all(int fd, std::size_t limit) {
  // Takes over the descriptor and closes it on success and failure alike; the caller must not
  // close it again.
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = sys::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved first, because close may overwrite it.
      int err = errno;
      sys::close(fd);
      return fail_errno(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // The result can exceed the limit by up to one buffer. That is enough for the caller, since a
    // text longer than the expected one cannot equal it.
    if (out.size() > limit) break;
  }
  sys::close(fd);
  return out;
}

// The whole content of a file in the library (no link followed below it).
Result<std::string> read_whole(const fs::path& library, std::string_view name) {
  auto fd = open_beneath(library, name);
  if (!fd) return fail(std::move(fd.error()));
  // No size exceeds npos, so this reads to the end of the file.
  return read_all(*fd, std::string::npos);
}

}  // namespace

Status write_manifests(sqlite::Connection& conn, std::int64_t job_id, const guard::WritableRoots& roots,
                       const fs::path& library, const ReadBackMap& read_back) {
  // The cheap refusals come before manifest_texts, which may have to hash library files.
  if (auto s = ledger_complete(conn, job_id); !s) return s;
  // All four names and their ".partial" forms are looked at before the first write, so a name
  // already taken leaves none of the others written.
  for (std::string_view name : {kBagit, kBlake3, kSha256, kCsv}) {
    fs::path path = library / name;
    fs::path partial = path;
    partial += ".partial";
    if (entry_present(path) || entry_present(partial)) {
      return fail(Error{ErrorKind::already_exists,
                        path_text(path) + " already exists; a manifest is never replaced (move the old one aside first)"});
    }
  }
  auto texts = manifest_texts(conn, job_id, library, read_back);
  if (!texts) return fail(std::move(texts.error()));
  // If a write fails, the manifests before it stay in place; complete_manifests accepts them later
  // if their text still matches.
  for (const auto& [name, body] : *texts) {
    auto written = guard::write_atomic(roots, library / name, body);
    if (!written) return fail(std::move(written.error()));
  }
  return {};
}

// Safe to repeat after an interruption: with the first two manifests present and right, it writes
// the other two, and with all four present it writes nothing.
Status complete_manifests(sqlite::Connection& conn, std::int64_t job_id, const guard::WritableRoots& roots,
                          const fs::path& library, const ReadBackMap& read_back) {
  if (auto s = ledger_complete(conn, job_id); !s) return s;
  auto texts = manifest_texts(conn, job_id, library, read_back);
  if (!texts) return fail(std::move(texts.error()));
  // A full pass of comparison precedes the writing, so a manifest that does not match is found
  // before new ones are put beside it. One that cannot be read counts as not matching.
  for (const auto& [name, body] : *texts) {
    fs::path path = library / name;
    if (!entry_present(path)) continue;
    auto present = read_whole(library, name);
    if (!present || *present != body) {
      return fail(Error{ErrorKind::already_exists,
                        path_text(path) + " already exists and does not list this library as it is now; a manifest "
                                          "is never replaced (move the old ones aside and resume)"});
    }
  }
  for (const auto& [name, body] : *texts) {
    if (entry_present(library / name)) continue;
    auto written = guard::write_atomic(roots, library / name, body);
    if (!written) return fail(std::move(written.error()));
  }
  return {};
}



// The BLAKE3 manifest as the recorded digests would make it. It opens no library file, so it tells
// what should be listed, not whether the copies are still intact.
Result<std::string> expected_blake3_text(sqlite::Connection& conn, std::int64_t job_id) {
  auto rows = digest_rows(conn, job_id);
  if (!rows) return fail(std::move(rows.error()));
  std::string out;
  for (const DigestRow& row : *rows) out += digest_line(row.blake3, row.path);
  return out;
}

// Three kinds of answer: an error, a text saying what does not match, or an empty optional when
// all is well. The contents of the BLAKE3 manifest are compared; the other three need only be
// present.
Result<std::optional<std::string>> manifest_mismatch(sqlite::Connection& conn, std::int64_t job_id,
                                                     const fs::path& library) {
  for (std::string_view name : {kBagit, kBlake3, kSha256, kCsv}) {
    if (!entry_present(library / name)) return std::optional<std::string>(std::string(name) + " is missing");
  }
  auto expected = expected_blake3_text(conn, job_id);
  if (!expected) return fail(std::move(expected.error()));
  auto fd = open_beneath(library, kBlake3);
  // Failing to open the manifest is reported as a mismatch, while a read that fails midway is
  // returned as an error.
  if (!fd) return std::optional<std::string>(std::string(kBlake3) + ": " + fd.error().text);
  // A listing longer than this library's cannot be its own: read no further.
  auto on_disk = read_all(*fd, expected->size());
  if (!on_disk) return fail(std::move(on_disk.error()));
  if (*on_disk != *expected) {
    return std::optional<std::string>(std::string(kBlake3) +
                                      " does not list this library's files (written for another library, or files "
                                      "were added after it)");
  }
  return std::optional<std::string>();
}

}  // namespace lu::manifest
