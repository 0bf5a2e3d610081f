// The proof of a built library: a real build made once (sources of random bytes, copied,
// read back and listed by the build itself), then the verify run and the manifest writer
// timed on it. The scripts run the standard tools on the same files beside it.
//
// usage: verify_bench make <work> <files> <bytes>   sources under <work>/photos, a job in
//                                                   <work>/lumbra.db, the library built
//                                                   in <work>/Library
//        verify_bench evict <folder>                drops every file below it from the
//                                                   page cache
//        verify_bench verify <library>              prints "<seconds> <listed> <ok>
//                                                   <problems> <bytes>"
//        verify_bench manifests <work> full|empty   removes the four manifests and writes
//                                                   them again with the read-back digests
//                                                   (full: no file read) or none (empty:
//                                                   every file read once); prints seconds
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/build/apply_build.hpp"
#include "core/build/apply_job.hpp"
#include "core/build/manifest.hpp"
#include "core/proof/verify.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"
#include "core/store/settings.hpp"

namespace {
namespace fs = std::filesystem;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "verify_bench: %s\n", text.c_str());
  std::exit(1);
}

template <class T>
T must(lu::Result<T> r) {
  if (!r) die(r.error().text);
  return std::move(*r);
}
void must(const lu::Status& s) {
  if (!s) die(s.error().text);
}

double secs_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void write_random(const fs::path& path, std::uint64_t size, std::mt19937_64& rng) {
  fs::create_directories(path.parent_path());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) die("cannot write " + path.string());
  std::vector<std::uint64_t> buf(1 << 17);
  for (std::uint64_t left = size; left > 0;) {
    for (auto& w : buf) w = rng();
    std::size_t n = std::min<std::uint64_t>(left, buf.size() * sizeof(std::uint64_t));
    if (std::fwrite(buf.data(), 1, n, f) != n) die("short write to " + path.string());
    left -= n;
  }
  std::fclose(f);
}

void make(const fs::path& work, int files, std::uint64_t bytes) {
  fs::create_directories(work / "photos");
  fs::create_directories(work / "Library");
  auto roots = must(lu::guard::writable_root(work));
  auto conn = must(lu::db::open_job_db(roots, work / "lumbra.db"));
  std::int64_t job = must(lu::db::create_job(conn));
  must(conn.prepare("INSERT INTO sources(job_id, kind, path) VALUES (?1, 'folder', ?2)")
           ->bind_all(job, (work / "photos").string())
           .run());
  must(lu::settings::set(conn, job, "library", (work / "Library").string()));
  must(lu::settings::set(conn, job, "layout", "month"));
  std::mt19937_64 rng(41);
  // Sizes spread around the mean, as a camera's photos and clips are.
  const std::uint64_t mean = bytes / std::uint64_t(files);
  std::uniform_int_distribution<std::uint64_t> spread(mean / 2, mean + mean / 2);
  auto tx = must(lu::db::begin_transaction(conn));
  auto file = must(conn.prepare(
      "INSERT INTO files(id, job_id, source_id, rel_path, size, mtime, kind, ext, blake3, best_date)"
      " VALUES (?1,?2,1,?3,?4,0,'photo','jpg',?5,'2019-05-01 10:00:00')"));
  auto ledger = must(conn.prepare("INSERT INTO ledger(job_id, file_id, outcome) VALUES (?1,?2,'kept')"));
  for (int id = 1; id <= files; ++id) {
    const std::string rel = fmt::format("DCIM/{:03d}/IMG_{:06d}.JPG", id / 500, id);
    const std::uint64_t size = spread(rng);
    write_random(work / "photos" / rel, size, rng);
    auto digest = must(lu::hashio::hash_file_uncached(work / "photos" / rel, false));
    must(file.bind_all(id, job, rel, size, digest.blake3).run());
    must(ledger.bind_all(job, id).run());
  }
  must(tx.commit());
  std::atomic<bool> stop{false};
  auto out = lu::apply::run_job({roots, work / "lumbra.db", job}, [] { return std::chrono::steady_clock::now(); },
                                nullptr, stop);
  if (out.end != lu::apply::JobOutcome::End::done) die("the build did not end done: " + out.message);
}

void evict(const fs::path& folder) {
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (!e.is_regular_file()) continue;
    int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

void verify(const fs::path& library) {
  auto t0 = std::chrono::steady_clock::now();
  auto out = must(lu::verify::verify_library(library));
  double s = secs_since(t0);
  std::printf("%.3f %llu %llu %zu %llu\n", s, (unsigned long long)out.listed, (unsigned long long)out.ok,
              out.missing.size() + out.mismatched.size() + out.unreadable.size(), (unsigned long long)out.bytes);
}

void manifests(const fs::path& work, bool full) {
  auto roots = must(lu::guard::writable_root(work));
  auto conn = must(lu::db::open_job_db(roots, work / "lumbra.db"));
  const fs::path library = work / "Library";
  for (std::string_view name : lu::apply::kManifestFiles) fs::remove(library / name);
  auto library_roots = must(lu::guard::library_writable_roots(library));
  auto t0 = std::chrono::steady_clock::now();
  lu::manifest::ReadBackMap map;
  if (full) map = must(lu::manifest::read_back_map(conn, 1));
  must(lu::manifest::write_manifests(conn, 1, library_roots, library, map));
  std::printf("%.3f\n", secs_since(t0));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && argc == 5) {
    make(argv[2], std::atoi(argv[3]), std::strtoull(argv[4], nullptr, 10));
  } else if (cmd == "evict" && argc == 3) {
    evict(argv[2]);
  } else if (cmd == "verify" && argc == 3) {
    verify(argv[2]);
  } else if (cmd == "manifests" && argc == 4) {
    manifests(argv[2], std::string(argv[3]) == "full");
  } else {
    die("usage: verify_bench make <work> <files> <bytes> | evict <folder> | verify <library> | manifests <work> full|empty");
  }
}
