#include "core/proof/verify.hpp"

#include <sys/stat.h>

#include "core/proof/manifest_read.hpp"

namespace lu::verify {
namespace fs = std::filesystem;

namespace {

bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

std::string ascii_lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

Result<std::pair<std::map<std::string, ExpectedDigests>, std::string>> expected_digests(const fs::path& library) {
  std::map<std::string, ExpectedDigests> map;
  std::string names;
  bool b3 = regular_file(library / manifest::kBlake3);
  bool sha = regular_file(library / manifest::kSha256);
  if (b3 || sha) {
    for (auto [name, present, field] : {std::tuple{manifest::kBlake3, b3, &ExpectedDigests::blake3},
                                        std::tuple{manifest::kSha256, sha, &ExpectedDigests::sha256}}) {
      if (!present) continue;
      auto lines = manifest::read_digest_manifest(library / name);
      if (!lines) return fail(std::move(lines.error()));
      for (auto& line : *lines) map[line.path].*field = std::move(line.digest);
      names += (names.empty() ? "" : " + ") + std::string(name);
    }
    return std::pair{std::move(map), std::move(names)};
  }
  auto rows = manifest::read_manifest_rows(library / manifest::kCsv);
  if (!rows) return fail(std::move(rows.error()));
  for (const manifest::ManifestRow& row : *rows) {
    if (row.library_path.empty() || row.blake3.empty()) continue;
    map[row.library_path].blake3 = ascii_lower(row.library_blake3.empty() ? row.blake3 : row.library_blake3);
  }
  return std::pair{std::move(map), std::string(manifest::kCsv)};
}

Result<VerifyOutcome> verify_library(const fs::path& library) {
  auto expected = expected_digests(library);
  if (!expected) return fail(std::move(expected.error()));
  VerifyOutcome out;
  out.manifest = std::move(expected->second);
  out.listed = expected->first.size();
  for (const auto& [path, want] : expected->first) {
    auto fd = manifest::open_beneath(library, path);
    if (!fd) {
      const Error& e = fd.error();
      if (e.text == "unsafe path") {
        out.unreadable.emplace_back(path, "unsafe path in manifest");
      } else if (e.kind == ErrorKind::not_found) {
        out.missing.push_back(path);
      } else if (e.text == "not a regular file" || e.text == "symbolic link inside the library") {
        out.unreadable.emplace_back(path, e.text == "not a regular file" ? e.text : "not a regular file (" + e.text + ")");
      } else {
        out.unreadable.emplace_back(path, e.text);
      }
      continue;
    }
    auto hashed = manifest::hash_open_file(*fd, library / path, want.sha256.has_value());
    if (!hashed) {
      out.unreadable.emplace_back(path, hashed.error().text);
      continue;
    }
    std::string notes;
    if (want.blake3 && *want.blake3 != hashed->blake3) notes = "BLAKE3 " + hashed->blake3 + " != " + *want.blake3;
    if (want.sha256 && hashed->sha256 && *want.sha256 != *hashed->sha256) {
      notes += (notes.empty() ? "" : ", ") + ("SHA-256 " + *hashed->sha256 + " != " + *want.sha256);
    }
    if (!notes.empty()) {
      out.mismatched.emplace_back(path, std::move(notes));
    } else {
      ++out.ok;
      out.bytes += hashed->bytes;
    }
  }
  return out;
}

}  // namespace lu::verify
