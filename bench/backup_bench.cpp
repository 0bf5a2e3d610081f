// The backup's create run over a library on disk, for bench/backup.sh.
//   backup_bench make <library> <photos> <photo_bytes> <small> <small_bytes>
//     writes a library: `photos` files of about `photo_bytes` and `small` files of
//     `small_bytes`, in dated folders, with its proof files (BagIt declaration, both
//     digest manifests, a CSV listing).
//   backup_bench run <library> <backup folder>
//     copies and proves it with the create run (the folder check left out: the bench's
//     folders share a disk) and prints "<seconds> <files> <bytes>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/proof/backup_copy.hpp"
#include "core/store/db.hpp"
#include "core/store/guard.hpp"
#include "core/store/hashio.hpp"

namespace fs = std::filesystem;
using namespace lu;

namespace {

int make(const fs::path& library, std::uint64_t photos, std::uint64_t photo_bytes, std::uint64_t small,
         std::uint64_t small_bytes) {
  std::mt19937_64 rng(42);
  std::string b3, sha, csv = "source_label,rel_path,zip_entry,blake3,outcome,library_path\n";
  std::vector<char> buf;
  auto put = [&](const std::string& rel, std::uint64_t size) {
    buf.resize(size);
    for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
      std::uint64_t v = rng();
      std::memcpy(buf.data() + i, &v, 8);
    }
    fs::create_directories((library / rel).parent_path());
    std::ofstream(library / rel, std::ios::binary).write(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto d = hashio::hash_file_uncached(library / rel, true);
    if (!d) return false;
    b3 += d->blake3 + "  " + rel + "\n";
    sha += *d->sha256 + "  " + rel + "\n";
    csv += "bench," + rel + ",," + d->blake3 + ",kept," + rel + "\n";
    return true;
  };
  for (std::uint64_t i = 0; i < photos; ++i) {
    // Sizes spread around the mean, as a camera's files are.
    std::uint64_t size = photo_bytes / 2 + rng() % (photo_bytes + 1);
    char rel[64];
    std::snprintf(rel, sizeof rel, "%04llu/%04llu-%02llu/IMG_%05llu.JPG", 2000ULL + i % 20, 2000ULL + i % 20,
                  1ULL + i % 12, static_cast<unsigned long long>(i));
    if (!put(rel, size)) return 1;
  }
  for (std::uint64_t i = 0; i < small; ++i) {
    char rel[64];
    std::snprintf(rel, sizeof rel, "small/%03llu/s%05llu.jpg", static_cast<unsigned long long>(i / 500),
                  static_cast<unsigned long long>(i));
    if (!put(rel, small_bytes)) return 1;
  }
  std::ofstream(library / "bagit.txt") << "BagIt-Version: 1.0\nTag-File-Character-Encoding: UTF-8\n";
  std::ofstream(library / "manifest-blake3.txt") << b3;
  std::ofstream(library / "manifest-sha256.txt") << sha;
  std::ofstream(library / "manifest.csv") << csv;
  return 0;
}

int run(const fs::path& library, const fs::path& folder) {
  fs::path data = folder.parent_path() / (folder.filename().string() + "-data");
  auto roots = guard::writable_root(data);
  if (!roots) return std::fprintf(stderr, "%s\n", roots.error().text.c_str()), 1;
  auto conn = db::open_job_db(*roots, roots->roots[0] / "bench.db");
  if (!conn) return std::fprintf(stderr, "%s\n", conn.error().text.c_str()), 1;
  auto job = db::create_job(*conn);
  if (!job) return 1;
  backup::RunContext ctx{*conn, *job, fs::canonical(library), folder, nullptr, nullptr,
                         [] { return std::chrono::steady_clock::now(); }};
  auto start = std::chrono::steady_clock::now();
  auto rec = backup::create_run(ctx);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!rec) return std::fprintf(stderr, "backup: %s\n", rec.error().text.c_str()), 1;
  if (rec->result != backup::BackupResult::ok) {
    const std::string result = rec->result ? std::string(to_word(*rec->result)) : "unfinished";
    std::fprintf(stderr, "backup: %s\n", rec->detail.empty() ? result.c_str() : rec->detail[0].c_str());
    return 1;
  }
  std::printf("%.3f %llu %llu\n", secs, static_cast<unsigned long long>(rec->copied),
              static_cast<unsigned long long>(rec->bytes));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 6 && a[0] == "make")
    return make(a[1], std::stoull(a[2]), std::stoull(a[3]), std::stoull(a[4]), std::stoull(a[5]));
  if (a.size() == 3 && a[0] == "run") return run(a[1], a[2]);
  std::fprintf(stderr, "usage: backup_bench make <library> <photos> <photo_bytes> <small> <small_bytes>\n"
                       "       backup_bench run <library> <backup folder>\n");
  return 2;
}
