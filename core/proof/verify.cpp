/*
 * Reads back the files a library's manifests list and sorts each into ok, missing, mismatched or
 * unreadable. verify_library takes a path-to-digests map from expected_digests, flattens it into
 * an indexed list, and lets a few readers run check_one on one index after another. The readers
 * only look at that list; the counts and path lists of the outcome are filled by the in_order
 * callback alone. A bad file is thus a finding in the outcome, while a manifest that cannot be
 * read ends the run with an error.
 */
#include "core/proof/verify.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/platform/fs_calls.hpp"
#include "core/proof/manifest_read.hpp"
#include "core/source/disktype.hpp"
#include "core/store/lanes.hpp"

namespace lu::verify {
namespace fs = std::filesystem;

namespace {

// Whether a manifest stands to be read: a regular file there. A look that fails for any
// reason but its absence is an error, not an absent manifest: passing over it would
// verify against fewer digests (or another manifest) and say nothing of the one unread.
Result<bool> regular_file(const fs::path& p) {
  struct stat st {};
  // Something else under the manifest's name, such as a folder, answers false and so counts as
  // absent, not as an error.
  if (platform::sys::stat(p.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return fail_errno(errno);
}

// Changes A to Z only, whatever the locale. check_one compares digests as exact strings, so
// upper-case hex from the CSV would otherwise count as a mismatch.
std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

// The two digest manifests are merged by path. The CSV is read only when neither of them is there,
// so it never adds to or overrides their entries.
Result<std::pair<std::map<std::string, ExpectedDigests>, std::string>> expected_digests(const fs::path& library) {
  std::map<std::string, ExpectedDigests> map;
  std::string names;
  auto b3_there = regular_file(library / manifest::kBlake3);
  if (!b3_there) return fail(std::move(b3_there.error()));
  auto sha_there = regular_file(library / manifest::kSha256);
  if (!sha_there) return fail(std::move(sha_there.error()));
  const bool b3 = *b3_there, sha = *sha_there;
  if (b3 || sha) {
    for (auto [name, present, field] : {std::tuple{manifest::kBlake3, b3, &ExpectedDigests::blake3},
                                        std::tuple{manifest::kSha256, sha, &ExpectedDigests::sha256}}) {
      if (!present) continue;
      auto lines = manifest::read_digest_manifest(library / name);
      if (!lines) return fail(std::move(lines.error()));
      // The first mention of a path creates its entry and the other manifest fills the second
      // field of the same entry. A path listed in just one manifest keeps one digest empty, and
      // check_one then skips that comparison. For a path repeated within one manifest the last
      // line wins.
      for (auto& line : *lines) map[line.path].*field = std::move(line.digest);
      names += (names.empty() ? "" : " + ") + std::string(name);
    }
    return std::pair{std::move(map), std::move(names)};
  }
  auto rows = manifest::read_manifest_rows(library / manifest::kCsv);
  if (!rows) return fail(std::move(rows.error()));
  for (const manifest::ManifestRow& row : *rows) {
    // A row needs both a library path and a blake3 value to be listed; library_blake3 on its own
    // is not enough.
    if (row.library_path.empty() || row.blake3.empty()) continue;
    // library_blake3 goes first because a copy whose head was rewritten no longer has its source's
    // digest; blake3 stands in when that column is empty.
    map[row.library_path].blake3 = ascii_lower(row.library_blake3.empty() ? row.blake3 : row.library_blake3);
  }
  return std::pair{std::move(map), std::string(manifest::kCsv)};
}

namespace {

// What reading one listed file gave.
struct Checked {
  enum class Kind { ok, missing, mismatched, unreadable } kind = Kind::ok;
  std::string note;  // mismatched: what differs; unreadable: why
  std::uint64_t bytes = 0;
};

// Turns every failure into a Checked value, so one bad file cannot stop the run. Some open errors
// are told apart by their exact text: if the wording changes in open_beneath, they fall through to
// the last return, which still reports unreadable but without the special note.
Checked check_one(const fs::path& library, const std::string& path, const ExpectedDigests& want) {
  auto fd = manifest::open_beneath(library, path);
  if (!fd) {
    const Error& e = fd.error();
    if (e.text == "unsafe path") return {Checked::Kind::unreadable, "unsafe path in manifest"};
    if (e.kind == ErrorKind::not_found) return {Checked::Kind::missing, ""};
    if (e.text == "not a regular file") return {Checked::Kind::unreadable, e.text};
    if (e.text == "symbolic link inside the library") {
      return {Checked::Kind::unreadable, "not a regular file (" + e.text + ")"};
    }
    return {Checked::Kind::unreadable, e.text};
  }
  // SHA-256 is asked for only when a manifest gave one, which spares a second hash over the file.
  auto hashed = manifest::hash_open_file(*fd, library / path, want.sha256.has_value());
  if (!hashed) return {Checked::Kind::unreadable, hashed.error().text};
  std::string notes;
  if (want.blake3 && *want.blake3 != hashed->blake3) notes = "BLAKE3 " + hashed->blake3 + " != " + *want.blake3;
  if (want.sha256 && hashed->sha256 && *want.sha256 != *hashed->sha256) {
    notes += (notes.empty() ? "" : ", ") + ("SHA-256 " + *hashed->sha256 + " != " + *want.sha256);
  }
  // The byte count is left at 0 here and in the failure returns, so the outcome's total covers
  // only files that verified.
  if (!notes.empty()) return {Checked::Kind::mismatched, std::move(notes)};
  return {Checked::Kind::ok, "", hashed->bytes};
}

}  // namespace

// hardware_concurrency may answer 0 when it cannot tell, hence the lower bound of 1. With 4
// threads this gives 4 readers, with 16 it gives kReaders, 8.
std::size_t readers_for(const fs::path& library) {
  auto disk = disktype::probe(library);
  if (disk && !disk->solid_state) return 1;
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kReaders);
}

Result<VerifyOutcome> verify_library(const fs::path& library) {
  auto expected = expected_digests(library);
  if (!expected) return fail(std::move(expected.error()));
  // Workers need access by index, which a map lacks. The pointers lead into the nodes of
  // expected's map, so that map must stay alive and unchanged until the run is over; moving the
  // manifest names out below does not touch it.
  std::vector<std::pair<const std::string*, const ExpectedDigests*>> listed;
  listed.reserve(expected->first.size());
  for (const auto& [path, want] : expected->first) listed.emplace_back(&path, &want);

  VerifyOutcome out;
  out.manifest = std::move(expected->second);
  out.listed = listed.size();
  // One lane of readers, each taking the next file; the outcome is put together in
  // listing order as the results come back.
  const auto readers = static_cast<std::uint32_t>(std::min(readers_for(library), listed.size()));
  lanes::Run<Checked> run({lanes::one_lane(listed.size(), readers)}, {.name = "verify"},
                          [&](lanes::Worker<Checked>& w) {
                            while (std::optional<std::size_t> i = w.take()) {
                              w.deliver(*i, check_one(library, *listed[*i].first, *listed[*i].second));
                            }
                          });
  // Since the map is sorted by path, the three path lists come out sorted too, whichever reader
  // finished first. The callback itself always succeeds, so an error in done comes from the run
  // and not from a file's result.
  auto done = lanes::in_order<Checked>(run, [&](std::size_t i, Checked&& c) -> Status {
    const std::string& path = *listed[i].first;
    switch (c.kind) {
      case Checked::Kind::ok:
        ++out.ok;
        out.bytes += c.bytes;
        break;
      case Checked::Kind::missing: out.missing.push_back(path); break;
      case Checked::Kind::mismatched: out.mismatched.emplace_back(path, std::move(c.note)); break;
      case Checked::Kind::unreadable: out.unreadable.emplace_back(path, std::move(c.note)); break;
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return out;
}

}  // namespace lu::verify
