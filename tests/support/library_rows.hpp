// A built library for the proof tests: real files in a library folder with the rows the
// copy engine and its read-back leave (files, ledger, library_files, library_verified),
// written by the tests themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/build/manifest.hpp"
#include "core/store/hashio.hpp"
#include "support/build_job.hpp"

namespace lu::test {

struct LibraryRows : BuildDb {
  std::filesystem::path library = std::filesystem::weakly_canonical(dir / "Library");
  guard::WritableRoots lib_roots = guard::library_writable_roots(library).value();

  // A kept file copied to `dest` with `content`; its read-back stored when `read_back`.
  void put(std::int64_t id, const std::string& dest, std::string_view content, bool read_back = true) {
    file(id, content.size());
    std::filesystem::create_directories((library / dest).parent_path());
    write_file(library / dest, content);
    auto digests = hashio::hash_file_uncached(library / dest, true).value();
    // A plain copy: the source's digest is the copy's.
    conn.prepare("UPDATE files SET blake3=?1 WHERE id=?2")->bind_all(digests.blake3, id).run().value();
    conn.prepare("INSERT INTO library_files(file_id, job_id, dest_path, blake3, size) VALUES (?1,?2,?3,?4,?5)")
        ->bind_all(id, job, dest, digests.blake3, content.size())
        .run()
        .value();
    if (read_back) {
      conn.prepare("INSERT INTO library_verified(file_id, job_id, ok, sha256) VALUES (?1,?2,1,?3)")
          ->bind_all(id, job, *digests.sha256)
          .run()
          .value();
    }
  }
  Status write() {
    auto map = manifest::read_back_map(conn, job);
    if (!map) return fail(map.error());
    return manifest::write_manifests(conn, job, lib_roots, library, *map);
  }
};

}  // namespace lu::test
